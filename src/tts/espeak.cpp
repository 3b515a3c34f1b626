// The local provider "espeak-ng": the espeak-ng program (GPL, so run, never linked) with the text
// on its standard input and a WAV file on its standard output, one child per call.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <utility>

#include "common/format.h"
#include "common/text.h"
#include "platform/process.h"
#include "tts/internal.h"
#include "tts/tts.h"

namespace vx::tts {
namespace {

std::string_view primarySubtag(std::string_view code) { return code.substr(0, code.find('-')); }

// Lower case, "_" as "-": "pt_BR" and "pt-BR" name the same language.
std::string normalizeLanguage(std::string_view code) {
  std::string out = ToLowerASCII(code);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "exit status 1", "signal 9": how a program ended, for an error text.
std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

// Runs the program to its end; a run that did not exit with 0 is an error naming how it ended
// and the first line of what it said.
Result<std::string> runEspeak(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                              std::chrono::milliseconds timeout) {
  auto r = platform::RunProgram(program, args, input, timeout);
  if (!r) return FailWrap(kEspeakProvider, std::move(r.error()));
  if (!WIFEXITED(r->status) || WEXITSTATUS(r->status) != 0) {
    std::string msg = std::string(kEspeakProvider) + ": " + describeEnd(r->status);
    const std::string_view said = TrimSpace(std::string_view(r->err).substr(0, r->err.find('\n')));
    if (!said.empty()) msg.append(": ").append(said);
    return Fail(std::move(msg));
  }
  return std::move(r->out);
}

class EspeakEngine final : public Engine {
 public:
  EspeakEngine(EspeakOptions opts, std::string voice) : opts_(std::move(opts)), voice_(std::move(voice)) {}

  Result<Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    if (TrimSpace(text).empty()) return Speech{{}, kEspeakSampleRate};
    std::string name(voice);
    if (name.empty()) {
      const std::string g = ToLowerASCII(gender);
      name = voice_ + (g == "male" ? "+m3" : g == "female" ? "+f3" : "");
    }
    // The text goes on standard input (never read as options), in UTF-8, with markup off so that
    // "<" is spoken like any other character.
    auto wav = runEspeak(opts_.program, {"--stdout", "--stdin", "-b", "1", "-v", name}, text, opts_.timeout);
    if (!wav) return Fail(std::move(wav.error()));
    audio::DecodedWAV decoded = audio::DecodeMonoWAV(*wav);
    if (decoded.sampleRate <= 0 || decoded.sampleRate > 384000) {
      return Fail(fmt::format("{}: unsupported sample rate {}", kEspeakProvider, decoded.sampleRate));
    }
    return Speech{std::move(decoded.pcm), static_cast<int>(decoded.sampleRate)};
  }

  Status Warmup() override {
    auto r = Synthesize("hello", "", "");
    if (!r) return Fail(std::move(r.error()));
    return {};
  }

 private:
  const EspeakOptions opts_;
  const std::string voice_;  // the -v name of the engine's language
};

}  // namespace

void EspeakVoices::offer(const std::string& language, const std::string& voice, int priority) {
  auto it = byLanguage_.find(language);
  if (it == byLanguage_.end() || priority < it->second.priority) byLanguage_[language] = {voice, priority};
}

EspeakVoices EspeakVoices::Parse(std::string_view listing) {
  EspeakVoices v;
  std::istringstream in{std::string(listing)};
  std::string line;
  bool header = true;
  // First the voices themselves, then the languages they also speak, then bare primary subtags
  // ("chr" for "chr-us-qaaa-x-west"), each filling only what the ones before left open.
  constexpr int kAlsoSpoken = 1000;
  constexpr int kBySubtag = 2000;
  std::vector<std::pair<std::string, int>> voices;
  while (std::getline(in, line)) {
    if (header) {  // "Pty Language Age/Gender VoiceName File Other Languages"
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string pty, language, ageGender, name, file;
    if (!(fields >> pty >> language >> ageGender >> name >> file)) continue;
    int priority = 0;
    if (std::from_chars(pty.data(), pty.data() + pty.size(), priority).ec != std::errc()) continue;
    language = normalizeLanguage(language);
    v.offer(language, language, priority);
    voices.emplace_back(language, priority);
    // Other languages: "(zh-cmn 5)(zh 5)".
    std::string rest;
    std::getline(fields, rest);
    for (size_t open = rest.find('('); open != std::string::npos; open = rest.find('(', open + 1)) {
      const size_t close = rest.find(')', open);
      if (close == std::string::npos) break;
      std::istringstream other(rest.substr(open + 1, close - open - 1));
      std::string code;
      int p = 0;
      if (other >> code >> p) v.offer(normalizeLanguage(code), language, kAlsoSpoken + p);
    }
  }
  for (const auto& [language, priority] : voices) {
    v.offer(std::string(primarySubtag(language)), language, kBySubtag + priority);
  }
  // Mandarin with the latin letters read as pinyin; the plain "cmn" voice reads them as English
  // and is not offered for Chinese at all.
  for (const char* zh : {"zh", "cmn", "zh-cmn"}) v.byLanguage_.erase(zh);
  if (v.byLanguage_.contains(std::string(kEspeakChineseVoice))) {
    for (const char* zh : {"zh", "cmn", "zh-cmn"}) v.byLanguage_[zh] = {std::string(kEspeakChineseVoice), 0};
  }
  return v;
}

std::string EspeakVoices::For(std::string_view languageCode) const {
  const std::string code = normalizeLanguage(languageCode);
  if (code.empty()) return {};
  if (auto it = byLanguage_.find(code); it != byLanguage_.end()) return it->second.voice;
  if (auto it = byLanguage_.find(std::string(primarySubtag(code))); it != byLanguage_.end()) return it->second.voice;
  return {};
}

std::vector<std::string> EspeakVoices::Languages() const {
  std::vector<std::string> out;  // byLanguage_ is ordered, so this comes out sorted
  for (const auto& [language, voice] : byLanguage_) {
    if (language.size() == 2 && std::isalpha(static_cast<unsigned char>(language[0])) &&
        std::isalpha(static_cast<unsigned char>(language[1]))) {
      out.push_back(language);
    }
  }
  return out;
}

Result<EspeakVoices> listEspeakVoices(const EspeakOptions& opts) {
  auto listing = runEspeak(opts.program, {"--voices"}, "", opts.timeout);
  if (!listing) return Fail(std::move(listing.error()));
  return EspeakVoices::Parse(*listing);
}

Result<std::unique_ptr<Engine>> newEspeakEngine(std::string_view languageCode, EspeakOptions opts) {
  // The list is asked for every time: the program keeps the voice it had when asked for one it
  // does not know, so a language is only ever spoken with a voice known to exist.
  auto voices = listEspeakVoices(opts);
  if (!voices) return Fail(std::move(voices.error()));
  std::string voice = voices->For(languageCode);
  if (voice.empty()) return Fail(fmt::format("{} has no voice for {}", kEspeakProvider, Quote(languageCode)));
  return std::unique_ptr<Engine>(std::make_unique<EspeakEngine>(std::move(opts), std::move(voice)));
}

EngineProvider espeakProvider(const EspeakOptions& opts) {
  EngineProvider p{.name = std::string(kEspeakProvider), .local = true};
  auto voices = listEspeakVoices(opts);
  p.ready = voices.has_value();
  if (!p.ready) p.reason = std::string(kEspeakProvider) + " not installed";
  p.languages = voices ? voices->Languages() : std::vector<std::string>{};
  return p;
}

}  // namespace vx::tts
