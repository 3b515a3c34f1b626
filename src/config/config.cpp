#include "config/config.h"

#include <cstdlib>

namespace vx::config {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}
std::string EnvOr(const char* name, const char* fallback) {
  std::string v = Env(name);
  return v.empty() ? std::string(fallback) : v;
}
}  // namespace

Config Load() {
  Config c;
  c.Port = EnvOr("VERNALUX_PORT", kDefaultPort);
  c.AuthServiceURL = EnvOr("AUTH_SERVICE_URL", kDefaultAuthServiceURL);
  c.FrontendDir = Env("FRONTEND_DIR");
  c.Headless = Env("VERNALUX_HEADLESS") == "1";
  c.GoogleCredsPath = Env("GOOGLE_APPLICATION_CREDENTIALS");
  return c;
}

}  // namespace vx::config
