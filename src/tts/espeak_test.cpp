// The local provider "espeak-ng": voice choice from the program's voice list, synthesis with the
// real program, and a stand-in program for the ways a child can go wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "audio/samples.h"
#include "gender/gender.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tts/internal.h"
#include "tts/tts.h"

namespace vx::tts {
namespace {

using namespace std::chrono_literals;
using vx::testing::TempDir;

// An excerpt of what espeak-ng 1.51 lists, including the lines that make the choice tricky:
// languages spoken by several voices at different priorities, region-only voices, two Chinese
// voices of which only the pinyin one reads Mandarin properly.
constexpr std::string_view kListing =
    "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
    " 5  ca              --/M      Catalan            roa/ca               \n"
    " 5  chr-US-Qaaa-x-west --/M   Cherokee_          iro/chr              \n"
    " 5  cmn             --/M      Chinese_(Mandarin,_latin_as_English) sit/cmn              (zh-cmn 5)(zh 5)\n"
    " 5  cmn-latn-pinyin --/M      Chinese_(Mandarin,_latin_as_Pinyin) sit/cmn-Latn-pinyin  (zh-cmn 5)(zh 5)\n"
    " 5  en-029          --/M      English_(Caribbean) gmw/en-029           (en 10)\n"
    " 2  en-gb           --/M      English_(Great_Britain) gmw/en               (en 2)\n"
    " 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
    " 5  es              --/M      Spanish_(Spain)    roa/es               \n"
    " 5  es-419          --/M      Spanish_(Latin_America) roa/es-419           (es-mx 6)(es 6)\n"
    " 5  fr-be           --/M      French_(Belgium)   roa/fr-BE            (fr 8)\n"
    " 5  fr-fr           --/M      French_(France)    roa/fr               (fr 5)\n"
    " 5  pt              --/M      Portuguese_(Portugal) roa/pt               (pt-pt 5)\n"
    " 5  pt-br           --/M      Portuguese_(Brazil) roa/pt-BR            (pt 6)\n"
    " 5  yue             --/M      Chinese_(Cantonese) sit/yue              (zh-yue 5)(zh 8)\n";

// Parse gives each language key the voice with the lowest priority. A voice's own language counts
// at its own priority, languages in parentheses at 1000 plus theirs, and bare subtags at 2000
// plus. For tries the normalized code first, then its primary subtag. So "es-MX" finds es-419
// through "(es-mx 6)", while "es-ES" has no key and falls back to "es", where the voice es at 5
// beats es-419's 1006.
TEST(EspeakVoices, ChoosesTheVoiceForALanguageCode) {
  const EspeakVoices v = EspeakVoices::Parse(kListing);
  const struct {
    std::string_view code;
    std::string_view voice;
  } cases[] = {
      {"es-ES", "es"},            // region dropped when no voice speaks it
      {"es", "es"},               // the voice of the language itself beats one that also speaks it
      {"es-MX", "es-419"},        // a region another voice speaks
      {"en-US", "en-us"},         // a region with a voice of its own
      {"en-GB", "en-gb"},
      {"en", "en-gb"},            // the better of two priorities
      {"en-AU", "en-gb"},
      {"fr-FR", "fr-fr"},
      {"fr-CA", "fr-fr"},         // priority 5 beats fr-be's 8
      {"pt_BR", "pt-br"},         // underscores and case do not matter
      {"PT-pt", "pt"},
      {"zh-CN", "cmn-latn-pinyin"},
      {"zh", "cmn-latn-pinyin"},
      {"cmn", "cmn-latn-pinyin"},
      {"zh-yue", "yue"},
      {"chr", "chr-us-qaaa-x-west"},  // only a region voice: its language's subtag still finds it
      {"ca-ES", "ca"},
      {"yo-NG", ""},
      {"ha", ""},
      {"gl-ES", ""},
      {"", ""},
      {"-", ""},
  };
  // For "en", en-gb's "(en 2)" at 1002 beats en-us at 1003 and en-029 at 1010. The code "-" is not
  // empty, but neither it nor its empty subtag is a key, so it finds nothing.
  for (const auto& c : cases) EXPECT_EQ(v.For(c.code), c.voice) << c.code;
  // Languages keeps only two-letter alphabetic keys. So chr, cmn, yue and region keys such as
  // en-gb stay out, and zh is present only through the pinyin voice.
  EXPECT_EQ(v.Languages(), (std::vector<std::string>{"ca", "en", "es", "fr", "pt", "zh"}));
}

TEST(EspeakVoices, ChineseNeedsThePinyinVoice) {
  std::string listing(kListing);
  // Cuts exactly the pinyin voice's line, from its start up to the start of the en-029 line.
  listing.erase(listing.find(" 5  cmn-latn-pinyin"), listing.find(" 5  en-029") - listing.find(" 5  cmn-latn-pinyin"));
  const EspeakVoices v = EspeakVoices::Parse(listing);
  // Parse always erases the Chinese keys and refills them only when the pinyin voice is listed, so
  // the plain cmn voice is never chosen for them.
  for (std::string_view code : {"zh-CN", "zh", "cmn", "zh-cmn"}) EXPECT_EQ(v.For(code), "") << code;
  // Cantonese is unaffected because zh-yue is offered by the yue voice's own parenthesized list.
  EXPECT_EQ(v.For("zh-yue"), "yue");
  EXPECT_EQ(v.Languages(), (std::vector<std::string>{"ca", "en", "es", "fr", "pt"}));
  // An empty listing has not even a header line, so it yields no voices and no languages.
  EXPECT_EQ(EspeakVoices::Parse("").Languages(), std::vector<std::string>{});
}

// A rate of zero or less gives 0 seconds instead of a division by zero, which covers the empty
// Speech that Say returns on failure.
double Seconds(const Speech& s) { return s.sampleRate > 0 ? double(s.samples.size()) / s.sampleRate : 0; }

// Root mean square of the samples, or 0 for an empty buffer.
double Rms(const audio::Samples& pcm) {
  double sum = 0;
  for (int16_t v : pcm) sum += double(v) * v;
  return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

// The real program; every test here is skipped with one line when it is not installed.
class RealEspeak : public ::testing::Test {
 protected:
  void SetUp() override {
    // espeakProvider() runs the default program's voice listing, and a failure there skips every
    // test of the fixture.
    if (!espeakProvider().ready) GTEST_SKIP() << "espeak-ng not installed (apt-get install espeak-ng)";
  }

  // Uses EXPECT rather than ASSERT, so a failure yields nullptr and each caller asserts on that.
  // The token source is null because the espeak-ng branch of NewEngine does not take it.
  std::unique_ptr<Engine> Make(std::string_view language) {
    auto e = NewEngine(nullptr, "espeak-ng", language, "");
    EXPECT_TRUE(e.has_value()) << language << ": " << e.error().message();
    return e ? std::move(*e) : nullptr;
  }

  // Records a failure and returns an empty Speech, so one bad text does not stop the remaining
  // checks.
  Speech Say(Engine& e, std::string_view text, std::string_view gender = "") {
    auto s = e.Synthesize(text, "", gender);
    EXPECT_TRUE(s.has_value()) << text << ": " << s.error().message();
    return s ? std::move(*s) : Speech{};
  }
};

TEST_F(RealEspeak, SpeaksEveryLanguageItHasAVoiceFor) {
  const struct {
    std::string_view code;
    std::string_view text;
    bool required;  // every espeak-ng has these
  } cases[] = {
      {"en-US", "The weather is lovely today, let us go for a walk.", true},
      {"es-ES", "Hace muy buen tiempo hoy, vamos a dar un paseo.", true},
      {"fr-FR", "Il fait très beau aujourd'hui, allons nous promener.", true},
      {"de-DE", "Das Wetter ist heute schön, lass uns spazieren gehen.", true},
      {"zh-CN", "今天天气很好，我们去散步吧。", true},
      {"ca-ES", "Avui fa molt bon temps, anem a passejar.", false},
      {"gl-ES", "Hoxe fai moi bo tempo, imos dar un paseo.", false},
      {"ar-SA", "الطقس جميل اليوم، دعنا نذهب في نزهة.", false},
      {"hi-IN", "आज मौसम बहुत अच्छा है, चलो टहलने चलते हैं।", false},
      {"sw-KE", "Hali ya hewa ni nzuri leo, twende tukatembee.", false},
  };
  // The same default-options listing the engine relies on decides which languages this
  // installation can speak.
  auto voices = listEspeakVoices({});
  ASSERT_TRUE(voices) << voices.error().message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Without a voice, a required language fails the test. An optional one must still be refused
    // by NewEngine instead of being spoken with some other voice.
    if (voices->For(c.code).empty()) {
      EXPECT_FALSE(c.required);
      auto e = NewEngine(nullptr, "espeak-ng", c.code, "");
      EXPECT_FALSE(e.has_value());
      continue;
    }
    auto e = Make(c.code);
    ASSERT_NE(e, nullptr);
    const Speech s = Say(*e, c.text);
    // The rate is read from the WAV header of the real program's output.
    EXPECT_EQ(s.sampleRate, 22050);
    // A sentence of about ten words: seconds of speech, not a click and not the header read as
    // samples of a huge stream.
    EXPECT_GT(Seconds(s), 1.0);
    EXPECT_LT(Seconds(s), 12.0);
    // An RMS above 300 rules out near-silence.
    EXPECT_GT(Rms(s.samples), 300.0);
  }
}

TEST_F(RealEspeak, MaleAndFemaleVoicesDiffer) {
  auto e = Make("es-ES");
  ASSERT_NE(e, nullptr);
  const std::string text = "Buenos días a todos, gracias por venir esta mañana.";
  // Gender is lowercased, so "MALE" appends +m3 and "FEMALE" appends +f3 to the language's voice.
  // "UNKNOWN" matches neither and leaves the plain voice.
  const Speech male = Say(*e, text, "MALE");
  const Speech female = Say(*e, text, "FEMALE");
  const Speech neutral = Say(*e, text, "UNKNOWN");
  ASSERT_GT(Seconds(male), 1.0);
  ASSERT_GT(Seconds(female), 1.0);
  EXPECT_NE(male.samples, female.samples);
  EXPECT_NE(neutral.samples, female.samples);
  // The pitch tells them apart the way the segment's speaker was told apart.
  auto at16k = [](const Speech& s) { return audio::ResampleLinear(s.samples, s.sampleRate, 16000); };
  EXPECT_EQ(gender::DetectGenderFromAudio(at16k(male), 16000), "MALE");
  EXPECT_EQ(gender::DetectGenderFromAudio(at16k(female), 16000), "FEMALE");
}

TEST_F(RealEspeak, TextIsSpokenNeverReadAsOptionsOrMarkup) {
  auto e = Make("en-US");
  ASSERT_NE(e, nullptr);
  // Read as options these would print help, pick another voice or fail; read as markup the tags
  // would be skipped.
  for (std::string_view text : {"--help", "-v yo hello there", "--stdout -w /tmp/x.wav good morning"}) {
    const Speech s = Say(*e, text);
    EXPECT_GT(Seconds(s), 0.4) << text;
  }
  // The same two words are spoken with and without tags; spoken tags must add at least 0.3 s.
  const double plain = Seconds(Say(*e, "bold words"));
  const double tagged = Seconds(Say(*e, "<b>bold</b> words"));
  EXPECT_GT(plain, 0.4);
  EXPECT_GT(tagged, plain + 0.3) << "the tags are spoken too";
}

TEST_F(RealEspeak, EmptyTextIsNoSpeechAndWarmupSpeaks) {
  auto e = Make("en-US");
  ASSERT_NE(e, nullptr);
  // Empty and whitespace-only text both give a Speech with no samples, because TrimSpace stops the
  // call before the program runs.
  for (std::string_view text : {"", " \n\t"}) {
    auto s = e->Synthesize(text, "", "MALE");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s->samples.empty());
  }
  // Warmup synthesizes "hello" and discards the audio, so it succeeds whenever a real synthesis
  // does.
  EXPECT_TRUE(e->Warmup().has_value());
}

TEST_F(RealEspeak, UnsupportedLanguageFailsAtStart) {
  for (std::string_view code : {"yo-NG", "ha-NG", "ig-NG", "xx", ""}) {
    auto e = NewEngine(nullptr, "espeak-ng", code, "");
    ASSERT_FALSE(e.has_value()) << code;
    // Quote wraps the code in double quotes, so the empty code appears as two quote marks.
    EXPECT_EQ(e.error().message(), "espeak-ng has no voice for \"" + std::string(code) + "\"");
  }
}

// One engine is shared by three threads, and each call runs its own child, so every result must
// equal the serial result for the same text.
TEST_F(RealEspeak, ConcurrentCallsEachGetTheirOwnSpeech) {
  auto e = Make("en-US");
  ASSERT_NE(e, nullptr);
  const std::string texts[] = {"One small step.", "Two households, both alike in dignity, in fair Verona.",
                               "Three"};
  std::vector<audio::Samples> expected;
  // Reference output is made one call at a time, before any thread starts.
  for (const auto& t : texts) expected.push_back(Say(*e, t).samples);
  std::vector<std::future<int>> threads;
  for (int t = 0; t < 3; ++t) {
    // Thread t walks the texts starting at offset t, so at the same step the three threads ask for
    // three different texts.
    threads.push_back(std::async(std::launch::async, [&, t] {
      int wrong = 0;
      for (int i = 0; i < 5; ++i) {
        auto s = e->Synthesize(texts[(t + i) % 3], "", "");
        if (!s || s->samples != expected[(t + i) % 3]) ++wrong;
      }
      return wrong;
    }));
  }
  for (auto& f : threads) EXPECT_EQ(f.get(), 0);
  // No child process may remain once all calls have returned.
  EXPECT_TRUE(vx::testing::Children().empty());
}

TEST(EspeakProvider, ReadinessFollowsTheProgram) {
  // A program that cannot be run is reported as not ready, with the fixed reason and an empty
  // language list.
  const EngineProvider missing = espeakProvider({.program = "/nonexistent/espeak-ng"});
  EXPECT_EQ(missing.name, "espeak-ng");
  EXPECT_TRUE(missing.local);
  EXPECT_FALSE(missing.ready);
  EXPECT_EQ(missing.reason, "espeak-ng not installed");
  EXPECT_EQ(missing.languages, std::vector<std::string>{});

  // An environment where every variable is empty, and no Google credentials; espeak-ng is the last
  // provider that Providers appends.
  const auto all = Providers([](const std::string&) { return std::string(); }, false);
  ASSERT_FALSE(all.empty());
  const EngineProvider& p = all.back();
  EXPECT_EQ(p.name, "espeak-ng");
  EXPECT_TRUE(p.local);
  if (!p.ready) GTEST_SKIP() << "espeak-ng not installed (apt-get install espeak-ng)";
  EXPECT_EQ(p.reason, "");
  // languages is optional, and the ready local provider fills it.
  ASSERT_TRUE(p.languages.has_value());
  EXPECT_TRUE(std::is_sorted(p.languages->begin(), p.languages->end()));
  for (const char* code : {"en", "es", "fr", "de", "zh"}) {
    EXPECT_NE(std::find(p.languages->begin(), p.languages->end(), code), p.languages->end()) << code;
  }
  // These codes must not be among the offered languages.
  for (const char* code : {"yo", "ha", "ig", "cm"}) {
    EXPECT_EQ(std::find(p.languages->begin(), p.languages->end(), code), p.languages->end()) << code;
  }
}

// A stand-in for the program: lists one Spanish voice, records its arguments and input, and then
// behaves as the test says.
class FakeEspeak : public ::testing::Test {
 protected:
  // Writes a shell script. Given --voices, it prints a header and one Spanish voice and exits 0.
  // Otherwise it writes each argument on its own line to the args file, then runs the given
  // synthesis code.
  void Install(const std::string& synthesis) {
    vx::testing::WriteExecutable(program(), "#!/bin/sh\n"
                                            "if [ \"$1\" = --voices ]; then\n"
                                            "  echo 'Pty Language Age/Gender VoiceName File Other Languages'\n"
                                            "  echo ' 5  es  --/M  Spanish_(Spain)  roa/es'\n"
                                            "  exit 0\n"
                                            "fi\n"
                                            "printf '%s\\n' \"$@\" > '" + (dir.path() / "args").string() + "'\n" +
                                                synthesis + "\n");
  }
  std::string program() const { return (dir.path() / "espeak-ng").string(); }
  std::string Args() const { return vx::testing::ReadFile(dir.path() / "args"); }

