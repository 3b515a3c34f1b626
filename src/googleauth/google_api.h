// One call of a Google Cloud REST/JSON API, authenticated with an OAuth2 token source: what
// the speech, translation and text-to-speech engines share.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "googleauth/client_options.h"
#include "net/http_client.h"

namespace vx::googleauth {

// POSTs body as JSON to url with a bearer token from tokens (60 s time-out) and returns the
// answer, a JSON object. Errors: a token failure as "<op>: <cause>"; a transport failure
// unchanged; a status other than 200 as GoogleStatusError; an answer that is not JSON as
// "<op>: <decoder error>", one that is not an object as "<op>: unexpected response".
Result<Json> PostJSON(net::HttpClient& client, OAuthTokenSource& tokens, std::string_view op, const std::string& url,
                      const Json& body);

// net::StatusError with Google's error answer {"error": {"code", "message", "status"}} read:
// "<op>: status <code>: <status>: <message>", or the raw body when it is not one.
Error GoogleStatusError(std::string_view op, const net::HttpResponse& resp);

}  // namespace vx::googleauth
