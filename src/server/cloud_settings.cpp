/*
 * Holds the saved cloud keys as an immutable snapshot. Open loads and unseals the file once into a
 * Saved, which holds the values and a Google token source built from a saved service-account key.
 * Readers take the snapshot through current() under mu_. Update runs under saveMu_: it merges a
 * change already passed through checkCloudSettingsChange into a copy of the values, seals it,
 * keeps an unreadable earlier file aside, writes, and only then swaps in a new snapshot. Lookup
 * and View put a non-empty environment variable ahead of the saved value.
 */
#include "server/cloud_settings.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/format.h"
#include "common/log.h"
#include "common/text.h"
#include "googleauth/service_account.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

namespace vx::server {
namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// What a service-account setting must be: a key file of type "service_account" whose
// client_email and private key are usable.
Result<googleauth::ServiceAccountKey> checkServiceAccount(std::string_view text) {
  // The parser's own error is dropped, so the message never quotes the key text.
  auto parsed = ParseJSON(text);
  if (!parsed || !parsed->is_object()) return Fail("not JSON");
  const auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string() || type->get_ref<const std::string&>() != "service_account") {
    return Fail("type is not \"service_account\"");
  }
  auto key = googleauth::ServiceAccountKeyFromJSON(*parsed);
  if (!key) return key;
  if (auto src = googleauth::ServiceAccountTokenSource::FromKey(*key); !src) return Fail(std::move(src.error()));
  return key;
}

// Four characters of a longer secret; nothing of a short one.
std::string lastFour(std::string_view secret) {
  // "abcdefghij" (10 characters) gives "ghij"; a secret of 8 or fewer characters gives "", so a
  // short one is not mostly shown.
  return secret.size() > 8 ? std::string(secret.substr(secret.size() - 4)) : std::string();
}

Result<Values> decodeFile(std::string_view raw) {
  // Only the sealed form is accepted; a plain JSON file counts as damaged.
  if (!platform::IsProtectedData(raw)) return Fail("not in the protected form");
  auto opened = platform::unprotectData(raw);
  if (!opened) return Fail(std::move(opened.error()));
  // The parser's messages quote the content: not passed on.
  auto doc = ParseJSON(*opened);
  if (!doc || !doc->is_object()) return Fail("content is not a JSON object");
  Values out;
  for (const auto& [k, v] : doc->items()) {
    // One non-string value makes the whole file damaged; only the key is quoted, never a value.
    if (!v.is_string()) return Fail(fmt::format("value of {} is not a string", Quote(k)));
    // Unknown keys and empty values are dropped, so the map holds only known settings that have
    // content.
    if (findCloudSetting(k) == nullptr || v.get_ref<const std::string&>().empty()) continue;
    out.emplace(k, v.get<std::string>());
  }
  return out;
}

}  // namespace

