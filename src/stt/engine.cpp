/*
 * Chooses a speech-to-text engine by provider name and lists the providers, each with whether it
 * can be used now; it also maps session language codes to the codes the Spitch engine takes.
 */
#include <cstdlib>

#include "common/format.h"
#include "stt/internal.h"
#include "stt/stt.h"

namespace vx::stt {

// The transparent comparator lets find take a string_view without building a std::string.
const std::map<std::string, std::string, std::less<>> spitchLangMap = {
    {"ha-NG", "ha"}, {"ha", "ha"},   {"ig-NG", "ig"}, {"ig", "ig"},         {"yo-NG", "yo"},
    {"yo", "yo"},    {"am-ET", "am"}, {"am", "am"},   {"en-US", "en"},      {"en-GB", "en"},
    {"en", "en"},    {"pcm-NG", "pcm"}, {"pcm", "pcm"},
};

std::string_view spitchLanguage(std::string_view code) {
  auto it = spitchLangMap.find(code);
  // Unknown codes fall back to English: "en-AU" and the lower-case "ha-ng" both give "en".
  return it == spitchLangMap.end() ? std::string_view("en") : std::string_view(it->second);
}

Result<std::unique_ptr<Engine>> NewEngine(const std::shared_ptr<googleauth::OAuthTokenSource>& tokenSource,
                                          std::string_view provider, std::string_view languageCode,
                                          std::string_view googleCredentialsFile, const EnvLookup& env) {
  // An empty provider name means Google.
  if (provider.empty() || provider == "google") {
    return NewGoogleEngine(tokenSource, languageCode, googleCredentialsFile);
  }
  if (provider == "spitch") {
    return newSpitchEngine(env("SPITCH_API_KEY"), std::string(languageCode));
  }
  if (provider == "pocketsphinx") return newPocketSphinxEngine(languageCode);
  // Names are matched exactly, so "Google" lands here.
  return Fail("unknown stt provider " + Quote(provider));
}

std::vector<EngineProvider> Providers(const EnvLookup& env, bool googleCredentials) {
  std::vector<EngineProvider> out;
  out.push_back({.name = "google", .ready = googleCredentials, .reason = googleCredentials ? "" : "no Google credentials"});
  const bool spitch = !env("SPITCH_API_KEY").empty();
  out.push_back({.name = "spitch", .ready = spitch, .reason = spitch ? "" : "no Spitch API key",
                 .languages = std::vector<std::string>{"en", "ha", "ig", "yo", "am", "pcm"}});
  // The local recogniser goes last; its tests rely on it being the last entry.
  out.push_back(pocketSphinxProvider());
  return out;
}

}  // namespace vx::stt
