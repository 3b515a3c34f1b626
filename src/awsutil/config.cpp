/*
 * Resolves the AWS profile, credentials, region and optional custom endpoint from environment
 * variables and the two shared INI files. LoadDefaultConfig first picks the profile and reads both
 * files through readShared, where a missing file counts as empty. It then finds the profile's
 * section in each file, and for every setting an environment value wins over a file value.
 * ParseIni turns file text into the section, lower-case key and value map that section,
 * configProfile and value read from, and every string taken from the environment or a file is
 * trimmed of kBlanks.
 */
#include "awsutil/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "common/env.h"
#include "common/format.h"
#include "common/syserror.h"
#include "common/text.h"

namespace vx::awsutil {

namespace {

// What is cut from both ends of values and of the lines of the shared files.
constexpr std::string_view kBlanks = " \t\r\n";

// Because of the trim, a variable holding only blanks reads as empty, and every caller treats
// empty as unset.
std::string env(const char* name) {
  const std::string v = GetEnv(name);
  return std::string(Trim(v, kBlanks));
}

// HOME wins when set; otherwise the passwd entry of the real user id is used, and an empty result
// means no default shared-file paths are built.
std::string homeDir() {
  if (std::string h = env("HOME"); !h.empty()) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  // The strings of the passwd entry live in buf; if it is too small the call fails and the home
  // directory is reported as unknown.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr && out->pw_dir != nullptr) {
    return out->pw_dir;
  }
  return {};
}

// The sections of a shared file; a file that does not exist has none.
Result<IniSections> readShared(const std::string& path) {
  // An empty path, meaning neither the variable nor a home directory was available, yields no
  // sections rather than an error.
  if (path.empty()) return IniSections{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    // Only a missing file or a non-directory path component counts as absent; any other open error
    // fails the whole configuration load.
    if (err == ENOENT || err == ENOTDIR) return IniSections{};
    return Fail(PathError("read", path, err));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseIni(text);
}

// The pointer refers into s and stays valid only as long as s does; nullptr means the section is
// absent.
const std::map<std::string, std::string>* section(const IniSections& s, const std::string& name) {
  auto it = s.find(name);
  return it == s.end() ? nullptr : &it->second;
}

// The profile's section of the config file: "[profile NAME]", or "[default]" for the default.
const std::map<std::string, std::string>* configProfile(const IniSections& s, const std::string& profile) {
  // For "default" a plain "[default]" section is preferred, and "[profile default]" is the
  // fallback; profile "ci" looks up "profile ci" only.
  if (profile == "default") {
    if (auto* d = section(s, "default")) return d;
  }
  return section(s, "profile " + profile);
}

std::string value(const std::map<std::string, std::string>* sec, const char* key) {
  // A missing section and a missing key both yield an empty string, so callers cannot tell absent
  // from empty.
  if (sec == nullptr) return {};
  auto it = sec->find(key);
  return it == sec->end() ? std::string() : it->second;
}

// Only ASCII letters, digits and '-' pass, because the region is placed into host names:
// "eu-west-3" passes, while "us east" or "a/b" fail.
bool validRegion(std::string_view r) {
  if (r.empty()) return false;
  for (char c : r) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

}  // namespace

// Lines are split on '\n' and trimmed, and comment lines start with '#' or ';'. Keys before the
// first section, or after a "[" with no "]", are dropped because current is null. A repeated
// section merges into the first, and a later key overwrites an earlier one.
IniSections ParseIni(std::string_view text) {
  IniSections out;
  std::map<std::string, std::string>* current = nullptr;
  bool inSubsection = false;  // indented lines below "key =" belong to a nested block
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string line(Trim(raw, kBlanks));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Indentation is read from the untrimmed line; the non-empty trimmed line guarantees raw has a
    // first character.
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (line.front() == '[') {
      inSubsection = false;
      size_t close = line.find(']');
      if (close == std::string::npos) {
        current = nullptr;
        continue;
      }
      // Text after ']' is ignored, so "[ profile  ci ]x" gives "profile  ci", which the next step
      // normalises to "profile ci".
      std::string name(Trim(std::string_view(line).substr(1, close - 1), kBlanks));
      // "profile   x" is "profile x"
      if (name.starts_with("profile ") || name.starts_with("profile\t")) {
        // substr(8) skips the eight characters of "profile " or "profile\t".
        name = "profile " + std::string(Trim(std::string_view(name).substr(8), kBlanks));
      }
      current = &out[name];
      continue;
    }
    if (current == nullptr) continue;
    if (indented && inSubsection) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = ToLowerASCII(Trim(std::string_view(line).substr(0, eq), kBlanks));
    const std::string val(Trim(std::string_view(line).substr(eq + 1), kBlanks));
    // A key with an empty value, such as "s3 =", opens a nested block whose indented lines are
    // skipped; the key itself is never stored, and the next unindented key=value line closes the
    // block.
    inSubsection = val.empty();
    if (!inSubsection) (*current)[key] = val;
  }
  return out;
}

Result<Config> LoadDefaultConfig() {
  Config cfg;
  cfg.profile = env("AWS_PROFILE");
  if (cfg.profile.empty()) cfg.profile = "default";

  const std::string home = homeDir();
  std::string credsPath = env("AWS_SHARED_CREDENTIALS_FILE");
  if (credsPath.empty() && !home.empty()) credsPath = home + "/.aws/credentials";
  std::string configPath = env("AWS_CONFIG_FILE");
  if (configPath.empty() && !home.empty()) configPath = home + "/.aws/config";
  auto credsFile = readShared(credsPath);
  // A read error in either file fails the load, even when environment variables would supply every
  // setting.
  if (!credsFile) return Fail(std::move(credsFile.error()));
  auto configFile = readShared(configPath);
  if (!configFile) return Fail(std::move(configFile.error()));
  const auto* credsSection = section(*credsFile, cfg.profile);
  const auto* configSection = configProfile(*configFile, cfg.profile);

  // Both id and secret must come from the environment; one alone is ignored and the files are
  // searched instead.
  if (std::string id = env("AWS_ACCESS_KEY_ID"), secret = env("AWS_SECRET_ACCESS_KEY"); !id.empty() && !secret.empty()) {
    cfg.credentials = {id, secret, env("AWS_SESSION_TOKEN")};
  } else {
    // The credentials file is searched before the config file; the first section holding both id
    // and secret wins, and its token comes from that same section.
    for (const auto* sec : {credsSection, configSection}) {
      std::string fid = value(sec, "aws_access_key_id"), fsecret = value(sec, "aws_secret_access_key");
      if (!fid.empty() && !fsecret.empty()) {
        cfg.credentials = {fid, fsecret, value(sec, "aws_session_token")};
        break;
      }
    }
  }
  // Checking the id alone is enough, since each assignment above requires both id and secret to be
  // non-empty.
  if (cfg.credentials.accessKeyID.empty()) {
    return Fail(fmt::format(
        "no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or aws_access_key_id and "
        "aws_secret_access_key of profile {} in {}",
        Quote(cfg.profile), credsPath.empty() ? "the shared credentials file" : credsPath));
  }

  cfg.region = env("AWS_REGION");
  if (cfg.region.empty()) cfg.region = env("AWS_DEFAULT_REGION");
  // The region is read only from the config file's profile, never from the credentials file.
  if (cfg.region.empty()) cfg.region = value(configSection, "region");
  if (cfg.region.empty()) {
    return Fail(fmt::format("no AWS region: set AWS_REGION, or region of profile {} in {}", Quote(cfg.profile),
                            configPath.empty() ? "the shared config file" : configPath));
  }
  if (!validRegion(cfg.region)) return Fail(fmt::format("invalid AWS region {}", Quote(cfg.region)));

  // The S3-specific variable wins; if it is set but invalid, the load fails rather than falling
  // through to AWS_ENDPOINT_URL.
  for (const char* name : {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}) {
    std::string e = env(name);
    if (e.empty()) continue;
    auto u = boost::urls::parse_uri(e);
    // A path is allowed, but a query or fragment is not, and the host must be non-empty.
    const bool ok = u && (u->scheme() == "http" || u->scheme() == "https") && !u->encoded_host().empty() &&
                    !u->has_query() && !u->has_fragment();
    if (!ok) return Fail(fmt::format("invalid {} {}: expected http(s)://host[:port]", name, Quote(e)));
    while (e.ends_with('/')) e.pop_back();
    cfg.endpoint = e;
    break;
  }
  return cfg;
}

}  // namespace vx::awsutil
