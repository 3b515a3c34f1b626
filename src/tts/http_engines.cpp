// The providers reached with an API key over plain HTTPS requests: Azure Speech, ElevenLabs,
// Spitch and YarnGPT.
#include <limits>
#include <utility>

#include "common/format.h"
#include "common/json.h"
#include "common/spitch.h"
#include "tts/internal.h"
#include "tts/tts.h"
#include "tts/voices.h"

namespace vx::tts {
namespace {

using namespace std::chrono_literals;

// Synthesises "hello" with an empty voice and gender, so the default voice is chosen. The samples
// are dropped and only a failure is kept.
Status warmupWith(Engine& e) {
  auto r = e.Synthesize("hello", "", "");
  if (!r) return Fail(std::move(r.error()));
  return {};
}

// A decoded WAV body as speech. A header rate beyond what an int holds is no audio rate at all:
// such an answer is refused rather than handed on with a wrapped, negative rate.
Result<Speech> wavSpeech(std::string_view op, std::string_view body, int rateWhenZero) {
  // rateWhenZero stands in when the header gives rate 0, as when the body is no WAV at all. Azure
  // passes 16000, its requested format, while Spitch and YarnGPT pass 0.
  audio::DecodedWAV wav = audio::DecodeMonoWAV(body);
  if (wav.sampleRate > std::numeric_limits<int>::max()) {
    return Fail(fmt::format("{}: unsupported sample rate {}", op, wav.sampleRate));
  }
  const int rate = wav.sampleRate == 0 ? rateWhenZero : static_cast<int>(wav.sampleRate);
  return Speech{std::move(wav.pcm), rate};
}

// Markup escaping of the SSML text and attributes: the same five escapes as HTML.
std::string escapeXML(std::string_view s) { return HTMLEscape(s); }

// Sends SSML with the key in a header and asks for 16 kHz 16-bit mono RIFF. The default host is
// built from region_ unless AZURE_SPEECH_URL replaces it.
class AzureEngine final : public HttpEngine {
 public:
  AzureEngine(std::string apiKey, std::string region, std::string languageCode)
      : apiKey_(std::move(apiKey)),
        region_(std::move(region)),
        languageCode_(std::move(languageCode)),
        url_(BaseURLFromEnv("AZURE_SPEECH_URL", "https://" + region_ + ".tts.speech.microsoft.com") + "/cognitiveservices/v1") {}

  // The gender is ignored, and the default voice does not depend on languageCode_. The language,
  // the voice and the text are all escaped, so "&" reaches the service as "&amp;".
  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view /*gender*/) override {
    // Missing settings are checked on each call, so building the engine never fails on them. No
    // request is sent.
    if (apiKey_.empty() || region_.empty()) return Fail("azure tts: AZURE_SPEECH_KEY/AZURE_SPEECH_REGION not set");
    const std::string_view name = voice.empty() ? std::string_view(voice_) : voice;
    std::string ssml = fmt::format(R"(<speak version="1.0" xml:lang="{}"><voice name="{}">{}</voice></speak>)",
                                   escapeXML(languageCode_), escapeXML(name), escapeXML(text));
    auto resp = post(url_,
                     {{"Content-Type", "application/ssml+xml"},
                      {"Ocp-Apim-Subscription-Key", apiKey_},
                      {"X-Microsoft-OutputFormat", "riff-16khz-16bit-mono-pcm"},
                      {"User-Agent", "vernalux"}},
                     std::move(ssml), 30s);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) return Fail(net::StatusError("azure synthesize", *resp));
    return wavSpeech("azure synthesize", resp->body, 16000);
  }

  Status Warmup() override {
    // Without a key or region, warmup succeeds without sending anything, while Synthesize would
    // fail.
    if (apiKey_.empty() || region_.empty()) return {};
    return warmupWith(*this);
  }

 private:
  const std::string apiKey_;
  const std::string region_;
  const std::string languageCode_;
  const std::string voice_ = "en-US-JennyNeural";
  const std::string url_;
};

// The voice ID is part of the URL path, and a fixed ID is used when none is given. The gender is
// ignored. Raw PCM is requested, so the body has no header to read.
class ElevenLabsEngine final : public HttpEngine {
 public:
  explicit ElevenLabsEngine(std::string apiKey)
      : apiKey_(std::move(apiKey)), base_(BaseURLFromEnv("ELEVENLABS_API_URL", kElevenLabsURL) + "/v1/text-to-speech/") {}

  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view /*gender*/) override {
    const Json body = {{"model_id", model_}, {"text", text}};
    const std::string_view voiceID = voice.empty() ? std::string_view("JBFqnCBsd6RMkjVDRZzb") : voice;
    // pcm_44100 in the query is what makes the fixed 44100 on the return line correct.
    std::string url = base_ + std::string(voiceID) + "?output_format=pcm_44100";
    auto resp = post(url, {{"Content-Type", "application/json"}, {"xi-api-key", apiKey_}}, EncodeJSON(body), 30s);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) return Fail(net::StatusError("elevenlabs synthesize", *resp));
    // The body is read as headerless little-endian samples, with an odd trailing byte dropped.
    return Speech{rawPCM16(resp->body), 44100};
  }

  Status Warmup() override { return warmupWith(*this); }

 private:
  const std::string apiKey_;
  const std::string model_ = "eleven_turbo_v2";
  const std::string base_;
};

