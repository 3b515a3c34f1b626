// Google Cloud Speech-to-Text, version 1, synchronous recognition over its REST/JSON API.
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "googleauth/google_api.h"
#include "net/http_client.h"
#include "stt/internal.h"
#include "stt/stt.h"

namespace vx::stt {
namespace {

// Sends each segment in one blocking request; the token source, HTTP client and cancel context are
// shared by every call on the engine.
class GoogleEngine final : public Engine {
 public:
  GoogleEngine(std::shared_ptr<googleauth::OAuthTokenSource> tokens, std::string languageCode)
      : tokens_(std::move(tokens)),
        languageCode_(std::move(languageCode)),
        url_(BaseURLFromEnv("GOOGLE_SPEECH_URL", kGoogleSpeechURL) + "/v1/speech:recognize") {}

  Result<std::string> Transcribe(std::span<const int16_t> samples, int sampleRate) override {
    static constexpr std::string_view op = "google speech recognize";
    std::string pcm;
    pcm.resize(samples.size() * 2);
    // LINEAR16 wants little-endian 16-bit samples, written byte by byte so host byte order does
    // not matter: -2 is 0xFFFE and becomes the bytes 0xFE, 0xFF.
    for (size_t i = 0; i < samples.size(); ++i) {
      const auto v = static_cast<uint16_t>(samples[i]);
      pcm[2 * i] = static_cast<char>(v & 0xff);
      pcm[2 * i + 1] = static_cast<char>(v >> 8);
    }
    Json body = {
        {"audio", {{"content", Base64Encode(pcm)}}},
        {"config", {{"encoding", "LINEAR16"}, {"languageCode", languageCode_}, {"sampleRateHertz", sampleRate}}},
    };

    // Passing life_.first ties the request to Cancel.
    auto doc = googleauth::PostJSON(client_, *tokens_, op, url_, body, timeout_, life_.first);
    if (!doc) return Fail(std::move(doc.error()));

    std::string text;
    // A reply without "results", as for silence, counts as an empty list and yields ""; a
    // non-array there is an error.
    const Json& results = doc->value("results", Json::array());
    if (!results.is_array()) return Fail(fmt::format("{}: unexpected response", op));
    // Only the first alternative of each result is kept, and results are joined without a
    // separator.
    for (const Json& result : results) {
      if (!result.is_object()) continue;
      const Json& alts = result.value("alternatives", Json::array());
      if (!alts.is_array() || alts.empty() || !alts[0].is_object()) continue;
      const Json& t = alts[0].value("transcript", Json(""));
      if (t.is_string()) text += t.get<std::string>();
    }
    return text;
  }

  Status Warmup() override {
    const std::vector<int16_t> silence(1600, 0);  // 0.1 s at 16 kHz
    // A real request on 0.1 s of silence; its text is discarded, only failure matters.
    auto r = Transcribe(silence, 16000);
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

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
  // Client options are resolved from the given token source and credentials file; options without
  // a token source are refused.
  auto opts = googleauth::ClientOptions(tokenSource, googleCredentialsFile);
  if (!opts) return Fail(std::move(opts.error()));
  if (!opts->tokens) return Fail("google speech: no token source in the client options");
  return std::make_unique<GoogleEngine>(std::move(opts->tokens), std::string(languageCode));
}

}  // namespace vx::stt
