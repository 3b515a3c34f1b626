// Google Cloud Text-to-Speech, version 1, over its REST/JSON API.
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "googleauth/google_api.h"
#include "tts/internal.h"
#include "tts/tts.h"
#include "tts/voices.h"

namespace vx::tts {
namespace {


// Standard base64 with padding, as the service writes bytes fields.
Result<std::string> unbase64(std::string_view text) {
  // Checks only the length before decoding: a value whose length is not a multiple of 4, such as
  // "@@@", fails with this message, which Synthesize then prefixes with its operation name.
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length not a multiple of 4");
  return Base64Decode(text);
}

// Each Synthesize sends one authenticated JSON request to url_, decodes the base64 audio in the
// answer and reports it at the fixed rate of 24000 Hz.
class GoogleEngine final : public Engine {
 public:
  GoogleEngine(std::shared_ptr<googleauth::OAuthTokenSource> tokens, std::string languageCode)
      : tokens_(std::move(tokens)),
        languageCode_(std::move(languageCode)),
        url_(BaseURLFromEnv("GOOGLE_TTS_URL", kGoogleTTSURL) + "/v1/text:synthesize") {}

  // The language code goes through googleTTSLangMap and otherwise stands as it is (ar-SA becomes
  // ar-XA). An empty voice is chosen from that mapped language and the gender.
  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    static constexpr std::string_view op = "google synthesize speech";
    auto mapped = googleTTSLangMap.find(languageCode_);
    const std::string language = mapped == googleTTSLangMap.end() ? languageCode_ : mapped->second;
    const std::string name = voice.empty() ? getVoiceForLanguage(language, gender) : std::string(voice);
    const Json body = {
        {"audioConfig", {{"audioEncoding", "LINEAR16"}, {"sampleRateHertz", 24000}}},
        {"input", {{"text", text}}},
        {"voice", {{"languageCode", language}, {"name", name}}},
    };

    // life_.first makes Cancel abort this request. Its failures come back unchanged, status text
    // included.
    auto doc = googleauth::PostJSON(client_, *tokens_, op, url_, body, timeout_, life_.first);
    if (!doc) return Fail(std::move(doc.error()));
    // A missing audioContent falls back to an empty string, so it yields no samples rather than an
    // error. Only a value that is not a string is refused.
    const Json& content = doc->value("audioContent", Json(""));
    if (!content.is_string()) return Fail(fmt::format("{}: unexpected response", op));
    auto audioBytes = unbase64(content.get_ref<const std::string&>());
    if (!audioBytes) return FailWrap(op, std::move(audioBytes.error()));
    // parseWAVInt16 takes the audio with or without a RIFF header. The rate is the one asked for
    // in audioConfig, never one read from a header.
    return Speech{parseWAVInt16(*audioBytes), 24000};
  }

  // Warmup takes the same path as a real call, with the default voice, and keeps only the error.
  Status Warmup() override {
    auto r = Synthesize("hello", "", "");
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

  // Ends the context that every PostJSON carries, so calls in flight and all later ones fail.
  void Cancel() override { life_.second(); }

 private:
  const std::shared_ptr<googleauth::OAuthTokenSource> tokens_;
  const std::string languageCode_;
  const std::string url_;
  const std::chrono::milliseconds timeout_ = googleauth::RequestTimeout();
  // Done once Cancel is called: every call carries it.
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  net::HttpClient client_;
};

}  // namespace

Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view languageCode,
                                                std::string_view googleCredentialsFile) {
  auto opts = googleauth::ClientOptions(tokenSource, googleCredentialsFile);
  if (!opts) return Fail(std::move(opts.error()));
  // Synthesize dereferences tokens_ on every call, so options without a token source are refused
  // here.
  if (!opts->tokens) return Fail("google synthesize speech: no token source in the client options");
  return std::make_unique<GoogleEngine>(std::move(opts->tokens), std::string(languageCode));
}

}  // namespace vx::tts
