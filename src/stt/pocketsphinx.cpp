// The local recogniser: libpocketsphinx with Debian's US English model, on this machine alone.
//
// A decoder holds the acoustic model, the dictionary and the language model (~100 MB, ~1 s to
// load) and decodes one utterance at a time; it is not thread-safe. The engine keeps a small
// pool: a call takes a free decoder (or makes one while fewer than kMaxDecoders exist, else
// waits for one), decodes its segment as one whole utterance and puts the decoder back.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "audio/samples.h"
#include "common/format.h"
#include "common/text.h"
#include "stt/internal.h"
#include "stt/stt.h"

namespace vx::stt {
namespace {

constexpr int kRate = 16000;
// Shorter segments hold no word: they give "" without touching a decoder.
constexpr size_t kMinSamples = kRate / 10;
// Each decoder costs ~100 MB; the pipeline calls from two threads, so four is room to spare.
constexpr size_t kMaxDecoders = 4;

constexpr const char* kModelFiles[] = {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"};

// pocketsphinx and sphinxbase log through one process-wide callback, and print their settings
// to one process-wide log file (standard error until told otherwise): both silenced, once.
void dropLog(void*, err_lvl_t, const char*, ...) {}

void silenceLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    err_set_logfp(nullptr);
    err_set_callback(dropLog, nullptr);
  });
}

struct DecoderFree {
  void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderFree>;

struct ConfigFree {
  void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};

// The first model file that is missing from dir, or "" when all are there.
std::string missingModelFile(const std::filesystem::path& dir) {
  for (const char* name : kModelFiles) {
    std::error_code ec;
    const auto p = dir / name;
    if (!std::filesystem::exists(p, ec)) return p.string();
  }
  return "";
}

Result<Decoder> newDecoder(const std::filesystem::path& dir, PocketSphinxSearch search) {
  silenceLibraryLog();
  const std::string hmm = (dir / "en-us").string();
  const std::string lm = (dir / "en-us.lm.bin").string();
  const std::string dict = (dir / "cmudict-en-us.dict").string();
  std::unique_ptr<cmd_ln_t, ConfigFree> config(
      cmd_ln_init(nullptr, ps_args(), 1, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                  "-samprate", "16000", "-fwdflat", search.fwdflat ? "yes" : "no", "-bestpath",
                  search.bestpath ? "yes" : "no", nullptr));
  if (!config) return Fail("pocketsphinx: invalid decoder settings");
  Decoder ps(ps_init(config.get()));  // keeps its own reference to the settings
  if (!ps) return Fail("pocketsphinx: cannot load the English model from " + Quote(dir.string()));
  return ps;
}

bool isFiller(std::string_view word) {
  if (word.empty()) return true;
  const char first = word.front(), last = word.back();
  return (first == '<' && last == '>') || (first == '[' && last == ']') ||
         (word.size() >= 4 && word.starts_with("++") && word.ends_with("++"));
}

// The recogniser's own spelling of a word is lower case: "i" and its contractions are always
// written with a capital.
bool isPronounI(std::string_view word) {
  return word == "i" || word == "i'm" || word == "i'll" || word == "i've" || word == "i'd";
}

class PocketSphinxEngine final : public Engine {
 public:
  PocketSphinxEngine(std::filesystem::path modelDir, PocketSphinxSearch search)
      : modelDir_(std::move(modelDir)), search_(search) {}

  Status Warmup() override {
    auto d = take();
    if (!d) return Fail(d.error());
    give(std::move(*d));
    return {};
  }

