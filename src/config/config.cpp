/*
 * Builds a Config from environment variables in one pass. Port, auth address and the three engine
 * names fall back to defaults when unset or empty; the rest stay empty.
 */
#include "config/config.h"

#include "common/env.h"

namespace vx::config {

Config Load() {
  Config c;
  c.Port = GetEnvOr("VERNALUX_PORT", kDefaultPort);
  c.AuthServiceURL = GetEnvOr("AUTH_SERVICE_URL", kDefaultAuthServiceURL);
  c.FrontendDir = GetEnv("FRONTEND_DIR");
  // Compared exactly, so "true" or " 1" leave Headless false.
  c.Headless = GetEnv("VERNALUX_HEADLESS") == "1";
  c.GoogleCredsPath = GetEnv("GOOGLE_APPLICATION_CREDENTIALS");
  c.AccessToken = GetEnv("VERNALUX_ACCESS_TOKEN");
  c.DefaultSTTEngine = GetEnvOr("VERNALUX_STT_ENGINE", kDefaultEngine);
  c.DefaultTranslationEngine = GetEnvOr("VERNALUX_TRANSLATION_ENGINE", kDefaultEngine);
  c.DefaultTTSEngine = GetEnvOr("VERNALUX_TTS_ENGINE", kDefaultEngine);
  return c;
}

}  // namespace vx::config
