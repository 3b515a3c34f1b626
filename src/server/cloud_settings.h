// The user's cloud service keys, kept by the program so that a desktop user need not set
// environment variables: "cloud-settings.json" in the roaming "Vernalux" folder (beside the
// sign-in token file), a compact JSON object of the saved values sealed for the current user
// with platform::protectData, written owner-only (0600) through a temporary file and a rename.
//
// A variable of the environment that is set (non-empty) wins over the saved value. Values are
// never logged and never handed out in full (View gives a secret's last four characters only).
//
// A file that cannot be read or opened at start is reported in one log line; the program runs
// without the saved values, and the file is moved aside as "cloud-settings.json.damaged"
// before the next save replaces it, so nothing is destroyed unseen.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"
#include "common/json.h"
#include "googleauth/client_options.h"

namespace vx::server {

inline constexpr std::string_view kCloudSettingsFileName = "cloud-settings.json";
inline constexpr std::string_view kDamagedSuffix = ".damaged";

enum class CloudSettingKind {
  kSecret,          // an API key: only its last four characters are shown
  kPlain,           // not a secret (a region): shown as it is
  kServiceAccount,  // a Google service-account key file's text: its client_email is shown
};

struct CloudSetting {
  std::string_view key;     // the JSON key on the wire and in the file
  const char* envVar;       // the variable that wins when set
  CloudSettingKind kind;
};

inline constexpr CloudSetting kCloudSettings[] = {
    {"spitch_api_key", "SPITCH_API_KEY", CloudSettingKind::kSecret},
    {"openai_api_key", "OPENAI_API_KEY", CloudSettingKind::kSecret},
    {"elevenlabs_api_key", "ELEVENLABS_API_KEY", CloudSettingKind::kSecret},
    {"azure_speech_key", "AZURE_SPEECH_KEY", CloudSettingKind::kSecret},
    {"azure_speech_region", "AZURE_SPEECH_REGION", CloudSettingKind::kPlain},
    {"google_service_account", "GOOGLE_APPLICATION_CREDENTIALS", CloudSettingKind::kServiceAccount},
};

// The setting of that key, or null.
const CloudSetting* findCloudSetting(std::string_view key);

// A change asked for: key → new value ("" removes the saved value). Keys are known ones.
using CloudSettingsChange = std::map<std::string, std::string, std::less<>>;

// Checks a change before anything is saved. Unknown key: "unknown setting \"x\"". A
// google_service_account that is not a service-account key: a message saying so and why
// (never quoting the text). Values of keys and the region lose surrounding white space.
Result<CloudSettingsChange> checkCloudSettingsChange(CloudSettingsChange change);

class CloudSettings : public std::enable_shared_from_this<CloudSettings> {
 public:
  // Opens the store kept in `path`. Never fails: a missing file is an empty store; a file that
  // cannot be read, opened or understood is logged once and the store starts empty.
  // googleCredsPath is the configured credentials file (GOOGLE_APPLICATION_CREDENTIALS or its
  // S3 copy): it wins over a saved service account.
  static std::shared_ptr<CloudSettings> Open(std::filesystem::path path, std::string googleCredsPath);
  // The same for the file in the roaming "Vernalux" folder. When that folder cannot be made,
  // one log line; the store is empty and every save fails.
  static std::shared_ptr<CloudSettings> OpenDefault(std::string googleCredsPath);

  CloudSettings(const CloudSettings&) = delete;
  CloudSettings& operator=(const CloudSettings&) = delete;

  // What an engine reads for a variable: the environment when set and non-empty, else the
  // saved value of the setting it belongs to; variables of no setting come from the
  // environment alone. GOOGLE_APPLICATION_CREDENTIALS is not looked up here (see
  // GoogleServiceAccount).
  std::string Lookup(const char* envVar) const;
  // Lookup as the engines take it; the function keeps the store alive.
  EnvLookup Env() const;

  // The saved service account's token source, when one is saved and no credentials file is
  // configured; null otherwise. The decrypted key stays in memory only.
  std::shared_ptr<googleauth::OAuthTokenSource> GoogleServiceAccount() const;
  // A credentials file is configured or a service account is saved.
  bool HasGoogleCredentials() const;

  // Applies a checked change and saves the file; on failure neither the file nor the values in
  // memory change. Concurrent calls are applied one after the other.
  Status Update(const CloudSettingsChange& change);

  // The reply of GET /api/settings/cloud: per key {"set", "source", and "last4" | "value" |
  // "client_email"}.
  Json View() const;

  const std::filesystem::path& Path() const { return path_; }

 private:
  struct Saved {
    std::map<std::string, std::string, std::less<>> values;
    std::shared_ptr<googleauth::OAuthTokenSource> serviceAccount;  // built from the saved key
    std::string serviceAccountEmail;
  };
  CloudSettings(std::filesystem::path path, std::string googleCredsPath)
      : path_(std::move(path)), googleCredsPath_(std::move(googleCredsPath)) {}
  void load();
  static Saved build(std::map<std::string, std::string, std::less<>> values);
  std::shared_ptr<const Saved> current() const;

  const std::filesystem::path path_;  // empty: no folder, saves fail
  const std::string googleCredsPath_;
  std::mutex saveMu_;  // one save at a time; held across the file write
  mutable std::mutex mu_;
  std::shared_ptr<const Saved> saved_;  // guarded by mu_; replaced whole on each save
  bool damaged_ = false;                // guarded by saveMu_: move the file aside before saving
};

}  // namespace vx::server
