// Translation of one recognised segment into one output language.
// Providers: Google Cloud Translation, basic edition ("" or "google"), an OpenAI chat model
// ("openai") and Spitch ("spitch"), all outside services; and Apertium ("apertium") on this
// machine, for the language pairs installed here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "common/engines.h"
#include "common/env.h"
#include "common/error.h"
#include "googleauth/client_options.h"

namespace vx::translation {

// Both calls may run on several threads at once. The cloud engines hold no mutable state after
// creation; the local one guards its pipelines itself.
class Engine {
 public:
  virtual ~Engine() = default;
  // source and target are language codes such as "en", "fr", "yo".
  virtual Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) = 0;
  // Translates "hello" from "en" to "fr" once, when a session starts; only the error counts.
  virtual Status Warmup() = 0;
  // Cuts the calls in flight short (they fail with "context canceled") and fails every later
  // one: the session that owns the engine has ended. Safe from any thread; engines whose calls
  // cannot be cut short ignore it.
  virtual void Cancel() {}
};

// The languages an engine is made for, as the user chose them ("en-US", "yo-NG"). Empty
// fields: not known (a cloud provider does not need them).
struct SessionLanguages {
  std::string_view source;
  std::string_view target;
};

// Builds the engine of `provider` (compared exactly). tokenSource is the session's Google token
// source (may be null); googleCredentialsFile is a service-account file path or empty; env is
// where the service keys are read. Unknown provider: "unknown translation provider %q". A local
// provider refuses a pair it cannot translate here, naming the requested language and the
// pairs it supports.
Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view googleCredentialsFile,
                                          SessionLanguages languages = {}, const EnvLookup& env = GetEnv);

// Every provider NewEngine knows, cloud ones first in their order, then the local ones, with
// whether each is ready (see stt::Providers).
std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials);

// The Google engine; the errors of ClientOptions come back unchanged. Sends nothing.
Result<std::unique_ptr<Engine>> NewGoogleEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                                std::string_view googleCredentialsFile);

// A BCP 47 language tag, parsed and canonicalised (deprecated and legacy subtags replaced by
// their preferred forms: "iw" → "he", "EN-us" → "en-US"). Empty or ill-formed input is an error.
Result<std::string> ParseLanguageTag(std::string_view tag);

// The language of a code without its region, lower-cased: the part before the first "-", or
// the whole code when it has none ("en-US" → "en", "FR" → "fr", "" → ""). What a session
// hands the engines as source and target language.
std::string regionlessLang(std::string_view code);

}  // namespace vx::translation
