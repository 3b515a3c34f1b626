// The reporter's files: its installation state (read at start) and the update result the
// updater leaves behind (read by every synchronisation round). Input: the first byte picks the
// file, the rest is its content.
//   even: the state file. A reporter that starts from it keeps at most 200 events, and what
//         it saves reads back: a second reporter on the same file has the same installation
//         and one more event ("app_opened"), still at most 200.
//   odd:  the update result, next to a fresh state file, consumed by one round (the registry
//         is a closed loopback port, so the round then fails at its first request). The
//         result file is gone afterwards and the saved state reads back.
// Timestamps parse, format and parse again to the same instant.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "appregistry/reporter.h"
#include "common/log.h"

namespace {

namespace fs = std::filesystem;
using vx::appregistry::Reporter;
using vx::appregistry::ReporterOptions;

const fs::path& Dir() {
  static const fs::path dir = [] {
    vx::log::SetSink([](std::string_view) {});  // a line per damaged result file
    char tmpl[] = "/tmp/vx-fuzz-registry-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

void Write(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) std::abort();
}

vx::Result<std::unique_ptr<Reporter>> Open(const fs::path& state) {
  ReporterOptions o;
  o.currentVersion = "0.1.0";
  o.osVersion = "6.1.0-fuzz";
  o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)); };
  // The state as plain JSON: what the files hold is the subject, not the platform's sealing.
  o.protect = [](std::string_view s) -> vx::Result<std::string> { return std::string(s); };
  o.unprotect = [](std::string_view s) -> vx::Result<std::string> { return std::string(s); };
  o.requestTimeout = std::chrono::seconds(2);
  return Reporter::New("http://127.0.0.1:1", state, [] { return vx::Result<std::string>(std::string()); }, o);
}

void CheckReadsBack(const fs::path& state, const Reporter& first) {
  auto second = Open(state);
  if (!second) {
    std::fprintf(stderr, "saved state does not read back: %s\n", second.error().message().c_str());
    std::abort();
  }
  const auto a = first.Queued(), b = (*second)->Queued();
  if ((*second)->InstallationCredentials() != first.InstallationCredentials()) std::abort();
  if (b.size() > 200 || b.size() != std::min<size_t>(a.size() + 1, 200)) std::abort();
}

void CheckTimestamp(std::string_view text) {
  auto t = vx::appregistry::ParseTimestamp(text);
  if (!t) return;
  const std::string formatted = vx::appregistry::FormatTimestamp(*t);
  auto again = vx::appregistry::ParseTimestamp(formatted);
  if (!again || again->utc != t->utc || vx::appregistry::FormatTimestamp(*again) != formatted) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path state = Dir() / "installation.json";
  const fs::path result = Dir() / "update-result.json";
  fs::remove(state);
  fs::remove(result);
  fs::remove(Dir() / "update-result.json.damaged");  // where a damaged result is kept
  CheckTimestamp(rest);
  if ((data[0] & 1) == 0) {
    Write(state, rest);
    auto r = Open(state);
    if (!r) return 0;
    if ((*r)->Queued().size() > 200) std::abort();
    CheckReadsBack(state, **r);
    return 0;
  }
  auto r = Open(state);
  if (!r) std::abort();
  Write(result, rest);
  (void)(*r)->sync();
  if (fs::exists(result)) std::abort();
  CheckReadsBack(state, **r);
  return 0;
}
