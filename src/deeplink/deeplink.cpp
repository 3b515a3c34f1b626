/*
 * Registers a URL scheme handler on XDG desktops and reads the sign-in token out of a returned
 * link. RegisterProtocol turns a launch command into an Exec line through SplitCommand and
 * DesktopExecLine and writes a desktop entry under the data home. It then uses SetIniEntry to
 * point the scheme's MIME type at that entry in mimeapps.list, and WriteIfChanged skips writes
 * whose content is already on disk. ParseSuccessToken stands apart, checking a link's scheme, host
 * and path.
 */
#include "deeplink/deeplink.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/env.h"
#include "platform/folders.h"
#include "common/text.h"

namespace vx::deeplink {
namespace fs = std::filesystem;
namespace {

// ASCII-only lowercasing, used for the scheme, which URLs compare without regard to case.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// $var when it is an absolute path, else ~/<fallback>.
Result<fs::path> XdgDir(const char* var, const fs::path& fallback) {
  const std::string v = GetEnv(var);
  // A relative value is ignored, as the XDG base-directory rules require, and the home-based
  // fallback is used instead.
  if (!v.empty() && fs::path(v).is_absolute()) return fs::path(v);
  auto home = platform::HomeDir();
  if (!home) return home;
  return *home / fallback;
}

// Splits a command line into arguments: blanks separate, double quotes group (a \" inside is a
// literal quote), everything else is literal.
Result<std::vector<std::string>> SplitCommand(std::string_view cmd) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    // Tab is the only control byte allowed, since it separates arguments like a blank; any other,
    // and DEL below, fails the whole command.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Fail("launch command holds a control character");
    if (c == 0x7f) return Fail("launch command holds a control character");
    if (quoted) {
      if (c == '\\' && i + 1 < cmd.size() && cmd[i + 1] == '"') {
        cur.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArg) args.push_back(std::move(cur));
      cur.clear();
      inArg = false;
      continue;
    }
    inArg = true;
    // A quote marks the argument as started, so "" on its own yields an empty argument rather than
    // nothing.
    if (c == '"') {
      quoted = true;
    } else {
      cur.push_back(c);
    }
  }
  if (quoted) return Fail("launch command has an unclosed quote");
  if (inArg) args.push_back(std::move(cur));
  if (args.empty() || args.front().empty()) return Fail("launch command is empty");
  return args;
}

Status WriteIfChanged(const fs::path& path, const std::string& content, std::string_view tempPrefix) {
  fs::path target = path;
  std::error_code ec;
  // Write through a symbolic link (dot-file managers link mimeapps.list) instead of replacing it.
  if (fs::is_symlink(path, ec)) {
    // The link's final target is read and written, so the link itself stays in place.
    target = fs::canonical(path, ec);
    if (ec) return Fail(fmt::format("resolve {}: {}", path.string(), ec.message()));
  }
  auto old = platform::ReadWholeFile(target);
  if (old && *old == content) return {};
  // A missing file just means there is nothing to compare; any other read error stops before
  // writing.
  if (!old && !old.error().Is(ErrorKind::kNotFound)) return Fail(old.error());
  return platform::WritePrivateFile(target, content, tempPrefix);
}

}  // namespace

Result<std::string> DesktopExecLine(std::string_view launchCommand) {
  auto args = SplitCommand(launchCommand);
  if (!args) return Fail(args.error());
  std::string exec;
  bool hasLink = false;
  for (const auto& a : *args) {
    if (!exec.empty()) exec.push_back(' ');
    // "%1" stands for the link: /usr/bin/app --open "%1" becomes "/usr/bin/app" "--open" %u before
    // the desktop-entry escaping below.
    if (a == "%1") {
      exec += "%u";  // the link; field codes are never quoted
      hasLink = true;
      continue;
    }
    // Every other argument is quoted; inside quotes " ` $ \ take a backslash, and a literal
    // percent sign is written %%.
    exec.push_back('"');
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') exec.push_back('\\');
      if (c == '%') exec.push_back('%');
      exec.push_back(c);
    }
    exec.push_back('"');
  }
  if (!hasLink) exec += " %u";
  // The value is a desktop-entry string, whose own escape for a backslash is "\\".
  std::string escaped;
  for (char c : exec) {
    // Doubles each backslash: argument a\b is quoted as "a\\b", then stored as "a\\\\b". A tab,
    // which can reach here only inside a quoted argument, is stored as \t.
    if (c == '\\') escaped.push_back('\\');
    if (c == '\t') {
      escaped += "\\t";
      continue;
    }
    escaped.push_back(c);
  }
  return escaped;
}

