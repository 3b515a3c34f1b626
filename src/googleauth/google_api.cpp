#include "googleauth/google_api.h"

#include <chrono>

#include <fmt/format.h>

namespace vx::googleauth {

Error GoogleStatusError(std::string_view op, const net::HttpResponse& resp) {
  net::HttpResponse shown{.status = resp.status, .body = resp.body};
  std::string& detail = shown.body;
  if (auto doc = ParseJSON(resp.body); doc && doc->is_object()) {
    const Json& e = doc->value("error", Json::object());
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      detail = e["message"].get<std::string>();
      if (e.contains("status") && e["status"].is_string()) detail = e["status"].get<std::string>() + ": " + detail;
    }
  }
  return net::StatusError(op, shown);
}

Result<Json> PostJSON(net::HttpClient& client, OAuthTokenSource& tokens, std::string_view op, const std::string& url,
                      const Json& body) {
  auto token = tokens.Token();
  if (!token) return FailWrap(op, std::move(token.error()));
  net::HttpRequest req{"POST", url,
                       {{"Content-Type", "application/json"},
                        {"Authorization", token->tokenType + " " + token->accessToken}},
                       EncodeJSON(body)};
  net::RequestOptions opts;
  opts.timeout = std::chrono::seconds(60);
  auto resp = client.Do(req, opts);
  if (!resp) return Fail(std::move(resp.error()));
  if (resp->status != 200) return Fail(GoogleStatusError(op, *resp));
  auto doc = ParseJSON(resp->body);
  if (!doc) return FailWrap(op, std::move(doc.error()));
  if (!doc->is_object()) return Fail(fmt::format("{}: unexpected response", op));
  return std::move(*doc);
}

}  // namespace vx::googleauth
