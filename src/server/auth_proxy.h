// Passing sign-in calls through to the maker's auth service: the interface's request goes on
// as received (method, query, body, headers but Host, Content-Length and Transfer-Encoding),
// redirects are not followed, and the service's status, Content-Type and body come back.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace vx::server {

// Request headers that are not passed through (compared without regard to case).
inline constexpr std::array<std::string_view, 3> strippedRequestHeaders = {"host", "content-length",
                                                                           "transfer-encoding"};

// What the auth service answered. `body` is what could be read: a reply whose body breaks off
// keeps the part that arrived.
struct AuthServiceReply {
  int status = 0;
  std::optional<std::string> contentType;
  std::string body;
};

enum class AuthCallFailure {
  cannotBuild,  // the target URL cannot be formed (an unusable AuthServiceURL, a bad query)
  unreachable,  // no reply: connection failure or time-out
};

// The local server's link to the auth service.
struct AuthServiceClient {
  std::string baseURL;  // AuthServiceURL; trailing "/" characters are ignored
  std::chrono::milliseconds timeout = std::chrono::seconds(15);  // whole exchange
  std::shared_ptr<net::HttpClient> http = std::make_shared<net::HttpClient>();

  // Sends `method` to base + "/" + targetPath (+ "?" + rawQuery when not empty) with `headers`
  // (canonical names, stripped ones left out) and `body`. Not tied to the caller's lifetime:
  // only the time-out ends it.
  std::expected<AuthServiceReply, AuthCallFailure> Forward(std::string_view method, std::string_view targetPath,
                                                           std::string_view rawQuery, const net::Headers& headers,
                                                           std::string_view body) const;
};

// "content-type" -> "Content-Type"; a name with characters outside the HTTP token set is
// returned as it is.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace vx::server
