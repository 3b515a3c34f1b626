// What a Google client needs to authenticate: a source of OAuth2 access tokens, either the
// session's token broker source or a service-account credentials file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vx::googleauth {

struct AccessToken {
  std::string accessToken;
  std::string tokenType = "Bearer";
  std::chrono::system_clock::time_point expiry;
};

// Any source of OAuth2 access tokens. Token() is called before every Google request and
// must be safe to call from several threads at once.
class OAuthTokenSource {
 public:
  virtual ~OAuthTokenSource() = default;
  virtual Result<AccessToken> Token() = 0;
};

// The options a Google client is built with.
struct GoogleClientOptions {
  std::shared_ptr<OAuthTokenSource> tokens;
};

// credsPath not empty: a service-account source built from that file (the session source is
// not consulted); an unreadable or malformed file is an error here, at engine creation.
// credsPath empty: the session's token source, which must be set, else the error
// "Google token broker is not configured".
Result<GoogleClientOptions> ClientOptions(std::shared_ptr<OAuthTokenSource> sessionTokens, std::string_view credsPath);

}  // namespace vx::googleauth
