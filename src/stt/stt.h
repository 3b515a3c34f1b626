// Speech-to-text: one speech segment (mono 16-bit samples) in, its text out. Providers: the
// recognition services Google Cloud Speech-to-Text ("" or "google") and Spitch ("spitch"), and
// the local English recogniser pocketsphinx ("pocketsphinx").
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "common/engines.h"
#include "common/env.h"
#include "common/error.h"
#include "googleauth/client_options.h"

namespace vx::stt {

// Both calls may run on several threads at once: the cloud engines hold no mutable state after
// creation, the local one guards its pool of decoders.
class Engine {
 public:
  virtual ~Engine() = default;
  // The recognised text of one segment (possibly empty).
  virtual Result<std::string> Transcribe(std::span<const int16_t> samples, int sampleRate) = 0;
  // One short request of silence, made once when a session starts.
  virtual Status Warmup() = 0;
  // Cuts the calls in flight short (they fail with "context canceled") and fails every later
  // one: the session that owns the engine has ended. Safe from any thread; engines whose calls
  // cannot be cut short ignore it.
  virtual void Cancel() {}
};

// Builds the engine of `provider` (compared exactly) for the session's input language.
// tokenSource is the session's Google token source (may be null); googleCredentialsFile is a
// service-account file path or empty; env is where the service keys are read.
// Unknown provider: "unknown stt provider %q". A local provider refuses a language it cannot
// recognise here, naming it and what it supports.
Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view languageCode,
                                          std::string_view googleCredentialsFile, const EnvLookup& env = GetEnv);

// Every provider NewEngine knows, cloud ones first in their order, then the local ones, with
// whether each is ready: its key in env, Google credentials (googleCredentials: a credentials
// file or a token source is at hand), or its local packages installed.
std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials);

// The Google engine; the errors of ClientOptions come back unchanged. Sends nothing.
Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view languageCode,
                                                std::string_view googleCredentialsFile);

}  // namespace vx::stt
