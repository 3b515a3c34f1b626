// The local recogniser against the real pocketsphinx model, with speech made by flite.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "stt/internal.h"
#include "stt/stt.h"
#include "tests/support/flite_speech.h"

namespace vx::stt {
namespace {

// Only checks that the model files exist, as pocketSphinxProvider does.
bool modelInstalled() { return pocketSphinxProvider().ready; }

// Each macro is a bare if, so GTEST_SKIP returns from the test body and the message is streamed
// onto it.
#define SKIP_WITHOUT_MODEL()                                                                      \
  if (!modelInstalled()) GTEST_SKIP() << "pocketsphinx-en-us is not installed (" << kPocketSphinxModelDir << ")"
#define SKIP_WITHOUT_FLITE() \
  if (!testing::FliteAvailable()) GTEST_SKIP() << "flite with the slt voice is not installed"

// The share of the expected words (counted with repeats) that the hypothesis holds.
double wordOverlap(std::string_view expected, std::string_view hypothesis) {
  // Counts the hypothesis's words as a multiset so each heard word matches at most one expected
  // word: expected "the cat the dog" against "the dog" finds "the" and "dog", 2 of 4, 0.5. An
  // empty expectation scores 1.0.
  std::map<std::string, int> have;
  for (auto& w : testing::SpokenWords(hypothesis)) ++have[w];
  const auto want = testing::SpokenWords(expected);
  int found = 0;
  for (const auto& w : want) {
    if (have[w] > 0) {
      --have[w];
      ++found;
    }
  }
  return want.empty() ? 1.0 : static_cast<double>(found) / want.size();
}

std::unique_ptr<Engine> newEngine(std::string_view language = "en-US") {
  // No token source or credentials file: the pocketsphinx branch uses neither. A failure is
  // recorded as a non-fatal expectation and nullptr returned, so callers follow with ASSERT_TRUE.
  auto e = NewEngine(nullptr, "pocketsphinx", language, "");
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return e ? std::move(*e) : nullptr;
}

TEST(PocketSphinx, RecognisesFliteSpeechAtAnyRate) {
  SKIP_WITHOUT_MODEL();
  SKIP_WITHOUT_FLITE();
  struct Case {
    const char* text;
    int rate;  // the rate the segment arrives at
  };
  // 16000 skips resampling; 22050 and 48000 go through the linear resampler to 16000 first.
  const Case cases[] = {
      {"Good morning, everyone, and welcome to the meeting.", 16000},
      {"The weather will be sunny tomorrow afternoon.", 16000},
      {"Please open the door and turn on the light.", 16000},
      {"We need three more chairs for the children.", 22050},
      {"I would like a cup of coffee with milk.", 48000},
  };
  auto engine = newEngine();
  ASSERT_TRUE(engine);
  // Warmup makes the first decoder, which the closing check counts.
  ASSERT_TRUE(engine->Warmup().has_value());
  for (const Case& c : cases) {
    const auto speech = testing::FliteSpeech(c.text, c.rate);
    ASSERT_FALSE(speech.empty()) << c.text;
    auto text = engine->Transcribe(speech, c.rate);
    ASSERT_TRUE(text.has_value()) << c.text << ": " << text.error().message();
    // Three quarters of the words is the bar, which allows a few misheard words.
    EXPECT_GE(wordOverlap(c.text, *text), 0.75)
        << "said: " << c.text << "\nheard: " << *text << "\nat " << c.rate << " Hz";
    ASSERT_FALSE(text->empty());
    // The capital comes from tidyHypothesis, which the engine applies to every result.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text->front()))) << *text;
  }
  // One caller at a time: the decoder made by Warmup serves every call.
  EXPECT_EQ(pocketSphinxDecoders(*engine), 1u);
}

TEST(PocketSphinx, ConcurrentCallersEachGetTheirOwnText) {
  SKIP_WITHOUT_MODEL();
  SKIP_WITHOUT_FLITE();
  const std::vector<std::string> sentences = {
      "The train to London leaves at nine o'clock.",
      "My sister works in a large hospital.",
      "Can you tell me where the station is?",
  };
  std::vector<audio::Samples> speech;
  for (const auto& s : sentences) {
    speech.push_back(testing::FliteSpeech(s));
    ASSERT_FALSE(speech.back().empty()) << s;
  }
  auto engine = newEngine();
  ASSERT_TRUE(engine);
  constexpr int kRounds = 3;
  // Each thread writes only its own slot of heard and errors, so no lock is needed.
  std::vector<std::vector<std::string>> heard(sentences.size());
  std::vector<std::string> errors(sentences.size());
  {
    // The jthreads join when this block ends, before the results below are read.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < sentences.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          auto text = engine->Transcribe(speech[t], 16000);
          if (!text) {
            errors[t] = text.error().message();
            return;
          }
          heard[t].push_back(*text);
        }
      });
    }
  }
  for (size_t t = 0; t < sentences.size(); ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    ASSERT_EQ(heard[t].size(), static_cast<size_t>(kRounds)) << "thread " << t;
    for (const auto& text : heard[t]) {
      EXPECT_GE(wordOverlap(sentences[t], text), 0.75) << "said: " << sentences[t] << "\nheard: " << text;
    }
  }
  // Three threads each hold at most one decoder, under the pool limit of four, so between one and
  // three get made depending on how the calls overlap.
  const size_t decoders = pocketSphinxDecoders(*engine);
  EXPECT_GE(decoders, 1u);
  EXPECT_LE(decoders, sentences.size());
}

