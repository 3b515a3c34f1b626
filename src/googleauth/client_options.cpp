/*
 * Picks the token source a Google client authenticates with: a service-account file when a path is
 * given, otherwise the session's source.
 */
#include "googleauth/client_options.h"

#include <utility>

#include "googleauth/service_account.h"

namespace vx::googleauth {

Result<GoogleClientOptions> ClientOptions(std::shared_ptr<OAuthTokenSource> sessionTokens, std::string_view credsPath) {
  if (!credsPath.empty()) {
    auto sa = ServiceAccountTokenSource::New(credsPath);
    if (!sa) return Fail(std::move(sa.error()));
    return GoogleClientOptions{std::move(*sa)};
  }
  // Reached only with an empty path, where the session source is the sole option.
  if (!sessionTokens) return Fail("Google token broker is not configured");
  return GoogleClientOptions{std::move(sessionTokens)};
}

}  // namespace vx::googleauth