  // Construction runs the script's --voices listing, so es-ES resolves through its subtag to the
  // es voice.
  std::unique_ptr<Engine> Make(std::chrono::milliseconds timeout = 10s) {
    auto e = newEspeakEngine("es-ES", {.program = program(), .timeout = timeout});
    EXPECT_TRUE(e.has_value()) << e.error().message();
    return e ? std::move(*e) : nullptr;
  }

  TempDir dir;
};

TEST_F(FakeEspeak, VoiceByGenderAndTextOnStandardInput) {
  // Answers with a one-sample WAV at 11025 Hz after keeping its input.
  Install("cat > '" + (dir.path() / "input").string() +
          "'\nprintf 'RIFF\\377\\377\\377\\177WAVEfmt \\020\\0\\0\\0\\001\\0\\001\\0\\021\\053\\0\\0"
          "\\042\\126\\0\\0\\002\\0\\020\\0data\\377\\377\\377\\177\\007\\0'");
  auto e = Make();
  ASSERT_NE(e, nullptr);
  // An explicit voice is passed on unchanged and gender is then ignored. Gender is lowercased but
  // not trimmed, so " MALE" matches nothing and gives plain es.
  const struct {
    std::string_view voice, gender, want;
  } cases[] = {
      {"", "MALE", "es+m3"}, {"", "female", "es+f3"}, {"", "", "es"},
      {"", "UNKNOWN", "es"}, {"", " MALE", "es"},     {"es-419", "FEMALE", "es-419"},
  };
  // Option-like words, quotes, markup, an entity, a newline and "--" must all reach standard input
  // byte for byte, and none may appear among the arguments.
  const std::string text = "-v yo \"¿qué?\" <b>&amp;\n-- fin";
  for (const auto& c : cases) {
    auto s = e->Synthesize(text, c.voice, c.gender);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->sampleRate, 11025);
    EXPECT_EQ(s->samples, audio::Samples{7});
    // The arguments are fixed except for the voice name after -v.
    EXPECT_EQ(Args(), "--stdout\n--stdin\n-b\n1\n-v\n" + std::string(c.want) + "\n") << c.gender;
    EXPECT_EQ(vx::testing::ReadFile(dir.path() / "input"), text);
  }
}

