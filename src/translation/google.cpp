// Google Cloud Translation, basic edition (v2), over its REST/JSON API.
#include <utility>

#include "common/json.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

// The service's error answer: {"error": {"code", "message", "status"}}.
Error statusError(std::string_view op, const net::HttpResponse& resp) {
  std::string detail = resp.body;
  if (auto doc = ParseJSON(resp.body); doc && doc->is_object()) {
    const Json& e = doc->value("error", Json::object());
    if (e.is_object() && e.contains("message") && e["message"].is_string()) {
      detail = e["message"].get<std::string>();
      if (e.contains("status") && e["status"].is_string()) detail = e["status"].get<std::string>() + ": " + detail;
    }
  }
  return Error(fmt::format("{}: status {}: {}", op, resp.status, detail), std::string(kHTTPStatus), resp.status);
}

class GoogleEngine final : public Engine {
 public:
  explicit GoogleEngine(std::shared_ptr<googleauth::OAuthTokenSource> tokens)
      : tokens_(std::move(tokens)),
        url_(baseURL("GOOGLE_TRANSLATE_URL", kGoogleTranslateURL) + "/language/translate/v2") {}

  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    static constexpr std::string_view op = "google translate";
    auto targetTag = ParseLanguageTag(target);
    if (!targetTag) return std::unexpected(std::move(targetTag.error()));
    Json body = {{"format", "text"}, {"q", Json::array({text})}, {"target", *targetTag}};
    // A source that is empty or not a language tag is left to the service to detect.
    if (auto sourceTag = ParseLanguageTag(source)) body["source"] = *sourceTag;

    auto token = tokens_->Token();
    if (!token) return FailWrap(op, std::move(token.error()));
    net::HttpRequest req{"POST", url_,
                         {{"Content-Type", "application/json"},
                          {"Authorization", token->tokenType + " " + token->accessToken}},
                         EncodeJSON(body)};
    net::RequestOptions opts;
    opts.timeout = std::chrono::seconds(60);
    auto resp = client_.Do(req, opts);
    if (!resp) return std::unexpected(std::move(resp.error()));
    if (resp->status != 200) return Fail(statusError(op, *resp));
    auto doc = ParseJSON(resp->body);
    if (!doc) return FailWrap(op, std::move(doc.error()));
    // {"data": {"translations": [{"translatedText": ..., "detectedSourceLanguage": ...}]}}
    if (!doc->is_object()) return Fail(fmt::format("{}: unexpected response", op));
    const Json& data = doc->value("data", Json::object());
    const Json& list = data.is_object() ? data.value("translations", Json::array()) : Json();
    if (!list.is_array()) return Fail(fmt::format("{}: unexpected response", op));
    if (list.empty()) return std::string();
    const Json& first = list[0];
    if (!first.is_object()) return Fail(fmt::format("{}: unexpected response", op));
    const Json& t = first.value("translatedText", Json(""));
    if (!t.is_string()) return Fail(fmt::format("{}: unexpected response", op));
    return t.get<std::string>();
  }

  Status Warmup() override {
    auto r = Translate("hello", "en", "fr");
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
  }

 private:
  const std::shared_ptr<googleauth::OAuthTokenSource> tokens_;
  const std::string url_;
  net::HttpClient client_;
};

}  // namespace

Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view googleCredentialsFile) {
  auto opts = googleauth::ClientOptions(tokenSource, googleCredentialsFile);
  if (!opts) return std::unexpected(std::move(opts.error()));
  if (!opts->tokens) return Fail("google translate: no token source in the client options");
  return std::make_unique<GoogleEngine>(std::move(opts->tokens));
}

}  // namespace vx::translation
