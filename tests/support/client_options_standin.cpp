// Test stand-in for googleauth::ClientOptions, linked into the engine tests only until the
// googleauth module provides the real one. Covers the token-source branch; a credentials file
// is refused.
#include "googleauth/client_options.h"

namespace vx::googleauth {

Result<GoogleClientOptions> ClientOptions(std::shared_ptr<OAuthTokenSource> sessionTokens, std::string_view credsPath) {
  if (!credsPath.empty()) return Fail("credentials files are not supported by the test stand-in");
  if (!sessionTokens) return Fail("Google token broker is not configured");
  return GoogleClientOptions{std::move(sessionTokens)};
}

}  // namespace vx::googleauth
