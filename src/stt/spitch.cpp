// Spitch transcription: the segment as a WAV file in a multipart form.
#include <utility>

#include "audio/samples.h"
#include "common/context.h"
#include "common/json.h"
#include "common/spitch.h"
#include "net/http_client.h"
#include "stt/internal.h"
#include "stt/stt.h"

namespace vx::stt {
namespace {

// After construction, every field except client_ is const. Cancel acts only through the context in
// life_.
class SpitchEngine final : public Engine {
 public:
  // The URL is built once from SpitchBaseURL, so later changes to the base URL do not reach this
  // engine.
  SpitchEngine(std::string apiKey, std::string languageCode)
      : apiKey_(std::move(apiKey)),
        languageCode_(std::move(languageCode)),
        url_(SpitchBaseURL() + "/v1/transcriptions") {}

  // Sends four form parts in a fixed order: the segment as "content" (a WAV at the caller's rate),
  // then language, model and timestamp. It POSTs with the key as a bearer token, a 30 s timeout
  // and the engine's cancel context. Only a 200 answer is parsed as JSON and has its "text" read.
  Result<std::string> Transcribe(std::span<const int16_t> samples, int sampleRate) override {
    net::MultipartWriter form;
    form.AddFile("content", "audio.wav", audio::EncodeMonoWAV(samples, sampleRate), "application/octet-stream");
    form.AddField("language", spitchLanguage(languageCode_));
    form.AddField("model", model_);
    form.AddField("timestamp", timestamp_);
    // An empty key still sends "Bearer " with nothing after it.
    net::HttpRequest req{"POST", url_, {{"Content-Type", form.ContentType()}, {"Authorization", "Bearer " + apiKey_}},
                         form.Finish()};
    net::RequestOptions opts;
    opts.timeout = std::chrono::seconds(30);
    opts.followRedirects = true;
    opts.ctx = life_.first;
    auto resp = client_.Do(req, opts);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) {
      // The error carries the status and the raw body, prefixed with "spitch transcribe".
      return Fail(net::StatusError("spitch transcribe", *resp));
    }
    auto doc = ParseJSON(resp->body);
    if (!doc) return Fail(std::move(doc.error()));
    std::string text;
    BodyReader r(*doc);
    r.Field("text", text);
    // A missing "text" member leaves text empty and still succeeds. Only a "text" that is present
    // but not a string fails here.
    if (!r.ok()) return Fail("json: member \"text\" is not a string");
    return text;
  }

  Status Warmup() override {
    const std::vector<int16_t> silence(4800, 0);  // 0.3 s at 16 kHz
    // Only success matters, so the recognised text is discarded.
    auto r = Transcribe(silence, 16000);
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

  // Fires the context that every request is given, so calls in flight end and later ones fail at
  // once.
  void Cancel() override { life_.second(); }

 private:
  const std::string apiKey_;
  const std::string languageCode_;
  const std::string model_ = "mansa_v1";
  const std::string timestamp_ = "sentence";
  const std::string url_;
  // Done once Cancel is called: every request carries it.
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  net::HttpClient client_;  // kept for the engine's life: its connections are reused
};

}  // namespace

// Checks neither key nor language, so creation never fails for want of either.
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode) {
  return std::make_unique<SpitchEngine>(std::move(apiKey), std::move(languageCode));
}

}  // namespace vx::stt
