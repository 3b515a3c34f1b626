/*
 * Picks a text-to-speech engine by provider name and reports each provider's readiness from
 * environment variables. It also holds helpers the engines share: an HTTP POST that follows
 * redirects under a given time-out with life_.first as its context, and turning 16-bit
 * little-endian audio bytes, raw or inside a mono WAV, into samples.
 */
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "tts/internal.h"
#include "tts/tts.h"

namespace vx::tts {

Result<net::HttpResponse> HttpEngine::post(const std::string& url, net::Headers headers, std::string body,
                                           std::chrono::seconds timeout) {
  net::HttpRequest req{"POST", url, std::move(headers), std::move(body)};
  net::RequestOptions opts;
  opts.timeout = timeout;
  opts.followRedirects = true;
  opts.ctx = life_.first;
  return client_.Do(req, opts);
}

audio::Samples rawPCM16(std::string_view data) {
  // Two bytes make one sample and an odd trailing byte is dropped, so 5 bytes give 2 samples and 1
  // byte gives none.
  audio::Samples out(data.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<uint8_t>(data[2 * i]);
    const auto hi = static_cast<uint8_t>(data[2 * i + 1]);
    // The low byte comes first, and the unsigned 16-bit value is read as signed, so bytes 0x00
    // 0x80 become -32768 and 0xFF 0xFF become -1.
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return out;
}

audio::Samples parseWAVInt16(std::string_view data) {
  // Only data of at least 12 bytes, tagged RIFF at offset 0 and WAVE at offset 8, goes to the WAV
  // decoder; anything else is read as raw PCM.
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE") {
    return audio::DecodeMonoWAV(data).pcm;
  }
  return rawPCM16(data);
}

Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view languageCode,
                                          std::string_view googleCredentialsFile, const EnvLookup& env) {
  // An empty provider name selects Google, and names are matched exactly, so "Azure" falls through
  // to the unknown-provider error.
  if (provider.empty() || provider == "google") return NewGoogleEngine(tokenSource, languageCode, googleCredentialsFile);
  if (provider == "azure") return NewAzureEngine(languageCode, env);
  if (provider == "elevenlabs") return newElevenLabsEngine(env("ELEVENLABS_API_KEY"));
  if (provider == "spitch") return newSpitchEngine(env("SPITCH_API_KEY"), std::string(languageCode));
  if (provider == "yarngpt") return NewYarnGPTEngine();
  if (provider == kEspeakProvider) return newEspeakEngine(languageCode);
  return Fail("unknown tts provider " + Quote(provider));
}

std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials) {
  std::vector<EngineProvider> out;
  out.push_back({.name = "google", .ready = googleCredentials, .reason = googleCredentials ? "" : "no Google credentials"});
  // Azure needs both the key and the region; if either is empty, it is not ready.
  const bool azure = !env("AZURE_SPEECH_KEY").empty() && !env("AZURE_SPEECH_REGION").empty();
  out.push_back({.name = "azure", .ready = azure, .reason = azure ? "" : "no Azure Speech key and region"});
  const bool eleven = !env("ELEVENLABS_API_KEY").empty();
  out.push_back({.name = "elevenlabs", .ready = eleven, .reason = eleven ? "" : "no ElevenLabs API key"});
  const bool spitch = !env("SPITCH_API_KEY").empty();
  out.push_back({.name = "spitch", .ready = spitch, .reason = spitch ? "" : "no Spitch API key"});
  // YarnGPT speaks without a key as silence, so it counts as ready only with one.
  const bool yarn = !env("YARNGPT_API_KEY").empty();
  out.push_back({.name = "yarngpt", .ready = yarn, .reason = yarn ? "" : "no YarnGPT API key"});
  // Readiness for espeak-ng comes from running the program to list its voices, not from the
  // environment.
  out.push_back(espeakProvider());
  return out;
}

}  // namespace vx::tts
