// OpenAI chat completions as a translator.
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

class OpenAIEngine final : public HttpEngine {
 public:
  explicit OpenAIEngine(std::string apiKey)
      : apiKey_(std::move(apiKey)), url_(BaseURLFromEnv("OPENAI_API_URL", kOpenAIURL) + "/v1/chat/completions") {}

  // The source and target codes are put into the prompt as given, with no parsing or
  // canonicalising.
  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    const std::string prompt = fmt::format("Translate this from {} to {}:\n{}", source, target, text);
    // One user message holds the whole prompt, sent to the fixed model_ with a low temperature of
    // 0.2.
    const Json body = {
        {"messages", Json::array({{{"content", prompt}, {"role", "user"}}})},
        {"model", model_},
        {"temperature", 0.2},
    };
    auto resp = postJSON(url_, EncodeJSON(body), "Bearer " + apiKey_);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) {
      return Fail(net::StatusError("openai translate", *resp));
    }
    auto doc = ParseJSON(resp->body);
    if (!doc) return Fail(std::move(doc.error()));
    const auto shapeError = [] { return Fail("json: unexpected shape of the chat completion"); };
    // A JSON null body, and a "choices" that is missing, null or empty, all read as "no choices".
    // Any other wrong shape gets the generic shape error.
    if (doc->is_null()) return Fail("openai translate: no choices in response");
    if (!doc->is_object()) return shapeError();
    const Json& choices = doc->value("choices", Json());
    if (choices.is_null() || (choices.is_array() && choices.empty())) {
      return Fail("openai translate: no choices in response");
    }
    if (!choices.is_array() || !choices[0].is_object()) return shapeError();
    // A missing message is taken as an empty object and a missing content as "", so both give an
    // empty translation; a null content does too.
    const Json& message = choices[0].value("message", Json::object());
    if (!message.is_object()) return shapeError();
    const Json& content = message.value("content", Json(""));
    if (content.is_null()) return std::string();
    if (!content.is_string()) return shapeError();
    // Only the first choice is read, with surrounding whitespace trimmed: "\n\n  E kaaro <3\n\n"
    // becomes "E kaaro <3".
    return std::string(TrimSpace(content.get_ref<const std::string&>()));
  }

  // Sends one real request, so a bad key or an unreachable service shows up at session start; the
  // translated text itself is dropped.
  Status Warmup() override {
    auto r = Translate("hello", "en", "fr");
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

 private:
  const std::string apiKey_;
  const std::string model_ = "gpt-4o-mini";
  const std::string url_;
};

}  // namespace

std::unique_ptr<Engine> newOpenAIEngine(std::string apiKey) { return std::make_unique<OpenAIEngine>(std::move(apiKey)); }

}  // namespace vx::translation