TEST(PocketSphinx, QuietOrTooShortSegmentsGiveNoText) {
  SKIP_WITHOUT_MODEL();
  auto engine = newEngine();
  ASSERT_TRUE(engine);
  struct Case {
    const char* name;
    audio::Samples samples;
    int rate;
  };
  // All are shorter than 1600 samples once at 16 kHz: 2400 samples at 48 kHz resample to about
  // 800, so each returns "" before a decoder is taken.
  const Case cases[] = {
      {"empty", {}, 16000},
      {"one sample", {1200}, 16000},
      {"50 ms", audio::Samples(800, 3000), 16000},
      {"50 ms at 48 kHz", audio::Samples(2400, 3000), 48000},
  };
  for (const Case& c : cases) {
    auto text = engine->Transcribe(c.samples, c.rate);
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().message();
    EXPECT_EQ(*text, "") << c.name;
  }
  // None of them needed the model.
  EXPECT_EQ(pocketSphinxDecoders(*engine), 0u);

  // One second of silence is long enough to reach a decoder and still gives no words.
  auto silence = engine->Transcribe(audio::Samples(16000, 0), 16000);
  ASSERT_TRUE(silence.has_value()) << silence.error().message();
  EXPECT_EQ(*silence, "");

  // A rate of 0 is refused before any resampling.
  auto bad = engine->Transcribe(audio::Samples(16000, 0), 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("sample rate"), std::string::npos) << bad.error().message();
}

TEST(PocketSphinx, AcceptsEnglishOnly) {
  SKIP_WITHOUT_MODEL();
  // Case does not matter, and any region after "en-" is accepted.
  for (const char* lang : {"en", "EN", "en-US", "en-GB", "en-au", "En-In"}) {
    auto e = NewEngine(nullptr, "pocketsphinx", lang, "");
    EXPECT_TRUE(e.has_value()) << lang << ": " << (e ? "" : e.error().message());
  }
  // "eng", "enx" and "es-EN" fail: only "en" alone or followed by a hyphen counts.
  for (const char* lang : {"fr-FR", "yo-NG", "de", "eng", "english", "e", "", "enx", "es-EN"}) {
    auto e = NewEngine(nullptr, "pocketsphinx", lang, "");
    ASSERT_FALSE(e.has_value()) << lang;
    EXPECT_EQ(e.error().message(), std::string("pocketsphinx recognises English only (en, en-US, en-GB, ...); "
                                               "the session's input language is \"") +
                                       lang + "\"");
  }
}

