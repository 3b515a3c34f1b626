#include "config/config.h"

#include "common/env.h"

namespace vx::config {

namespace {
std::string EnvOr(const char* name, const char* fallback) {
  std::string v = GetEnv(name);
  return v.empty() ? std::string(fallback) : v;
}
}  // namespace

Config Load() {
  Config c;
  c.Port = EnvOr("VERNALUX_PORT", kDefaultPort);
  c.AuthServiceURL = EnvOr("AUTH_SERVICE_URL", kDefaultAuthServiceURL);
  c.FrontendDir = GetEnv("FRONTEND_DIR");
  c.Headless = GetEnv("VERNALUX_HEADLESS") == "1";
  c.GoogleCredsPath = GetEnv("GOOGLE_APPLICATION_CREDENTIALS");
  c.AccessToken = GetEnv("VERNALUX_ACCESS_TOKEN");
  return c;
}

}  // namespace vx::config
