// The applications that play sound on the default sink, and their display names.
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>

#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"

namespace vx::audio::pulse {

namespace {

bool isSeparator(UChar32 r) {
  if (r <= 0x7F) {
    const bool alnum = (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    return !(alnum || r == '_');
  }
  if (u_isalpha(r) || u_isdigit(r)) return false;
  return u_isUWhiteSpace(r) != 0;
}

void appendUTF8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, err);
  if (!err) out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string formatAppName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool atWordStart = true;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto len = static_cast<int32_t>(name.size());
  while (i < len) {
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c < 0) c = 0xFFFD;  // an invalid byte reads as the replacement character
    if (c == '_' || c == '-') c = ' ';
    c = u_tolower(c);
    const UChar32 shown = atWordStart ? u_totitle(c) : c;
    appendUTF8(out, shown);
    atWordStart = isSeparator(c);
  }
  return out;
}

std::string executableName(uint32_t pid) {
  if (pid == 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  // The kernel marks an executable that was replaced or removed since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  const auto slash = buf.find_last_of('/');
  return slash == std::string::npos ? buf : buf.substr(slash + 1);
}

Result<std::vector<Application>> Enumerator::Applications() {
  auto conn = connection();
  if (!conn) return Fail(conn.error());
  auto sinkName = defaultSinkName(**conn);
  if (!sinkName) return Fail(sinkName.error());
  if (sinkName->empty()) return std::vector<Application>{};
  auto sink = sinkByName(**conn, *sinkName);
  if (!sink) return Fail(sink.error());
  if (!*sink) return std::vector<Application>{};
  auto inputs = listSinkInputs(**conn);
  if (!inputs) return Fail(inputs.error());

  std::vector<Application> apps;
  std::set<uint32_t> seen;
  for (const auto& in : *inputs) {
    if (in.sink != (*sink)->index || in.pid == 0 || !seen.insert(in.pid).second) continue;
    Application a;
    a.PID = in.pid;
    // Only the process's own image names it: a client may call itself anything, so when the
    // image cannot be read (the process is gone, or not ours to inspect) both names stay empty.
    a.Name = executableName(in.pid);
    if (!a.Name.empty()) {
      const auto dot = a.Name.find_last_of('.');
      a.DisplayName = formatAppName(dot == std::string::npos ? a.Name : a.Name.substr(0, dot));
    }
    a.IsActive = true;
    apps.push_back(std::move(a));
  }
  return apps;
}

}  // namespace vx::audio::pulse
