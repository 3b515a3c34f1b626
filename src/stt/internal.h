// Shared by the engines of this module and their tests.
#pragma once

#include "common/engines.h"
#include "common/env.h"
#include "common/error.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vx::stt {

// Input language code → Spitch language code; exact, case-sensitive matching.
extern const std::map<std::string, std::string, std::less<>> spitchLangMap;
// The entry for code, or "en" when the code is not in the table.
std::string_view spitchLanguage(std::string_view code);

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleSpeechURL = "https://speech.googleapis.com";

class Engine;
// SPITCH_API_URL is read here; the key is the caller's.
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode);

// The local recogniser ("pocketsphinx"): Debian's US English model in this folder.
inline constexpr std::string_view kPocketSphinxModelDir = "/usr/share/pocketsphinx/model/en-us";
// "en" or "en-*", in any case.
bool isEnglish(std::string_view languageCode);
// Search passes of the recogniser. The defaults are the tuned ones: the lattice's best path
// lowers the word error rate for next to no CPU, the flat-lexicon pass costs about 30 % more
// CPU (and latency) for little more; offline_stt_bench compares the four combinations.
struct PocketSphinxSearch {
  bool fwdflat = false;  // a second pass over a flat lexicon
  bool bestpath = true;  // best-path rescoring of the word lattice
};
// Fails for a language other than English (naming it and what is supported) and when a model
// file is missing; loads nothing (the decoders are made by Warmup and on first use).
Result<std::unique_ptr<Engine>> newPocketSphinxEngine(std::string_view languageCode,
                                                      const std::filesystem::path& modelDir = kPocketSphinxModelDir,
                                                      PocketSphinxSearch search = {});
// Decoders a pocketsphinx engine holds (free or in use); 0 for any other engine.
size_t pocketSphinxDecoders(Engine& engine);
// The provider entry: ready when the model files are in modelDir.
EngineProvider pocketSphinxProvider(const std::filesystem::path& modelDir = kPocketSphinxModelDir);
// A recognition result made readable: fillers and pronunciation marks dropped, words separated
// by one blank, "i" as "I", the first letter capitalised.
std::string tidyHypothesis(std::string_view hyp);

}  // namespace vx::stt