// The language goes through spitchLangMap, and any code it lacks becomes "en": fr-FR is sent as
// "en".
class SpitchEngine final : public HttpEngine {
 public:
  SpitchEngine(std::string apiKey, std::string languageCode)
      : apiKey_(std::move(apiKey)),
        languageCode_(std::move(languageCode)),
        url_(SpitchBaseURL() + "/v1/speech") {}

  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    auto lang = spitchLangMap.find(languageCode_);
    const std::string language = lang == spitchLangMap.end() ? "en" : lang->second;
    // An explicit voice wins over voiceName_, which wins over the choice by language and gender.
    std::string chosen = !voice.empty()            ? std::string(voice)
                         : !voiceName_.empty()     ? voiceName_
                                                   : getSpitchVoice(language, gender);
    const Json body = {{"format", "wav"}, {"language", language}, {"text", text}, {"voice", chosen}};
    auto resp = post(url_,
                     {{"Content-Type", "application/json"}, {"Accept", "audio/wav"}, {"Authorization", "Bearer " + apiKey_}},
                     EncodeJSON(body), 30s);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) return Fail(net::StatusError("spitch synthesize", *resp));
    // The rate comes from the WAV header, or is 0 when the header gives none.
    return wavSpeech("spitch synthesize", resp->body, 0);
  }

  Status Warmup() override { return warmupWith(*this); }

 private:
  const std::string apiKey_;
  const std::string languageCode_;
  const std::string voiceName_;  // never set: voices are chosen by language and gender
  const std::string url_;
};

// url_ is the full endpoint, not a base. The 120 s time-out is four times the other engines'
// limit.
class YarnGPTEngine final : public HttpEngine {
 public:
  YarnGPTEngine(std::string apiKey, std::string url) : apiKey_(std::move(apiKey)), url_(std::move(url)) {}

  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    // Without a key the call succeeds with no samples at 16000 Hz and sends nothing.
    if (apiKey_.empty()) return Speech{{}, 16000};  // no key: the segment is not voiced
    // An empty voice is chosen by gender alone, because this engine keeps no language.
    const std::string chosen = voice.empty() ? getYarnGPTVoiceForGender(gender) : std::string(voice);
    // The service takes at most 2000 bytes; the cut may split a character, which the JSON
    // writer then turns into U+FFFD.
    const std::string_view cut = text.substr(0, 2000);
    // The text sent is the cut string, not the whole one: 2500 bytes become 2000.
    const Json body = {{"response_format", "wav"}, {"text", cut}, {"voice", chosen}};
    auto resp = post(url_, {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey_}},
                     EncodeJSON(body), 120s);
    if (!resp) return Fail(std::move(resp.error()));
    if (resp->status != 200) return Fail(net::StatusError("yarngpt synthesize", *resp));
    return wavSpeech("yarngpt synthesize", resp->body, 0);
  }

  Status Warmup() override {
    if (apiKey_.empty()) return {};
    return warmupWith(*this);
  }

 private:
  const std::string apiKey_;
  const std::string url_;
};

}  // namespace

// The key and region are read once, here. Empty or missing values still build an engine whose
// Synthesize then fails.
std::unique_ptr<Engine> NewAzureEngine(std::string_view languageCode, const EnvLookup& env) {
  return std::make_unique<AzureEngine>(env("AZURE_SPEECH_KEY"), env("AZURE_SPEECH_REGION"),
                                       std::string(languageCode));
}

std::unique_ptr<Engine> NewYarnGPTEngine() {
  std::string url = GetEnv("YARNGPT_TTS_URL");
  if (url.empty()) url = kYarnGPTURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return std::make_unique<YarnGPTEngine>(GetEnv("YARNGPT_API_KEY"), std::move(url));
}

std::unique_ptr<Engine> newElevenLabsEngine(std::string apiKey) {
  return std::make_unique<ElevenLabsEngine>(std::move(apiKey));
}

std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode) {
  return std::make_unique<SpitchEngine>(std::move(apiKey), std::move(languageCode));
}

}  // namespace vx::tts
