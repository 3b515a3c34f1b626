// The process configuration, read once from the environment.
#pragma once

#include <string>

namespace vx::config {

// The maker's auth service, the base of the sign-in, registry, update-feed and token-broker
// endpoints when AUTH_SERVICE_URL is not set.
inline constexpr const char* kDefaultAuthServiceURL = "https://auth.vernalux.app";
inline constexpr const char* kDefaultPort = "8004";
// The engine a start request gets for a stage it leaves empty, unless the variable names another.
inline constexpr const char* kDefaultEngine = "google";

struct Config {
  std::string Port;             // VERNALUX_PORT, default "8004"; not validated
  std::string AuthServiceURL;   // AUTH_SERVICE_URL
  std::string FrontendDir;      // FRONTEND_DIR; empty: the program's own frontend files
  bool Headless = false;        // VERNALUX_HEADLESS is exactly "1"
  std::string GoogleCredsPath;  // GOOGLE_APPLICATION_CREDENTIALS
  // VERNALUX_ACCESS_TOKEN: the token that requests from other computers must carry; empty:
  // only this computer is served. A credential: never logged.
  std::string AccessToken;
  // VERNALUX_STT_ENGINE, VERNALUX_TRANSLATION_ENGINE, VERNALUX_TTS_ENGINE: the provider a
  // start request gets for a stage whose engine it leaves empty. Not checked here: an unknown
  // name shows up in the start request's error.
  std::string DefaultSTTEngine = kDefaultEngine;
  std::string DefaultTranslationEngine = kDefaultEngine;
  std::string DefaultTTSEngine = kDefaultEngine;
};

// Never fails: an empty variable counts as unset and gets the default.
Config Load();

}  // namespace vx::config