class PocketSphinxModelFolder : public ::testing::Test {
 protected:
  // Builds a folder holding the three model names, the acoustic model as an empty directory and
  // the other two as one-byte files: enough for the presence check, not for loading. The process
  // id keeps concurrent runs apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vx-ps-model-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "en-us");
    std::ofstream(dir_ / "en-us.lm.bin") << "x";
    std::ofstream(dir_ / "cmudict-en-us.dict") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PocketSphinxModelFolder, NotReadyWhenAModelFileIsMissing) {
  // All three present: ready (only presence is checked here).
  EXPECT_TRUE(pocketSphinxProvider(dir_).ready);

  // Each file is moved aside and back, so exactly one is missing per round; the error names that
  // file's full path.
  for (const char* missing : {"en-us", "en-us.lm.bin", "cmudict-en-us.dict"}) {
    const auto moved = dir_ / (std::string(missing) + ".away");
    std::filesystem::rename(dir_ / missing, moved);
    const EngineProvider p = pocketSphinxProvider(dir_);
    EXPECT_EQ(p.name, "pocketsphinx");
    EXPECT_FALSE(p.ready) << missing;
    EXPECT_EQ(p.reason, "pocketsphinx English model not installed (pocketsphinx-en-us)") << missing;
    auto e = newPocketSphinxEngine("en-US", dir_);
    ASSERT_FALSE(e.has_value()) << missing;
    EXPECT_NE(e.error().message().find((dir_ / missing).string()), std::string::npos) << e.error().message();
    std::filesystem::rename(moved, dir_ / missing);
  }

  // A folder that does not exist is not ready but is still listed as local.
  const EngineProvider gone = pocketSphinxProvider(dir_ / "nowhere");
  EXPECT_FALSE(gone.ready);
  EXPECT_TRUE(gone.local);
}

TEST_F(PocketSphinxModelFolder, AnUnreadableModelFailsEveryCallWithoutUsingUpThePool) {
  auto e = newPocketSphinxEngine("en", dir_);
  ASSERT_TRUE(e.has_value()) << e.error().message();
  Engine& engine = **e;
  // More failures than the pool has places: a failed load must give its place back.
  for (int i = 0; i < 6; ++i) {
    auto w = engine.Warmup();
    ASSERT_FALSE(w.has_value());
    EXPECT_NE(w.error().message().find("pocketsphinx: cannot load the English model"), std::string::npos)
        << w.error().message();
    // 16000 samples pass the length check, so Transcribe tries the same load and fails with the
    // same message.
    auto t = engine.Transcribe(audio::Samples(16000, 100), 16000);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), w.error().message());
  }
  // Every failed load was uncounted again, so no decoder is left.
  EXPECT_EQ(pocketSphinxDecoders(engine), 0u);
}

TEST(PocketSphinx, ListedAfterTheCloudProviders) {
  // An environment with no variables and no Google credentials; only the last entry's fields
  // matter here.
  const auto providers = Providers([](std::string_view) { return std::string(); }, false);
  ASSERT_FALSE(providers.empty());
  const EngineProvider& last = providers.back();
  EXPECT_EQ(last.name, "pocketsphinx");
  EXPECT_TRUE(last.local);
  EXPECT_EQ(last.ready, modelInstalled());
  ASSERT_TRUE(last.languages.has_value());
  EXPECT_EQ(*last.languages, std::vector<std::string>{"en"});
  // Every other provider is a cloud one.
  for (size_t i = 0; i + 1 < providers.size(); ++i) EXPECT_FALSE(providers[i].local) << providers[i].name;
}

TEST(PocketSphinx, TidiesTheHypothesis) {
  struct Case {
    const char* raw;
    const char* tidy;
  };
  // "(2)" is too short to be a mark, "ok()" has no digit inside, "done(x)" a letter, and "ios" is
  // not the pronoun, so all four stay; "time(10)" loses its mark.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"hello world", "Hello world"},
      {"  hello   world  ", "Hello world"},
      {"i think i'm late and i'll run", "I think I'm late and I'll run"},
      {"<s> good <sil> morning </s>", "Good morning"},
      {"[noise] read(2) it ++breath++", "Read it"},
      {"(2)", "(2)"},
      {"ok() done(x)", "Ok() done(x)"},
      {"it is ios", "It is ios"},
      {"time(10) is up", "Time is up"},
  };
  for (const Case& c : cases) EXPECT_EQ(tidyHypothesis(c.raw), c.tidy) << "raw: \"" << c.raw << "\"";
}

}  // namespace
}  // namespace vx::stt