std::string SetIniEntry(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  auto trim = [](std::string_view s) { return Trim(s, " \t\r"); };
  std::vector<std::string> lines;
  size_t start = 0;
  // Splitting stops at the end of text, so a final newline adds no empty line. Every line is
  // written back with a newline, so the result always ends in one.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  const std::string header = fmt::format("[{}]", section);
  const std::string entry = fmt::format("{}={}", key, value);

  std::vector<std::string> out;
  bool inSection = false, seenSection = false, written = false;
  size_t insertAt = 0;  // after the last entry of the first matching section
  for (const auto& line : lines) {
    std::string_view t = trim(line);
    // A line is a header only when its trimmed form is bracketed. The comparison with header is
    // exact, so the section name is case-sensitive.
    if (t.starts_with('[') && t.ends_with(']')) {
      inSection = (t == header);
      if (inSection && !seenSection) {
        seenSection = true;
        out.push_back(line);
        insertAt = out.size();
        continue;
      }
      out.push_back(line);
      continue;
    }
    if (inSection) {
      size_t eq = t.find('=');
      // Keys are matched after trimming blanks around the name, so "key = v" and "key=v" count as
      // the same key.
      if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
        if (!written) {
          out.push_back(entry);
          written = true;
        }
        continue;  // later duplicates go
      }
      out.push_back(line);
      // Only non-blank lines move insertAt, so a new entry goes after the section's last entry and
      // before the blank lines that precede the next header. Example: "[S]\na=1\n\n[T]\n" with key
      // b and value v gives "[S]\na=1\nb=v\n\n[T]\n".
      if (!t.empty() && !written) insertAt = out.size();
      continue;
    }
    out.push_back(line);
  }
  if (!written) {
    if (seenSection) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    } else {
      if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
      out.push_back(header);
      out.push_back(entry);
    }
  }
  std::string result;
  for (const auto& l : out) result.append(l).push_back('\n');
  return result;
}

Status RegisterProtocol(std::string_view launchCommand) {
  auto exec = DesktopExecLine(launchCommand);
  // The Exec line is built first, so a malformed launch command fails before any file is created
  // or changed.
  if (!exec) return FailWrap("register vernalux scheme", exec.error());

  auto dataHome = XdgDir("XDG_DATA_HOME", fs::path(".local") / "share");
  if (!dataHome) return FailWrap("register vernalux scheme", dataHome.error());
  auto configHome = XdgDir("XDG_CONFIG_HOME", ".config");
  if (!configHome) return FailWrap("register vernalux scheme", configHome.error());

  const fs::path appsDir = *dataHome / "applications";
  if (auto st = platform::MakePrivateDirs(appsDir); !st) return FailWrap("register vernalux scheme", st.error());
  const std::string desktop = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vernalux\n"
      "Comment=Opens vernalux:// links in Vernalux\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      *exec, kSchemeMimeType);
  // The desktop entry is written before mimeapps.list names it, so the association is not written
  // when the entry it points at could not be.
  if (auto st = WriteIfChanged(appsDir / kDesktopFileName, desktop, ".vernalux-url-handler-"); !st) {
    return FailWrap("register vernalux scheme: desktop entry", st.error());
  }

  if (auto st = platform::MakePrivateDirs(*configHome); !st) return FailWrap("register vernalux scheme", st.error());
  const fs::path mimeapps = *configHome / "mimeapps.list";
  auto old = platform::ReadWholeFile(mimeapps);
  if (!old && !old.error().Is(ErrorKind::kNotFound)) {
    return FailWrap("register vernalux scheme: mimeapps.list", old.error());
  }
  const std::string updated =
      SetIniEntry(old ? *old : std::string(), "Default Applications", kSchemeMimeType, kDesktopFileName);
  if (auto st = WriteIfChanged(mimeapps, updated, ".mimeapps-"); !st) {
    return FailWrap("register vernalux scheme: mimeapps.list", st.error());
  }
  return {};
}

std::optional<std::string> ParseSuccessToken(std::string_view link) {
  auto parsed = boost::urls::parse_uri(link);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  // The host must be exactly "auth" with no port, and the path exactly "/success"; anything else,
  // such as an extra slash, yields nullopt.
  if (Lower(u.scheme()) != kScheme) return std::nullopt;
  if (!u.has_authority() || u.has_port() || u.host() != "auth") return std::nullopt;
  if (u.path() != "/success") return std::nullopt;
  if (!u.has_query()) return std::nullopt;
  // The query is split here rather than through url_view::params: Boost.URL 1.81's parameter
  // iterator reads past the end of an empty query that a fragment follows ("...success?#x").
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  auto decoded = [&](std::string_view part) -> std::optional<std::string> {
    auto pct = boost::urls::make_pct_string_view(part);
    // A malformed percent escape makes the part undecodable. As a name it then never matches; as a
    // value it rejects the link.
    if (!pct) return std::nullopt;
    return pct->decode(opts);
  };
  std::string_view query = u.encoded_query();
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    const size_t eq = param.find('=');
    // Only the first parameter named token counts: "?token=&token=x" yields nullopt because the
    // first value is empty.
    if (decoded(param.substr(0, eq)) == "token") {
      std::optional<std::string> value = eq == std::string_view::npos ? std::string() : decoded(param.substr(eq + 1));
      if (!value || value->empty()) return std::nullopt;
      return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace vx::deeplink