TEST_F(FakeEspeak, FailuresAreErrorsAndNoChildIsLeft) {
  // Only the first stderr line is kept, so "more" is dropped. A killed child is named by its
  // signal, and output that is not a WAV decodes with sample rate 0. A child that never answers,
  // whether it reads or not, hits the 2 s time-out.
  const struct {
    const char* name;
    std::string synthesis;
    std::string error;
  } cases[] = {
      {"exits with an error", "echo 'Error: no such voice' >&2; echo more >&2; exit 1",
       "espeak-ng: exit status 1: Error: no such voice"},
      {"killed", "kill -9 $$", "espeak-ng: signal 9"},
      {"not a WAV", "echo hello", "espeak-ng: unsupported sample rate 0"},
      {"hangs", "exec sleep 60", "espeak-ng: no answer within 2s"},
      {"hangs without reading", "exec 0<&-; exec sleep 60", "espeak-ng: no answer within 2s"},
  };
  for (const auto& c : cases) {
    Install(c.synthesis);
    auto e = Make(2s);
    ASSERT_NE(e, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The input is 200000 bytes, so writing to a child that closes its input or stops reading
    // cannot complete on its own.
    auto s = e->Synthesize(std::string(200000, 'a'), "", "MALE");
    // The limit is far above the 2 s time-out and well below the 60 s the hanging children would
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().message(), c.error) << c.name;
    EXPECT_TRUE(vx::testing::Children().empty()) << c.name;
    // Empty text never starts the program.
    auto none = e->Synthesize("", "", "");
    EXPECT_TRUE(none.has_value() && none->samples.empty()) << c.name;
    // Warmup reaches the same child through Synthesize, so it fails with the same text.
    auto warm = e->Warmup();
    ASSERT_FALSE(warm.has_value()) << c.name;
    EXPECT_EQ(warm.error().message(), c.error) << c.name;
  }
}

TEST_F(FakeEspeak, ProgramThatCannotListVoicesFailsAtStart) {
  // A program that cannot be started fails at construction, with the spawn error prefixed by the
  // provider name.
  auto missing = newEspeakEngine("es-ES", {.program = (dir.path() / "absent").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "espeak-ng: spawn \"" + (dir.path() / "absent").string() + "\": No such file or directory");
  // A program that runs but fails the voice listing gives an exit-status error with its first
  // stderr line, and the provider is not ready.
  vx::testing::WriteExecutable(program(), "#!/bin/sh\necho 'cannot open data' >&2\nexit 2\n");
  auto broken = newEspeakEngine("es-ES", {.program = program()});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "espeak-ng: exit status 2: cannot open data");
  EXPECT_FALSE(espeakProvider({.program = program()}).ready);
}

}  // namespace
}  // namespace vx::tts
