// Google Cloud Translation, basic edition (v2), over its REST/JSON API.
#include <utility>

#include "common/json.h"
#include "googleauth/google_api.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

// Keeps its own client and cancel context rather than deriving from HttpEngine, because requests
// go through googleauth::PostJSON, which takes the token source, the timeout and the context.
class GoogleEngine final : public Engine {
 public:
  explicit GoogleEngine(std::shared_ptr<googleauth::OAuthTokenSource> tokens)
      : tokens_(std::move(tokens)),
        url_(BaseURLFromEnv("GOOGLE_TRANSLATE_URL", kGoogleTranslateURL) + "/language/translate/v2") {}

  // The target is checked before anything else happens: a bad target fails with the tag error, and
  // no token is fetched and no request is sent.
  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    static constexpr std::string_view op = "google translate";
    auto targetTag = ParseLanguageTag(target);
    if (!targetTag) return Fail(std::move(targetTag.error()));
    // Only one text is sent in q, so only the first entry of the reply matters. The reply's
    // translatedText is returned untouched, so an "&amp;" in it stays.
    Json body = {{"format", "text"}, {"q", Json::array({text})}, {"target", *targetTag}};
    // A source that is empty or not a language tag is left to the service to detect.
    if (auto sourceTag = ParseLanguageTag(source)) body["source"] = *sourceTag;

    auto doc = googleauth::PostJSON(client_, *tokens_, op, url_, body, timeout_, life_.first);
    if (!doc) return Fail(std::move(doc.error()));
    // {"data": {"translations": [{"translatedText": ..., "detectedSourceLanguage": ...}]}}
    const Json& data = doc->value("data", Json::object());
    // A missing "data" or "translations" falls back to an empty object or array, which ends in an
    // empty translation rather than an error. A "data" that is not an object gives null, which is
    // refused as an unexpected response.
    const Json& list = data.is_object() ? data.value("translations", Json::array()) : Json();
    if (!list.is_array()) return Fail(fmt::format("{}: unexpected response", op));
    if (list.empty()) return std::string();
    const Json& first = list[0];
    if (!first.is_object()) return Fail(fmt::format("{}: unexpected response", op));
    // A missing translatedText counts as "", while a non-string value is an error.
    const Json& t = first.value("translatedText", Json(""));
    if (!t.is_string()) return Fail(fmt::format("{}: unexpected response", op));
    return t.get<std::string>();
  }

  Status Warmup() override {
    auto r = Translate("hello", "en", "fr");
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

  void Cancel() override { life_.second(); }

 private:
  const std::shared_ptr<googleauth::OAuthTokenSource> tokens_;
  const std::string url_;
  const std::chrono::milliseconds timeout_ = googleauth::RequestTimeout();
  // Done once Cancel is called: every call carries it.
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  net::HttpClient client_;
};

}  // namespace

Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view googleCredentialsFile) {
  auto opts = googleauth::ClientOptions(tokenSource, googleCredentialsFile);
  if (!opts) return Fail(std::move(opts.error()));
  // A successful ClientOptions that carries no tokens is refused here, so tokens_ is never null
  // inside the engine.
  if (!opts->tokens) return Fail("google translate: no token source in the client options");
  return std::make_unique<GoogleEngine>(std::move(opts->tokens));
}

}  // namespace vx::translation
