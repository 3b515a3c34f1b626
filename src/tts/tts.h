// Text-to-speech: the translated text of one segment in, mono 16-bit samples and their rate out.
// Providers: Google Cloud Text-to-Speech ("" or "google"), Azure Speech ("azure"), ElevenLabs
// ("elevenlabs"), Spitch ("spitch") and YarnGPT ("yarngpt"), and the local espeak-ng program
// ("espeak-ng": no network, reduced quality). The rate differs by provider.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/samples.h"
#include <vector>

#include "common/engines.h"
#include "common/env.h"
#include "common/error.h"
#include "googleauth/client_options.h"

namespace vx::tts {

struct Speech {
  audio::Samples samples;  // mono, signed 16-bit
  int sampleRate = 0;      // Hz
};

// Engines hold no mutable state after creation: both calls may run on several threads at once.
class Engine {
 public:
  virtual ~Engine() = default;
  // An empty voice means: choose by the engine's language and the gender ("MALE", "FEMALE",
  // anything else counts as neutral).
  virtual Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) = 0;
  // Synthesises "hello" once when a session starts (silently nothing for a provider without its key).
  virtual Status Warmup() = 0;
  // Cuts the calls in flight short (they fail with "context canceled") and fails every later
  // one: the session that owns the engine has ended. Safe from any thread; engines whose calls
  // cannot be cut short ignore it.
  virtual void Cancel() {}
};

// Builds the engine of `provider` (compared exactly) for one output language. tokenSource is the
// session's Google token source (may be null); googleCredentialsFile is a service-account file
// path or empty; env is where the service keys are read. Unknown provider: "unknown tts
// provider %q". A local provider refuses a language it has no voice for here, naming it.
Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view languageCode,
                                          std::string_view googleCredentialsFile, const EnvLookup& env = GetEnv);

// Every provider NewEngine knows, cloud ones first in their order, then the local ones, with
// whether each is ready (see stt::Providers).
std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials);

// The Google engine; the errors of ClientOptions come back unchanged. Sends nothing.
Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view languageCode,
                                                std::string_view googleCredentialsFile);
// AZURE_SPEECH_KEY and AZURE_SPEECH_REGION are read here; a missing one fails every Synthesize.
std::unique_ptr<Engine> NewAzureEngine(std::string_view languageCode, const EnvLookup& env = GetEnv);
// YARNGPT_TTS_URL (a full endpoint) and YARNGPT_API_KEY are read here.
std::unique_ptr<Engine> NewYarnGPTEngine();

}  // namespace vx::tts
