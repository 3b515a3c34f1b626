// Shared by the engines of this module and their tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "audio/samples.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace vx::tts {

class Engine;

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleTTSURL = "https://texttospeech.googleapis.com";
inline constexpr std::string_view kElevenLabsURL = "https://api.elevenlabs.io";
// Azure's default host is per region: https://<region>.tts.speech.microsoft.com.
// YarnGPT's variable holds the full endpoint instead.
inline constexpr std::string_view kYarnGPTURL = "https://yarngpt.ai/api/v1/tts";

// One POST with a whole-exchange time-out, redirects followed.
Result<net::HttpResponse> post(net::HttpClient& client, const std::string& url, net::Headers headers, std::string body,
                               std::chrono::seconds timeout);

// Samples of a WAV file (RIFF/WAVE header), or else of raw little-endian 16-bit PCM; a trailing
// odd byte is ignored.
audio::Samples parseWAVInt16(std::string_view data);
// Consecutive little-endian 16-bit samples; a trailing odd byte is ignored.
audio::Samples rawPCM16(std::string_view data);

std::unique_ptr<Engine> newElevenLabsEngine(std::string apiKey);
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode);

}  // namespace vx::tts
