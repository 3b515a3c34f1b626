/*
 * Helpers behind every Google REST call. PostJSON attaches a fresh token, sends JSON and accepts
 * only a 200 answer whose body is a JSON object. GoogleStatusError turns a failed answer into an
 * error carrying Google's status and message. RequestTimeout reads an optional override from the
 * environment.
 */
#include "googleauth/google_api.h"

#include <charconv>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "common/env.h"

namespace vx::googleauth {

Error GoogleStatusError(std::string_view op, const net::HttpResponse& resp) {
  // A copy whose body may be replaced, so the caller's response stays untouched.
  net::HttpResponse shown{.status = resp.status, .body = resp.body};
  std::string& detail = shown.body;
  if (auto doc = ParseJSON(resp.body); doc && doc->is_object()) {
    const Json& e = doc->value("error", Json::object());
    // The body is replaced only when the error object has a string message. A status is prefixed
    // only in that case, e.g. "NOT_FOUND: no such model". Otherwise the raw body stays.
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      detail = e["message"].get<std::string>();
      if (e.contains("status") && e["status"].is_string()) detail = e["status"].get<std::string>() + ": " + detail;
    }
  }
  return net::StatusError(op, shown);
}

std::chrono::milliseconds RequestTimeout() {
  const std::string v = GetEnv("VX_TEST_GOOGLE_TIMEOUT_MS");
  long long ms = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole value must parse as a positive integer: "250ms", "0", "-5" or an empty value fall
  // back to 60 s.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || ms <= 0) return kRequestTimeout;
  return std::chrono::milliseconds(ms);
}

Result<Json> PostJSON(net::HttpClient& client, OAuthTokenSource& tokens, std::string_view op, const std::string& url,
                      const Json& body, std::chrono::milliseconds timeout, const Context& ctx) {
  // A token is asked for on every call, so each source decides itself whether to reuse a cached
  // one.
  auto token = tokens.Token();
  if (!token) return FailWrap(op, std::move(token.error()));
  net::HttpRequest req{"POST", url,
                       {{"Content-Type", "application/json"},
                        {"Authorization", token->tokenType + " " + token->accessToken}},
                       EncodeJSON(body)};
  net::RequestOptions opts;
  opts.timeout = timeout;
  opts.ctx = ctx;
  auto resp = client.Do(req, opts);
  if (!resp) return Fail(std::move(resp.error()));
  // The status is checked before parsing, so an error answer never reaches the caller as data.
  if (resp->status != 200) return Fail(GoogleStatusError(op, *resp));
  auto doc = ParseJSON(resp->body);
  if (!doc) return FailWrap(op, std::move(doc.error()));
  if (!doc->is_object()) return Fail(fmt::format("{}: unexpected response", op));
  return std::move(*doc);
}

}  // namespace vx::googleauth
