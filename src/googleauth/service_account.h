// Access tokens for a Google service account: an RS256-signed JWT assertion built from the
// account's JSON key file, exchanged at the key's token_uri (the OAuth2 JWT-bearer grant).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "googleauth/client_options.h"
#include "googleauth/clock.h"
#include "net/http_client.h"

namespace vx::googleauth {

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kJWTBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The members of a service-account key file that the flow uses.
struct ServiceAccountKey {
  std::string clientEmail;
  std::string privateKey;    // PEM
  std::string privateKeyID;  // optional; sent as the JWT "kid"
  std::string tokenURI;      // kDefaultTokenURI when the file has none
};

// Reads and checks a key file: readable, JSON, type "service_account" (when given), the
// client_email and an RSA private_key present, token_uri https (or http on a loopback name).
Result<ServiceAccountKey> ReadServiceAccountKey(std::string_view path);

// The same checks on a key file's text held in memory (a key the user saved in the program's
// settings). Error texts never quote the text.
Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view text);

// The checks above on a parsed key file (errors without a prefix naming where it came from).
Result<ServiceAccountKey> ServiceAccountKeyFromJSON(const Json& doc);

struct ServiceAccountOptions {
  std::shared_ptr<Clock> clock;                 // null: the system clock
  std::chrono::milliseconds httpTimeout{30000};  // one token exchange
};

class ServiceAccountTokenSource final : public OAuthTokenSource {
 public:
  // The key is read and its private key parsed here, so a broken file fails at creation.
  static Result<std::shared_ptr<ServiceAccountTokenSource>> New(std::string_view credsPath,
                                                                ServiceAccountOptions opts = {});
  // A source for a key already read (ReadServiceAccountKey, ParseServiceAccountKey); fails
  // when its private key does not parse.
  static Result<std::shared_ptr<ServiceAccountTokenSource>> FromKey(ServiceAccountKey key,
                                                                    ServiceAccountOptions opts = {});
  ~ServiceAccountTokenSource() override;

  // The cached token until a minute before its expiry, else a new exchange. Concurrent
  // callers share one exchange.
  Result<AccessToken> Token() override;

  // The signed assertion for the given issue time (exposed for tests).
  Result<std::string> Assertion(Clock::TimePoint issuedAt) const;

  const ServiceAccountKey& Key() const { return key_; }

 private:
  struct PrivateKey;
  ServiceAccountTokenSource(ServiceAccountKey key, std::unique_ptr<PrivateKey> pkey, ServiceAccountOptions opts);

  const ServiceAccountKey key_;
  const std::unique_ptr<PrivateKey> pkey_;
  const std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds httpTimeout_;
  net::HttpClient httpc_;

  std::mutex mu_;  // held across an exchange: one request at a time
  std::optional<AccessToken> token_;
};

}  // namespace vx::googleauth
