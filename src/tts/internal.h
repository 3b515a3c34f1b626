// Shared by the engines of this module and their tests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/samples.h"
#include "common/context.h"
#include "common/engines.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"
#include "tts/tts.h"

namespace vx::tts {

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleTTSURL = "https://texttospeech.googleapis.com";
inline constexpr std::string_view kElevenLabsURL = "https://api.elevenlabs.io";
// Azure's default host is per region: https://<region>.tts.speech.microsoft.com.
// YarnGPT's variable holds the full endpoint instead.
inline constexpr std::string_view kYarnGPTURL = "https://yarngpt.ai/api/v1/tts";

// The base of the engines that call their service over HTTP. The client is kept for the
// engine's life (its connections are reused); every request carries the engine's life, which
// Cancel ends: the requests in flight fail with "context canceled" and so does every later one.
class HttpEngine : public Engine {
 public:
  void Cancel() override { life_.second(); }

 protected:
  // One POST with a whole-exchange time-out, redirects followed.
  Result<net::HttpResponse> post(const std::string& url, net::Headers headers, std::string body,
                                 std::chrono::seconds timeout);

 private:
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  net::HttpClient client_;
};

// Samples of a WAV file (RIFF/WAVE header), or else of raw little-endian 16-bit PCM; a trailing
// odd byte is ignored.
audio::Samples parseWAVInt16(std::string_view data);
// Consecutive little-endian 16-bit samples; a trailing odd byte is ignored.
audio::Samples rawPCM16(std::string_view data);

std::unique_ptr<Engine> newElevenLabsEngine(std::string apiKey);

// The local provider "espeak-ng".
inline constexpr std::string_view kEspeakProvider = "espeak-ng";
inline constexpr std::string_view kEspeakChineseVoice = "cmn-latn-pinyin";
inline constexpr int kEspeakSampleRate = 22050;  // what the program writes; the header decides

struct EspeakOptions {
  std::string program{kEspeakProvider};      // the program, searched on PATH without a "/"
  std::chrono::milliseconds timeout{10000};  // per run; a program still running then is killed
};

// The voices the program lists (espeak-ng --voices), by the languages they speak.
class EspeakVoices {
 public:
  static EspeakVoices Parse(std::string_view listing);
  // The voice (its language name, for -v) for a language code: the code itself when a voice
  // speaks it ("en-GB", "pt-BR"), else its language without the region ("es-ES" → es); Chinese
  // only in pinyin. Empty when there is none.
  std::string For(std::string_view languageCode) const;
  // The two-letter (ISO 639-1) languages with a voice, sorted.
  std::vector<std::string> Languages() const;

 private:
  struct Choice {
    std::string voice;
    int priority = 0;  // lower wins
  };
  void offer(const std::string& language, const std::string& voice, int priority);
  std::map<std::string, Choice> byLanguage_;
};

Result<EspeakVoices> listEspeakVoices(const EspeakOptions& opts);
// Fails when the program cannot list its voices or has none for the language
// ("espeak-ng has no voice for \"yo-NG\"").
Result<std::unique_ptr<Engine>> newEspeakEngine(std::string_view languageCode, EspeakOptions opts = {});
// Ready when the program lists its voices.
EngineProvider espeakProvider(const EspeakOptions& opts = {});
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode);

}  // namespace vx::tts
