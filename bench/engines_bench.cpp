// Client-side cost of one Transcribe / Translate / Synthesize round trip against a local fake
// service that answers at once: request building, JSON, base64, multipart, WAV parsing, plus
// one loopback HTTP exchange on a kept-alive connection. BM_BareRoundTrip is that exchange
// alone (same fake, a body of the given size), so the difference is the engine's own work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>

#include "audio/samples.h"
#include "common/text.h"
#include "net/http_client.h"
#include "stt/stt.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/fake_http_server.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace {

using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;

vx::audio::Samples Tone(size_t n, int rate) {
  vx::audio::Samples s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / rate));
  return s;
}

// One fake for every provider, answering by path. Speech answers carry 2 s of audio.
struct Services {
  Services() {
    const std::string wav24 = vx::audio::EncodeMonoWAV(Tone(48000, 24000), 24000);
    const std::string googleTTS = R"({"audioContent":")" + vx::Base64Encode(wav24) + "\"}";
    const std::string wav16 = vx::audio::EncodeMonoWAV(Tone(32000, 16000), 16000);
    const std::string pcm44 = vx::audio::EncodeMonoWAV(Tone(88200, 44100), 44100).substr(44);
    srv.SetHandler([=](const FakeRequest& r) -> FakeResponse {
      const std::string& p = r.path;
      if (p == "/v1/speech:recognize")
        return vx::testing::JsonResponse(200, R"({"results":[{"alternatives":[{"transcript":"good morning everyone","confidence":0.93}]}]})");
      if (p == "/v1/transcriptions") return vx::testing::JsonResponse(200, R"({"text":"good morning everyone"})");
      if (p == "/language/translate/v2")
        return vx::testing::JsonResponse(200, R"({"data":{"translations":[{"translatedText":"bonjour à tous"}]}})");
      if (p == "/v1/chat/completions")
        return vx::testing::JsonResponse(200, R"({"choices":[{"message":{"role":"assistant","content":"bonjour à tous"}}]})");
      if (p == "/v1/translate") return vx::testing::JsonResponse(200, R"({"text":"bonjour à tous"})");
      if (p == "/v1/text:synthesize") return vx::testing::JsonResponse(200, googleTTS);
      if (p.starts_with("/v1/text-to-speech/")) return FakeResponse{200, {}, pcm44};
      if (p == "/bare") return vx::testing::TextResponse(200, "ok");
      return FakeResponse{200, {{"Content-Type", "audio/wav"}}, wav16};  // Azure, Spitch, YarnGPT
    });
    for (const char* v : {"GOOGLE_SPEECH_URL", "GOOGLE_TRANSLATE_URL", "GOOGLE_TTS_URL", "SPITCH_API_URL",
                          "OPENAI_API_URL", "AZURE_SPEECH_URL", "ELEVENLABS_API_URL"}) {
      ::setenv(v, srv.URL().c_str(), 1);
    }
    ::setenv("YARNGPT_TTS_URL", (srv.URL() + "/api/v1/tts").c_str(), 1);
    for (const char* v : {"SPITCH_API_KEY", "OPENAI_API_KEY", "AZURE_SPEECH_KEY", "ELEVENLABS_API_KEY", "YARNGPT_API_KEY"}) {
      ::setenv(v, "bench-key", 1);
    }
    ::setenv("AZURE_SPEECH_REGION", "westeurope", 1);
  }
  FakeHttpServer srv;
  std::shared_ptr<vx::testing::FixedTokenSource> tokens = std::make_shared<vx::testing::FixedTokenSource>();
};

Services& S() {
  static Services s;
  return s;
}

// The loopback exchange alone, with a request body of the given size (the Google recognize body
// of a 3 s segment is about 128 KiB, the Spitch form about 96 KiB).
void BM_BareRoundTrip(benchmark::State& state) {
  vx::net::HttpClient c;
  vx::net::HttpRequest req{"POST", S().srv.URL() + "/bare", {{"Content-Type", "application/json"}},
                           std::string(static_cast<size_t>(state.range(0)), 'x')};
  for (auto _ : state) {
    auto r = c.Do(req);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(BM_BareRoundTrip)->Arg(2)->Arg(96 << 10)->Arg(128 << 10);

// A 3 s segment at 16 kHz, the pipeline's usual size.
void BM_Transcribe(benchmark::State& state, const char* provider) {
  auto e = vx::stt::NewEngine(S().tokens, provider, "en-US", "");
  if (!e) return state.SkipWithError(e.error().message().c_str());
  const auto segment = Tone(48000, 16000);
  for (auto _ : state) {
    auto r = (*e)->Transcribe(segment, 16000);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK_CAPTURE(BM_Transcribe, google, "google");
BENCHMARK_CAPTURE(BM_Transcribe, spitch, "spitch");

void BM_Translate(benchmark::State& state, const char* provider) {
  auto e = vx::translation::NewEngine(S().tokens, provider, "");
  if (!e) return state.SkipWithError(e.error().message().c_str());
  for (auto _ : state) {
    auto r = (*e)->Translate("good morning everyone, welcome to the service", "en", "fr");
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK_CAPTURE(BM_Translate, google, "google");
BENCHMARK_CAPTURE(BM_Translate, openai, "openai");
BENCHMARK_CAPTURE(BM_Translate, spitch, "spitch");

// Each answer carries 2 s of audio at the provider's rate.
void BM_Synthesize(benchmark::State& state, const char* provider) {
  auto e = vx::tts::NewEngine(S().tokens, provider, "fr-FR", "");
  if (!e) return state.SkipWithError(e.error().message().c_str());
  for (auto _ : state) {
    auto r = (*e)->Synthesize("bonjour à tous, bienvenue au service", "", "FEMALE");
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(BM_Synthesize, google, "google");
BENCHMARK_CAPTURE(BM_Synthesize, azure, "azure");
BENCHMARK_CAPTURE(BM_Synthesize, elevenlabs, "elevenlabs");
BENCHMARK_CAPTURE(BM_Synthesize, spitch, "spitch");
BENCHMARK_CAPTURE(BM_Synthesize, yarngpt, "yarngpt");

}  // namespace

BENCHMARK_MAIN();
