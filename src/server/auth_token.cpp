/*
 * Keeps the sign-in token in a file in the roaming app folder. saveToken wraps the token in a
 * {"token": ...} JSON object and seals it with platform data protection. If the existing file
 * reads but cannot be decoded, it is set aside before the new file is written privately.
 * readTokenFile and loadAuthToken both decode through decodeTokenFile, which accepts sealed files
 * and older plain JSON ones. loadAuthToken treats a missing file as an empty token, while
 * checkAuthTokenFile only logs a file that exists but cannot be read.
 */
#include "server/auth_token.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/json.h"
#include "common/log.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

namespace vx::server {
namespace fs = std::filesystem;

// The folder lookup's error is returned unchanged; otherwise the path is that folder joined with
// kAuthTokenFileName.
Result<fs::path> authTokenPath() {
  auto dir = platform::RoamingAppDir();
  if (!dir) return dir;
  return *dir / kAuthTokenFileName;
}

namespace {
// Declared ahead because saveToken calls it before its definition further down.
Result<std::string> decodeTokenFile(const fs::path& path, std::string raw);
}  // namespace

Result<fs::path> saveToken(std::string_view token) {
  auto path = authTokenPath();
  if (!path) return path;
  Json doc = Json::object();
  doc["token"] = std::string(token);
  // Sealing happens before the old file is touched, so a sealing failure returns with the existing
  // file left as it was.
  auto sealed = platform::protectData(EncodeJSON(doc));
  if (!sealed) return FailWrap("save auth token", sealed.error());
  // A file that does not read back may still be opened by hand (its key restored); it is set
  // aside, never overwritten.
  if (auto raw = platform::ReadWholeFile(*path); raw) {
    if (auto old = decodeTokenFile(*path, std::move(*raw)); !old) {
      auto aside = platform::KeepDamagedFile(*path);
      if (!aside) return FailWrap("save auth token", aside.error());
      Logf("sign-in token file was unreadable ({}); kept as {}", old.error(), aside->string());
    }
  }
  if (auto st = platform::WritePrivateFile(*path, *sealed, ".auth_token-"); !st) {
    return FailWrap("save auth token", st.error());
  }
  return path;
}

namespace {

Result<std::string> decodeTokenFile(const fs::path& path, std::string raw) {
  std::string text;
  if (platform::IsProtectedData(raw)) {
    auto opened = platform::unprotectData(raw);
    if (!opened) return FailWrap(fmt::format("read {}", path.string()), opened.error());
    text = std::move(*opened);
  } else {
    text = std::move(raw);  // the plain form of older files
  }
  // With exceptions off, bad JSON gives a discarded value instead of throwing, which the next
  // check turns into an error.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The parser's own messages quote the input; they are not passed on, since it holds the token.
  if (doc.is_discarded()) return Fail(fmt::format("read {}: content is neither protected nor JSON", path.string()));
  std::string token;
  BodyReader r(doc);
  r.Field("token", token);
  if (!r.ok()) return Fail(fmt::format("read {}: not a token object", path.string()));
  return token;
}

}  // namespace

Result<std::string> readTokenFile(const fs::path& path) {
  auto raw = platform::ReadWholeFile(path);
  if (!raw) return Fail(raw.error());
  return decodeTokenFile(path, std::move(*raw));
}

void checkAuthTokenFile() {
  auto path = authTokenPath();
  if (!path) return;  // no folder: saving reports it
  // A missing file just means no sign-in has happened yet, so only other failures are logged.
  if (auto token = readTokenFile(*path); !token && !token.error().Is(ErrorKind::kNotFound)) {
    Logf("sign-in token unreadable, signed out until the next sign-in: {}", token.error());
  }
}

Result<std::string> loadAuthToken() {
  auto path = authTokenPath();
  if (!path) return FailWrap("load auth token", path.error());
  auto raw = platform::ReadWholeFile(*path);
  if (!raw) {
    // Not found yields an empty token, meaning signed out, rather than an error.
    if (raw.error().Is(ErrorKind::kNotFound)) return std::string();
    return FailWrap("load auth token", raw.error());
  }
  auto token = decodeTokenFile(*path, std::move(*raw));
  if (!token) return FailWrap("load auth token", token.error());
  return token;
}

}  // namespace vx::server
