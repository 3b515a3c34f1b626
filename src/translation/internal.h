// Shared by the engines of this module and their tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"
#include "translation/translation.h"

namespace vx::translation {

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleTranslateURL = "https://translation.googleapis.com";
inline constexpr std::string_view kOpenAIURL = "https://api.openai.com";

// The base of the engines that call their service over HTTP. The client is kept for the
// engine's life (its connections are reused); every request carries the engine's life, which
// Cancel ends: the requests in flight fail with "context canceled" and so does every later one.
class HttpEngine : public Engine {
 public:
  void Cancel() override { life_.second(); }

 protected:
  // POST of a JSON body with the given Authorization value, 30 s overall, redirects followed.
  Result<net::HttpResponse> postJSON(const std::string& url, std::string body, std::string authorization);

 private:
  const std::pair<Context, CancelFunc> life_ = WithCancel(Context::Background());
  net::HttpClient client_;
};

std::unique_ptr<Engine> newOpenAIEngine(std::string apiKey);
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey);

// The local provider "apertium": one kept-open pipeline of the pair's programs per pair used.

// Where the installed pairs' mode files are, and how long one Translate may take (waiting for
// another call on the same pair, starting the pipeline and the answer together).
struct ApertiumOptions {
  std::filesystem::path modesDir = "/usr/share/apertium/modes";
  std::chrono::milliseconds callTimeout{10'000};
};

// Why the provider is not ready, with the package to install.
inline constexpr std::string_view kApertiumNotInstalled = "no Apertium language pairs installed (apertium-eng-spa)";

// One installed translation direction: languages as ISO 639-1 codes where one exists ("en",
// "es"), and the mode file's name without ".mode" ("eng-spa", "en-gl").
struct ApertiumPair {
  std::string source, target, mode;
  std::string Name() const;  // "en-es"
};

// The plain "<source>-<target>.mode" files of the folder (variants such as "eng-cat_valencia"
// left out), sorted by Name(); one mode per name.
std::vector<ApertiumPair> apertiumPairs(const std::filesystem::path& modesDir);
// A language as the pairs name it: without region, lower case, ISO 639-3 names of the known
// languages turned into ISO 639-1 ("en-US" → "en", "SPA" → "es", "yo-NG" → "yo").
std::string apertiumLanguage(std::string_view code);
const ApertiumPair* findPair(const std::vector<ApertiumPair>& pairs, std::string_view source, std::string_view target);

// Text into Apertium's stream format: the format's reserved characters escaped, line breaks
// and other control characters turned into spaces.
std::string apertiumEscape(std::string_view text);
// A pipeline's answer back into text: escapes undone, blank blocks opened, and the marks
// Apertium puts before unknown or ungeneratable words ("*", "#", "@") removed. `original` is
// the text that was sent: a "*" or "#" it holds itself is never taken for a mark.
std::string apertiumUnescape(std::string_view raw, std::string_view original);
// The stages of a mode's shell pipeline ("a -z 'x y' | b $1"), each as argv, with $1 and $2
// replaced. Anything beyond words, quotes, "|" and those two variables is refused.
Result<std::vector<std::vector<std::string>>> parseModeCommand(std::string_view script, std::string_view arg1,
                                                               std::string_view arg2);

// The engine for the session's languages; when both are known and no installed pair joins
// them, the error names them as given and lists the installed pairs.
Result<std::unique_ptr<Engine>> newApertiumEngine(SessionLanguages languages, ApertiumOptions options = {});
// Its /api/engines entry: ready when the Apertium programs are on env's PATH and at least one
// pair is installed.
EngineProvider apertiumProvider(const EnvLookup& env, const std::filesystem::path& modesDir = ApertiumOptions{}.modesDir);

}  // namespace vx::translation