const CloudSetting* findCloudSetting(std::string_view key) {
  for (const auto& s : kCloudSettings) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

Result<CloudSettingsChange> checkCloudSettingsChange(CloudSettingsChange change) {
  // The change is taken by value and edited in place, so the trimmed values are what the caller
  // gets back.
  for (auto& [key, value] : change) {
    const CloudSetting* s = findCloudSetting(key);
    if (s == nullptr) return Fail(fmt::format("unknown setting {}", Quote(key)));
    if (s->kind != CloudSettingKind::kServiceAccount) {
      value = std::string(TrimSpace(value));
      continue;
    }
    // A service-account value of only white space becomes "", which Update reads as removal; any
    // other value is kept untrimmed.
    if (TrimSpace(value).empty()) {
      value.clear();
      continue;
    }
    if (auto account = checkServiceAccount(value); !account) {
      return Fail(
          fmt::format("google_service_account is not a service-account JSON key: {}", account.error().message()));
    }
  }
  return change;
}

std::shared_ptr<CloudSettings> CloudSettings::Open(fs::path path, std::string googleCredsPath) {
  std::shared_ptr<CloudSettings> s(new CloudSettings(std::move(path), std::move(googleCredsPath)));
  // Loaded before the pointer is handed out, so saved_ is set before any reader can call
  // current().
  s->load();
  return s;
}

std::shared_ptr<CloudSettings> CloudSettings::OpenDefault(std::string googleCredsPath) {
  auto dir = platform::RoamingAppDir();
  if (!dir) {
    Logf("cloud settings: no settings folder ({}); running without saved cloud settings", dir.error().message());
    std::shared_ptr<CloudSettings> s(new CloudSettings(fs::path(), std::move(googleCredsPath)));
    // An empty snapshot keeps current() from returning null; the empty path makes every Update
    // fail.
    s->saved_ = std::make_shared<const Saved>();
    return s;
  }
  return Open(*dir / kCloudSettingsFileName, std::move(googleCredsPath));
}

CloudSettings::Saved CloudSettings::build(Values values) {
  Saved s;
  s.values = std::move(values);
  if (auto it = s.values.find("google_service_account"); it != s.values.end()) {
    auto key = googleauth::ParseServiceAccountKey(it->second);
    if (key) {
      s.serviceAccountEmail = key->clientEmail;
      auto src = googleauth::ServiceAccountTokenSource::FromKey(std::move(*key));
      if (src) s.serviceAccount = std::move(*src);
    }
    // Logged when the key does not parse or gives no token source; the email is still set when
    // only the token source fails.
    if (!s.serviceAccount) Logf("cloud settings: the saved Google service account is not usable; it is ignored");
  }
  return s;
}

void CloudSettings::load() {
  Values values;
  auto raw = platform::ReadWholeFile(path_);
  if (!raw) {
    // A missing file is an empty store and not damage; any other read error marks the file for
    // moving aside on the next save.
    if (!raw.error().Is(ErrorKind::kNotFound)) {
      Logf("cloud settings: cannot read {}: {}; running without the saved values", path_.string(),
           raw.error().message());
      damaged_ = true;
    }
  } else if (auto decoded = decodeFile(*raw); !decoded) {
    Logf("cloud settings: {} is damaged ({}); running without the saved values; it is kept as {} when settings "
         "are next saved",
         path_.string(), decoded.error().message(), path_.string() + std::string(kDamagedSuffix));
    damaged_ = true;
  } else {
    values = std::move(*decoded);
  }
  // The snapshot is built outside the lock, which guards only the pointer swap.
  auto s = std::make_shared<const Saved>(build(std::move(values)));
  std::lock_guard l(mu_);
  saved_ = std::move(s);
}

std::shared_ptr<const CloudSettings::Saved> CloudSettings::current() const {
  std::lock_guard l(mu_);
  return saved_;
}

std::string CloudSettings::Lookup(const char* envVar) const {
  std::string v = GetEnv(envVar);
  if (!v.empty()) return v;
  for (const auto& s : kCloudSettings) {
    // The service-account setting is skipped, so its saved key text is never returned for
    // GOOGLE_APPLICATION_CREDENTIALS; the first setting with this variable decides the result.
    if (s.kind == CloudSettingKind::kServiceAccount || std::string_view(s.envVar) != envVar) continue;
    auto cur = current();
    auto it = cur->values.find(s.key);
    return it == cur->values.end() ? std::string() : it->second;
  }
  return v;
}

EnvLookup CloudSettings::Env() const {
  // shared_from_this needs the store to be owned by a shared_ptr, which Open and OpenDefault
  // always give; the captured pointer keeps the store alive.
  return [self = shared_from_this()](const char* name) { return self->Lookup(name); };
}

std::shared_ptr<googleauth::OAuthTokenSource> CloudSettings::GoogleServiceAccount() const {
  if (!googleCredsPath_.empty()) return nullptr;
  return current()->serviceAccount;
}

bool CloudSettings::HasGoogleCredentials() const {
  return !googleCredsPath_.empty() || current()->serviceAccount != nullptr;
}

Status CloudSettings::Update(const CloudSettingsChange& change) {
  // Held throughout, so two Updates never start from the same snapshot and lose one change.
  std::lock_guard save(saveMu_);
  if (path_.empty()) return Fail("save cloud settings: no settings folder");
  Values next = current()->values;
  for (const auto& [key, value] : change) {
    // An empty value removes the key; for example {"openai_api_key": ""} drops the saved key, and
    // Lookup then falls back to the environment alone.
    if (value.empty()) {
      next.erase(key);
    } else {
      next.insert_or_assign(key, value);
    }
  }
  Json doc = Json::object();
  for (const auto& [k, v] : next) doc[k] = v;
  auto sealed = platform::protectData(EncodeJSON(doc, false));
  if (!sealed) return FailWrap("save cloud settings", sealed.error());
  if (damaged_) {
    // The file the program could not read may still matter to its owner: keep it aside (beside,
    // never over, a copy kept earlier).
    if (auto aside = platform::KeepDamagedFile(path_); !aside && !aside.error().Is(ErrorKind::kErrno, ENOENT)) {
      // Reached for any failure other than ENOENT (a file already gone); the save stops before
      // anything is written, and damaged_ stays set.
      return Fail(fmt::format("save cloud settings: keep the unreadable {} aside: {}", path_.string(), aside.error()));
    }
    damaged_ = false;
  }
  if (auto st = platform::WritePrivateFile(path_, *sealed, ".cloud-settings-"); !st) {
    return FailWrap("save cloud settings", st.error());
  }
  // The snapshot is replaced only after the write succeeded, so a failure leaves memory unchanged.
  auto s = std::make_shared<const Saved>(build(std::move(next)));
  std::lock_guard l(mu_);
  saved_ = std::move(s);
  return {};
}

Json CloudSettings::View() const {
  auto cur = current();
  Json out = Json::object();
  for (const auto& s : kCloudSettings) {
    Json entry = Json::object();
    std::string envValue = GetEnv(s.envVar);
    // For the service account, the source is the configured credentials path, not the variable
    // itself.
    if (s.kind == CloudSettingKind::kServiceAccount) envValue = googleCredsPath_;
    auto it = cur->values.find(s.key);
    const std::string saved = it == cur->values.end() ? std::string() : it->second;
    const bool fromEnv = !envValue.empty();
    const std::string& value = fromEnv ? envValue : saved;
    entry["set"] = !value.empty();
    if (!value.empty()) {
      entry["source"] = fromEnv ? "environment" : "settings";
      switch (s.kind) {
        case CloudSettingKind::kSecret:
          if (auto four = lastFour(value); !four.empty()) entry["last4"] = four;
          break;
        case CloudSettingKind::kPlain:
          entry["value"] = value;
          break;
        case CloudSettingKind::kServiceAccount:
          if (fromEnv) {
            // The email comes from reading the configured file; if that fails, the entry has no
            // client_email.
            if (auto key = googleauth::ReadServiceAccountKey(value)) entry["client_email"] = key->clientEmail;
          } else if (!cur->serviceAccountEmail.empty()) {
            entry["client_email"] = cur->serviceAccountEmail;
          }
          break;
      }
    }
    out[std::string(s.key)] = std::move(entry);
  }
  return out;
}

}  // namespace vx::server
