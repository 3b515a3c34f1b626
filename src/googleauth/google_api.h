// One call of a Google Cloud REST/JSON API, authenticated with an OAuth2 token source: what
// the speech, translation and text-to-speech engines share.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "common/json.h"
#include "googleauth/client_options.h"
#include "net/http_client.h"

namespace vx::googleauth {

// Time-out of one request of a Google engine.
inline constexpr std::chrono::milliseconds kRequestTimeout{std::chrono::seconds(60)};

// The time-out an engine made now uses: kRequestTimeout, unless VX_TEST_GOOGLE_TIMEOUT_MS holds
// a positive number of milliseconds (the tests of slow services shorten it with it).
std::chrono::milliseconds RequestTimeout();

// POSTs body as JSON to url with a bearer token from tokens (the whole exchange bounded by
// timeout, cut short when ctx is done) and returns the answer, a JSON object. Errors: a token
// failure as "<op>: <cause>"; a transport failure unchanged; a status other than 200 as
// GoogleStatusError; an answer that is not JSON as "<op>: <decoder error>", one that is not an
// object as "<op>: unexpected response".
Result<Json> PostJSON(net::HttpClient& client, OAuthTokenSource& tokens, std::string_view op, const std::string& url,
                      const Json& body, std::chrono::milliseconds timeout = kRequestTimeout,
                      const Context& ctx = Context::Background());

// net::StatusError with Google's error answer {"error": {"code", "message", "status"}} read:
// "<op>: status <code>: <status>: <message>", or the raw body when it is not one.
Error GoogleStatusError(std::string_view op, const net::HttpResponse& resp);

}  // namespace vx::googleauth