  Result<std::string> Transcribe(std::span<const int16_t> samples, int sampleRate) override {
    if (sampleRate <= 0) return Fail(fmt::format("pocketsphinx: invalid sample rate {}", sampleRate));
    audio::Samples resampled;
    if (sampleRate != kRate) {
      resampled = audio::ResampleLinear(audio::Samples(samples.begin(), samples.end()), sampleRate, kRate);
      samples = resampled;
    }
    if (samples.size() < kMinSamples) return std::string();

    auto d = take();
    if (!d) return Fail(d.error());
    Decoder ps = std::move(*d);
    if (ps_start_utt(ps.get()) < 0) {
      ps.reset();
      dropped();
      return Fail("pocketsphinx: cannot start an utterance");
    }
    const int searched = ps_process_raw(ps.get(), samples.data(), samples.size(), 0, 1);
    const int ended = ps_end_utt(ps.get());
    if (searched < 0 || ended < 0) {
      // A decoder that failed mid-utterance is not trusted again.
      ps.reset();
      dropped();
      return Fail("pocketsphinx: decoding failed");
    }
    const char* hyp = ps_get_hyp(ps.get(), nullptr);
    std::string text = tidyHypothesis(hyp ? hyp : "");
    give(std::move(ps));
    return text;
  }

  size_t decoders() {
    std::lock_guard lock(mu_);
    return made_;
  }

 private:
  Result<Decoder> take() {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !free_.empty() || made_ < kMaxDecoders; });
      if (!free_.empty()) {
        Decoder d = std::move(free_.back());
        free_.pop_back();
        return d;
      }
      ++made_;  // counted before loading, so that concurrent callers respect the limit
    }
    auto d = newDecoder(modelDir_, search_);
    if (!d) dropped();
    return d;
  }

  void give(Decoder d) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(d));
    }
    cv_.notify_one();
  }

  // A decoder counted in made_ is gone (failed to load or freed after a failure).
  void dropped() {
    {
      std::lock_guard lock(mu_);
      --made_;
    }
    cv_.notify_one();
  }

  const std::filesystem::path modelDir_;
  const PocketSphinxSearch search_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Decoder> free_;  // guarded by mu_
  size_t made_ = 0;            // decoders alive (free or in use); guarded by mu_
};

}  // namespace

bool isEnglish(std::string_view languageCode) {
  const std::string code = ToLowerASCII(languageCode);
  return code == "en" || code.starts_with("en-");
}

std::string tidyHypothesis(std::string_view hyp) {
  std::string out;
  size_t i = 0;
  while (i < hyp.size()) {
    while (i < hyp.size() && std::isspace(static_cast<unsigned char>(hyp[i]))) ++i;
    size_t j = i;
    while (j < hyp.size() && !std::isspace(static_cast<unsigned char>(hyp[j]))) ++j;
    std::string_view word = hyp.substr(i, j - i);
    i = j;
    // An alternative pronunciation's mark: "read(2)" is "read".
    if (word.size() > 3 && word.back() == ')') {
      const size_t open = word.rfind('(');
      const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
      if (open != std::string_view::npos && open > 0 && open + 2 < word.size() &&
          std::all_of(word.begin() + open + 1, word.end() - 1, isDigit)) {
        word = word.substr(0, open);
      }
    }
    if (isFiller(word)) continue;
    if (!out.empty()) out += ' ';
    const size_t at = out.size();
    out += word;
    if (isPronounI(word)) out[at] = 'I';
  }
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

Result<std::unique_ptr<Engine>> newPocketSphinxEngine(std::string_view languageCode,
                                                      const std::filesystem::path& modelDir,
                                                      PocketSphinxSearch search) {
  if (!isEnglish(languageCode)) {
    return Fail("pocketsphinx recognises English only (en, en-US, en-GB, ...); the session's input language is " +
                Quote(languageCode));
  }
  if (const std::string missing = missingModelFile(modelDir); !missing.empty()) {
    return Fail("pocketsphinx English model not installed (pocketsphinx-en-us): " + Quote(missing) + " is missing");
  }
  return std::make_unique<PocketSphinxEngine>(modelDir, search);
}

size_t pocketSphinxDecoders(Engine& engine) {
  auto* ps = dynamic_cast<PocketSphinxEngine*>(&engine);
  return ps ? ps->decoders() : 0;
}

EngineProvider pocketSphinxProvider(const std::filesystem::path& modelDir) {
  const bool ready = missingModelFile(modelDir).empty();
  return {.name = "pocketsphinx",
          .ready = ready,
          .reason = ready ? "" : "pocketsphinx English model not installed (pocketsphinx-en-us)",
          .local = true,
          .languages = std::vector<std::string>{"en"}};
}

}  // namespace vx::stt
