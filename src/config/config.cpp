#include "config/config.h"

#include "common/env.h"

namespace vx::config {

Config Load() {
  Config c;
  c.Port = GetEnvOr("VERNALUX_PORT", kDefaultPort);
  c.AuthServiceURL = GetEnvOr("AUTH_SERVICE_URL", kDefaultAuthServiceURL);
  c.FrontendDir = GetEnv("FRONTEND_DIR");
  c.Headless = GetEnv("VERNALUX_HEADLESS") == "1";
  c.GoogleCredsPath = GetEnv("GOOGLE_APPLICATION_CREDENTIALS");
  c.AccessToken = GetEnv("VERNALUX_ACCESS_TOKEN");
  return c;
}

}  // namespace vx::config
