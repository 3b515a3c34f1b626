/*
 * Tests the Apertium translation engine at several levels. They cover escaping text into
 * Apertium's stream format and unescaping its output, splitting mode-file command lines into
 * argument lists without a shell, listing installed pairs from a modes folder and reducing
 * language tags, and running the engine's subprocess pipeline. Tests that need the real tools or
 * pairs skip themselves when these are absent from PATH or the default modes folder. ScriptPair
 * instead installs a one-stage shell script as a pair, so timeouts, cancellation, restarts and
 * start errors can be forced. Snapshots of child processes taken before and after calls check that
 * the stages the engine starts are gone afterwards.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/format.h"
#include "common/text.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace vx::translation {
namespace {

using namespace std::chrono_literals;
using vx::testing::Children;
using vx::testing::TempDir;
using vx::testing::WriteExecutable;

// Default modes folder, taken from a default-constructed ApertiumOptions; tests that look for
// pairs here depend on what the machine has installed.
const std::filesystem::path kModes = ApertiumOptions{}.modesDir;

// Only checks that both programs are found on the current PATH, not that they run.
bool ToolsInstalled() {
  const std::string path = GetEnv("PATH");
  return platform::FindProgram("apertium-wblank-mode", path) && platform::FindProgram("lt-proc", path);
}

// A pair counts as installed when the tools are present and "<mode>.mode" exists in the default
// folder; for example, "eng-spa" looks for kModes/eng-spa.mode.
bool PairInstalled(std::string_view mode) {
  return ToolsInstalled() && std::filesystem::exists(kModes / (std::string(mode) + ".mode"));
}

// GTEST_SKIP returns from the test body, so this must come before anything the test needs to skip.
// The mode argument must be a string literal because it is pasted between the message's literals.
#define SKIP_WITHOUT_PAIR(mode)                                                                  \
  if (!PairInstalled(mode)) GTEST_SKIP() << "Apertium or its pair " mode " is not installed " \
                                            "(apt-get install apertium apertium-eng-spa apertium-eng-cat apertium-en-gl)"
// Same as above, for tests that need only the tools and no installed pair.
#define SKIP_WITHOUT_TOOLS() \
  if (!ToolsInstalled()) GTEST_SKIP() << "Apertium is not installed (apt-get install apertium)"

// gtest streams the error message only when the expectation fails, so error() is read only on
// failure. A failed creation is recorded as a non-fatal failure and yields nullptr, so callers
// follow with ASSERT_TRUE before use.
std::unique_ptr<Engine> MakeEngine(std::string_view source, std::string_view target, ApertiumOptions options = {}) {
  auto e = newApertiumEngine({source, target}, std::move(options));
  EXPECT_TRUE(e.has_value()) << e.error().message();
  return e ? std::move(*e) : nullptr;
}

// Returns the pids of current children that were absent from the earlier snapshot; an empty result
// means every process started since the snapshot has gone.
std::set<int> NewChildren(const std::set<int>& before) {
  std::set<int> out;
  for (int pid : Children()) {
    if (!before.contains(pid)) out.insert(pid);
  }
  return out;
}

// ---- Text in and out of Apertium's stream format -------------------------------------------

TEST(ApertiumText, EscapeReservedCharactersAndFlattenLines) {
  // Each pair is an input and its escaped form. Reserved characters get a backslash, and each
  // newline, carriage return, tab or NUL becomes one space: "\r\n\t" gives three spaces. A "~" is
  // wrapped in a blank block, and non-ASCII text passes through unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain words, and digits 42.", "plain words, and digits 42."},
      {"[a] ^b$ c/d <e> @f \\g {h} *i #j", "\\[a\\] \\^b\\$ c\\/d \\<e\\> \\@f \\\\g \\{h\\} \\*i \\#j"},
      {"1+1|2", "1\\+1\\|2"},
      {"line one\nline two\r\n\tend", "line one line two   end"},
      {std::string_view("nul\0inside", 10), "nul inside"},
      {"x~y", "x[~]y"},
      {"café ¿qué? “ok”", "café ¿qué? “ok”"},
  };
  // The NUL case is built with an explicit length of 10 so that the embedded zero byte is part of
  // the input.
  for (auto [in, want] : cases) EXPECT_EQ(apertiumEscape(in), want) << in;
}

TEST(ApertiumText, UnescapeRemovesMarksButKeepsRealText) {
  // raw is the pipeline's output, sent is the source text that was handed to the engine, and want
  // is what the caller should get back.
  struct Case {
    std::string_view raw, sent, want;
  } cases[] = {
      {"Tengo un *blorfic coche", "I have a blorfic car", "Tengo un blorfic coche"},
      {"#casa y @perro", "house and dog", "casa y perro"},
      {"*El *perro", "The dog", "El perro"},
      {"¿*qué?", "what?", "¿qué?"},
      {"un *ñandú, café*x", "a rhea", "un ñandú, café*x"},
      // Escaped output is literal text, marks or not.
      {"3 \\< 4 \\> 2 \\[x\\] \\{y\\} a\\/b c\\\\d \\^\\$", "", "3 < 4 > 2 [x] {y} a/b c\\d ^$"},
      {"\\@Negrita", "@user", "@Negrita"},
      // A "*" or "#" the text itself held is kept.
      {"#hashtag *nota*", "#hashtag *note*", "#hashtag *nota*"},
      // Not before a word, or inside one: no mark.
      {"5 * 3 = a*b, c#d", "5 * 3 = a*b, c#d", "5 * 3 = a*b, c#d"},
      {"* ", "", "* "},
      {"*", "", "*"},
      // Blank blocks give back their content.
      {"x[~]y y[~]", "x~y y~", "x~y y~"},
      {"a[\\]]b", "", "a]b"},
  };
  // The sent text is passed along so that a "*", "#" or "@" mark can be told apart from a
  // character the source already held.
  for (const Case& c : cases) EXPECT_EQ(apertiumUnescape(c.raw, c.sent), c.want) << c.raw;
}

TEST(ParseModeCommand, StagesWithVariablesAndQuotes) {
  // Single quotes keep a space inside a path, and a backslash-escaped space joins "a b". "$1" and
  // "${1}" take the second argument and "$2" and "${2}" the third. An empty substitution adds no
  // argument unless joined to other text, as in "${2}end" giving "end", while a quoted '' stays as
  // an empty argument.
  const std::string line =
      "lt-proc -z '/usr/share/a b/eng-spa.automorf.bin' | apertium-tagger -z -g $2 '/x/eng-spa.prob' | "
      "lt-proc -z $1 \"/x/gen.bin\" | tool a\\ b \"q\\\"x\" ${2}end '' ${1}\n";
  auto stages = parseModeCommand(line, "-n", "");
  ASSERT_TRUE(stages.has_value()) << stages.error().message();
  const std::vector<std::vector<std::string>> want = {
      {"lt-proc", "-z", "/usr/share/a b/eng-spa.automorf.bin"},
      {"apertium-tagger", "-z", "-g", "/x/eng-spa.prob"},
      {"lt-proc", "-z", "-n", "/x/gen.bin"},
      {"tool", "a b", "q\"x", "end", "", "-n"},
  };
  EXPECT_EQ(*stages, want);
  // Here $2 is "-m", which becomes its own argument after the "-g" already on the line.
  auto withTagger = parseModeCommand("apertium-tagger -g $2 x", "-g", "-m");
  ASSERT_TRUE(withTagger.has_value());
  EXPECT_EQ(*withTagger, (std::vector<std::vector<std::string>>{{"apertium-tagger", "-g", "-m", "x"}}));
}

TEST(ParseModeCommand, RefusesWhatNeedsAShell) {
  // Each line needs a shell feature or has an empty stage: redirection, sequencing, background, a
  // named variable, command substitution, globbing, "~", braces, a comment, an unclosed quote, a
  // newline or a trailing backslash.
  for (std::string_view bad : {"a > out", "a < in", "a; b", "a && b", "a | | b", "| a", "a |", "", "a $HOME",
                               "a $(b)", "a `b`", "a 'open", "a \"open", "a *.bin", "a\nb", "a & ", "a ~/x",
                               "# comment", "a {b,c}", "a \\"}) {
    auto r = parseModeCommand(bad, "-n", "");
    EXPECT_FALSE(r.has_value()) << Quote(bad);
    // The message is read only when the refusal happened, so an unexpected success never calls
    // error() on a value.
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("mode command: unsupported shell syntax")) << r.error().message();
    }
  }
}

// ---- Pairs, readiness and the start-up check ------------------------------------------------

class ModesFolder : public ::testing::Test {
 protected:
  // Writes "<mode>.mode" into the temporary folder; the content plays no part in listing pairs.
  void Add(const std::string& mode, const std::string& content = "true") {
    std::ofstream(dir.path() / (mode + ".mode")) << content << "\n";
  }
  TempDir dir;
};

TEST_F(ModesFolder, PlainPairsOnlyNamedByIso6391) {
  // Accepted names are two-letter or three-letter codes joined by a single hyphen. Regional
  // variants, three-part names, capitals, a four-letter code and a single language are all left
  // out. "hbs" has no two-letter form and stays as it is.
  for (const char* m : {"eng-spa", "spa-eng", "eng-cat", "cat-eng", "eng-cat_valencia", "spa-eng_US", "en-gl",
                        "gl-en", "eng-glg", "eo-en", "hbs-eng", "eng-spa-morph", "engl-spa", "Eng-spa", "eng"}) {
    Add(m);
  }
  // A folder whose name ends in ".mode" is skipped, as is a file without that suffix.
  std::filesystem::create_directory(dir.path() / "fra-eng.mode");  // a folder, not a mode file
  std::ofstream(dir.path() / "README") << "x";
  std::vector<std::string> names, modes;
  for (const auto& p : apertiumPairs(dir.path())) {
    names.push_back(p.Name());
    modes.push_back(p.mode);
  }
  // Names come out sorted, and the modes list follows the same order, so each mode sits beside the
  // name it produced.
  EXPECT_EQ(names, (std::vector<std::string>{"ca-en", "en-ca", "en-es", "en-gl", "eo-en", "es-en", "gl-en", "hbs-en"}));
  // Of "en-gl" and "eng-glg" one is used, whichever sorts first.
  EXPECT_EQ(modes, (std::vector<std::string>{"cat-eng", "eng-cat", "eng-spa", "en-gl", "eo-en", "spa-eng", "gl-en",
                                             "hbs-eng"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(apertiumPairs(dir.path() / "missing").empty());
}

TEST(ApertiumLanguage, RegionAndCaseDroppedIso6393Mapped) {
  // Region subtags and case are dropped, and three-letter codes become two-letter ones where such
  // a code exists. "hbs" has none and stays unchanged, and an empty tag stays empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-US", "en"}, {"EN", "en"}, {"eng", "en"}, {"SPA", "es"}, {"es-419", "es"},
      {"glg", "gl"},   {"ca-ES-valencia", "ca"}, {"yo-NG", "yo"}, {"hbs", "hbs"}, {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(apertiumLanguage(in), want) << in;
}

TEST_F(ModesFolder, UnsupportedPairFailsAtStartNamingTheLanguageAsGiven) {
  for (const char* m : {"eng-spa", "spa-eng", "eng-cat", "cat-eng", "en-gl", "gl-en", "eng-cat_valencia"}) Add(m);
  const ApertiumOptions opts{.modesDir = dir.path()};
  // The error lists the sorted pair names; "eng-cat_valencia" is absent because a regional variant
  // yields no pair.
  const std::string pairs = "installed pairs: ca-en, en-ca, en-es, en-gl, es-en, gl-en";
  struct Case {
    std::string_view source, target;
    bool ok;
  } cases[] = {
      {"en-US", "es-MX", true}, {"EN-gb", "ca", true}, {"gl", "en-US", true}, {"eng", "spa", true},
      {"en", "en-GB", true},  // the same language needs no pair
      {"en-US", "yo-NG", false}, {"es", "ca", false}, {"fr-FR", "en-US", false}, {"xx", "es", false},
  };
  // For refused cases the message repeats the tags exactly as given, such as "en-US", not their
  // reduced forms.
  for (const Case& c : cases) {
    auto e = newApertiumEngine({c.source, c.target}, opts);
    EXPECT_EQ(e.has_value(), c.ok) << c.source << " → " << c.target;
    if (!e && !c.ok) {
      EXPECT_EQ(e.error().message(),
                fmt::format("apertium cannot translate {} into {}; {}", c.source, c.target, pairs));
    }
  }
  // With no pairs at all, the message names apertium-eng-spa as a package to install instead of
  // listing pairs.
  TempDir empty;
  auto none = newApertiumEngine({"en-US", "es-ES"}, {.modesDir = empty.path()});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "apertium cannot translate en-US into es-ES: no Apertium language pairs installed (apertium-eng-spa)");

  // Languages unknown at creation: the same refusal comes from Translate, nothing is started.
  const auto before = Children();
  auto later = newApertiumEngine({}, opts);
  ASSERT_TRUE(later.has_value());
  auto r = (*later)->Translate("hello", "en", "yo");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "apertium cannot translate en into yo; " + pairs);
  // With no languages fixed at creation, Warmup has nothing to start and still reports success.
  EXPECT_TRUE((*later)->Warmup().has_value());
  EXPECT_TRUE(NewChildren(before).empty());
}

TEST_F(ModesFolder, ReadyWithToolsOnThePathAndAPairInstalled) {
  TempDir bin;
  // A bare shebang script is enough for the PATH lookup to find each tool.
  for (const char* tool : {"apertium-wblank-mode", "lt-proc"}) WriteExecutable(bin.path() / tool, "#!/bin/sh\n");
  const std::string withTools = bin.path().string();
  // Builds an environment reader that answers only PATH; every other variable reads as empty.
  const auto env = [&](const std::string& path) {
    return [path](const char* name) { return std::string(name) == "PATH" ? path : std::string(); };
  };
  // Tools are found but the folder is still empty, so the provider is not ready; it is local
  // either way.
  EngineProvider none = apertiumProvider(env(withTools), dir.path());
  EXPECT_FALSE(none.ready);
  EXPECT_TRUE(none.local);
  EXPECT_EQ(none.reason, "no Apertium language pairs installed (apertium-eng-spa)");

  for (const char* m : {"eng-spa", "spa-eng", "en-gl", "eng-cat_valencia"}) Add(m);
  // The nonexistent first PATH entry is passed over and the tools are found in the later one.
  // Languages and pairs are de-duplicated and sorted, and the valencia variant adds nothing.
  EngineProvider ready = apertiumProvider(env("/nonexistent:" + withTools), dir.path());
  EXPECT_EQ(ready.name, "apertium");
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.reason, "");
  EXPECT_EQ(ready.languages, (std::vector<std::string>{"en", "es", "gl"}));
  EXPECT_EQ(ready.pairs, (std::vector<std::string>{"en-es", "en-gl", "es-en"}));

  // Without the tools the provider reports the same reason text as when no pairs are installed.
  EngineProvider noTools = apertiumProvider(env("/nonexistent"), dir.path());
  EXPECT_FALSE(noTools.ready);
  EXPECT_EQ(noTools.reason, "no Apertium language pairs installed (apertium-eng-spa)");
}

TEST(Providers, ApertiumIsListedLastAsLocal) {
  auto list = Providers([](const char*) { return std::string(); }, false);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "apertium");
  EXPECT_TRUE(list.back().local);
  EXPECT_EQ(list.back().ready, false) << "no PATH, no tools";
  // Every provider before the last must be non-local.
  for (size_t i = 0; i + 1 < list.size(); ++i) EXPECT_FALSE(list[i].local) << list[i].name;
}

// ---- Pipelines of stand-in programs: framing, time bound, restarts ----------------------------

// A modes folder whose pair "xx-yy" runs one script as its only stage.
class ScriptPair : public ::testing::Test {
 protected:
  // The pipeline here is a script, yet these tests still skip themselves when the real tools are
  // not on PATH.
  void SetUp() override { SKIP_WITHOUT_TOOLS(); }
  // The mode line quotes the script path so that a space in the temporary folder survives parsing.
  // $1 is passed through, and the engine is built for xx→yy with the given per-call bound.
  std::unique_ptr<Engine> Make(const std::string& script, std::chrono::milliseconds timeout = 10s) {
    WriteExecutable(dir.path() / "stage", "#!/bin/sh\n" + script);
    std::ofstream(dir.path() / "xx-yy.mode") << "'" << (dir.path() / "stage").string() << "' $1\n";
    return MakeEngine("xx", "yy", {.modesDir = dir.path(), .callTimeout = timeout});
  }
  TempDir dir;
};

TEST_F(ScriptPair, EscapedTextRoundTripsThroughAnEchoingStage) {
  // cat hands every sentence back as it came, "\0" included: what the engine returns is the
  // text it sent, escaped and unescaped again.
  auto e = Make("exec cat\n");
  ASSERT_TRUE(e);
  // The cases cover every reserved character, a newline that returns as a space, and
  // whitespace-only and empty input, which both trim to "".
  for (std::string_view text : {"Hello, world.", "a [b] ^c$ d/e <f> @g \\h {i} *j #k ~l+m|n", "two\nlines",
                                "   ", ""}) {
    auto out = e->Translate(text, "xx", "yy");
    ASSERT_TRUE(out.has_value()) << text << ": " << out.error().message();
    std::string want(text);
    std::replace(want.begin(), want.end(), '\n', ' ');
    EXPECT_EQ(*out, TrimSpace(want));
  }
}

TEST_F(ScriptPair, AHungStageFailsTheCallWithinItsBoundAndIsReaped) {
  auto e = Make("exec sleep 600\n", 1s);
  ASSERT_TRUE(e);
  const auto before = Children();
  for (int call = 0; call < 2; ++call) {  // the second call starts a fresh pipeline
    const auto start = std::chrono::steady_clock::now();
    auto r = e->Translate("hello", "xx", "yy");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "apertium xx-yy: no answer within 1s; pipeline stopped");
    EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
    // The call waits out the whole bound before failing. The upper limit only guards against a
    // bound overrun by far on a slow machine.
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 20s) << "bound of 1 s overrun by far";
    // The hung stage must already be reaped when Translate returns, not at some later time.
    EXPECT_TRUE(NewChildren(before).empty()) << "the hung stage was left behind";
  }
}

TEST_F(ScriptPair, CancelEndsTheSentenceInFlightAndFailsLaterCalls) {
  auto e = Make("exec sleep 600\n", 60s);
  ASSERT_TRUE(e);
  const auto before = Children();
  std::promise<Result<std::string>> done;
  auto result = done.get_future();
  std::thread caller([&] { done.set_value(e->Translate("hello", "xx", "yy")); });
  // The caller blocks in Translate on its own thread; the test waits until the stage process
  // appears before cancelling.
  const bool started = vx::testing::WaitUntil([&] { return !NewChildren(before).empty(); }, 10s);
  // Whether or not the sentence has reached the stage yet, Cancel ends the call.
  e->Cancel();
  // Generous, yet far below the call's own 60 s bound.
  const bool returned = result.wait_for(10s) == std::future_status::ready;
  caller.join();
  ASSERT_TRUE(started) << "the stage never started";
  ASSERT_TRUE(returned) << "the call was still waiting for the stage 10 s after Cancel";
  auto r = result.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kCanceled)) << r.error().message();
  // Reaping may finish after the canceled call has returned, hence the polling wait here.
  EXPECT_TRUE(vx::testing::WaitUntil([&] { return NewChildren(before).empty(); }, 10s)) << "the stage was left behind";

  // Cancel is lasting: later calls fail at once with kCanceled and start no new pipeline.
  auto later = e->Translate("hello", "xx", "yy");
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().Is(ErrorKind::kCanceled)) << later.error().message();
  EXPECT_TRUE(NewChildren(before).empty()) << "a call after Cancel started the pipeline again";
}

TEST_F(ScriptPair, ADyingStageIsRestartedOnceThenTheCallFailsWithItsMessage) {
  const std::string count = (dir.path() / "starts").string();
  // The script appends one line to the count file each time it runs, then writes an error to
  // stderr and exits with status 3. The stderr text must appear in the call's error.
  auto e = Make("echo started >> '" + count + "'\necho 'Error: broken data' >&2\nexit 3\n");
  ASSERT_TRUE(e);
  const auto before = Children();
  auto r = e->Translate("hello", "xx", "yy");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("apertium xx-yy: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("Error: broken data"), std::string::npos) << r.error().message();
  EXPECT_EQ(vx::testing::ReadFile(count), "started\nstarted\n") << "one start and exactly one restart";
  EXPECT_TRUE(NewChildren(before).empty());
}

TEST_F(ScriptPair, WhatCannotBeStartedIsAStartError) {
  const std::string mode = (dir.path() / "xx-yy.mode").string();
  struct Case {
    std::string modeLine;  // empty: no mode file (the package went away after the engine was made)
    std::string error;
  } cases[] = {
      {"vx-no-such-apertium-stage -x", "spawn \"vx-no-such-apertium-stage\": No such file or directory"},
      {"lt-proc > /tmp/out", "mode command: unsupported shell syntax at \"> /tmp/out\" in \"lt-proc -z > /tmp/out\""},
      {"", "open " + mode + ": no such file or directory"},
  };
  // A working mode file lets creation succeed. Each case below then replaces the file before
  // calling, which shows the file is read when the pipeline starts.
  std::ofstream(mode) << "cat\n";
  auto e = MakeEngine("xx", "yy", {.modesDir = dir.path()});
  ASSERT_TRUE(e);
  for (const Case& c : cases) {
    // Removing the file first leaves it absent for the empty case, which yields the open error.
    std::filesystem::remove(mode);
    if (!c.modeLine.empty()) std::ofstream(mode) << c.modeLine << "\n";
    auto r = e->Translate("hello", "xx", "yy");
    ASSERT_FALSE(r.has_value()) << c.modeLine;
    EXPECT_EQ(r.error().message(), "apertium xx-yy: start: " + c.error);
  }
}

// ---- The installed pairs ----------------------------------------------------------------------

struct Sentence {
  // mode is the pair's mode-file name, which decides whether a row runs; source and target are the
  // tags given to Translate.
  std::string_view mode, source, target, text, want;
};
// What Debian 12's pairs make of them: reduced quality, but each shows a part of the path (an
// unknown word passing through unmarked, reserved characters surviving, a "~" kept).
constexpr Sentence kSentences[] = {
    {"eng-spa", "en", "es", "Good morning, everyone.", "Buenos días, todo el mundo."},
    {"eng-spa", "en", "es", "Where is the train station?", "Dónde es la canal de tren?"},
    {"eng-spa", "en", "es", "I have a blorfic car.", "Tengo un blorfic coche."},
    {"eng-spa", "en", "es", "The price is 3 < 4 > 2 [net] {gross} a/b c\\d $5 ^ @home #news *star* ~approx~ 1+1|2.",
     "El precio es 3 < 4 > 2 [neto] {bruto} un/b c\\d $5 ^ @casa #estrella *noticiosa* ~approx~ 1+1|2."},
    {"eng-spa", "en", "es", "First line\nsecond line", "Primera línea segunda línea"},
    {"eng-cat", "en", "ca", "The houses are big and the dogs run quickly.", "Les cases són grans i els gossos corren de pressa."},
    {"en-gl", "en", "gl", "The houses are big and the dogs run quickly.", "As casas son grandes e os cans corridos rápido."},
    {"spa-eng", "es", "en", "El perro come pan.", "The dog eats bread."},
};

TEST(ApertiumInstalled, TranslatesATableOfSentences) {
  SKIP_WITHOUT_PAIR("eng-spa");
  // One engine serves every row, whatever its pair; rows whose pair is not installed are skipped.
  auto e = MakeEngine("en-US", "es-ES");
  ASSERT_TRUE(e);
  for (const Sentence& s : kSentences) {
    if (!PairInstalled(s.mode)) continue;
    auto out = e->Translate(s.text, s.source, s.target);
    ASSERT_TRUE(out.has_value()) << s.text << ": " << out.error().message();
    EXPECT_EQ(*out, s.want) << s.source << "→" << s.target;
  }
}

TEST(ApertiumInstalled, WarmupStartsThePipelineAndDestroyingTheEngineEndsEveryStage) {
  SKIP_WITHOUT_PAIR("eng-spa");
  const auto before = Children();
  {
    auto e = MakeEngine("en-US", "es-ES");
    ASSERT_TRUE(e);
    // Creation alone must start no process; only Warmup or a translation does.
    EXPECT_TRUE(NewChildren(before).empty()) << "nothing runs before the warm-up";
    ASSERT_TRUE(e->Warmup().has_value());
    // The eng-spa pipeline has at least five stages, each its own process.
    EXPECT_GE(NewChildren(before).size(), 5u) << "one process per stage";
    // A call for a second pair starts another pipeline in the same engine, and destroying the
    // engine must end that one too.
    if (PairInstalled("eng-cat")) {
      ASSERT_TRUE(e->Translate("hello", "en", "ca").has_value());
    }
  }
  EXPECT_TRUE(NewChildren(before).empty()) << "stages left after the engine went away";
}

TEST(ApertiumInstalled, KilledPipelineIsRestartedOnTheNextCall) {
  SKIP_WITHOUT_PAIR("eng-spa");
  auto e = MakeEngine("en", "es");
  ASSERT_TRUE(e);
  const auto before = Children();
  ASSERT_TRUE(e->Warmup().has_value());
  const auto stages = NewChildren(before);
  ASSERT_FALSE(stages.empty());
  // All stages share one process group that differs from the test's own, so signalling the
  // negative group id kills the whole pipeline and spares the test.
  const pid_t group = ::getpgid(*stages.begin());
  ASSERT_GT(group, 0);
  for (int pid : stages) EXPECT_EQ(::getpgid(pid), group) << "every stage in one group";
  EXPECT_NE(group, ::getpgrp());
  ASSERT_EQ(::kill(-group, SIGKILL), 0);

  // The next call finds the pipeline dead and starts a new one, still giving the right
  // translation.
  auto out = e->Translate("Good morning, everyone.", "en", "es");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "Buenos días, todo el mundo.");
  const auto now = NewChildren(before);
  EXPECT_FALSE(now.empty());
  // None of the killed pids may remain as children; they must have been reaped.
  for (int pid : stages) EXPECT_FALSE(now.contains(pid)) << "old stage " << pid << " not reaped";
}

TEST(ApertiumInstalled, ThreeThreadsShareOneEngine) {
  SKIP_WITHOUT_PAIR("eng-spa");
  auto e = MakeEngine("en", "es");
  ASSERT_TRUE(e);
  const Sentence* en_es[] = {&kSentences[0], &kSentences[1], &kSentences[2], &kSentences[3]};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        // Each thread walks the four en→es sentences from a different offset, so the threads send
        // different sentences at the same time; there are 24 calls in all.
        const Sentence& s = *en_es[(t + i) % 4];
        auto out = e->Translate(s.text, "en", "es");
        // A failed call and a wrong translation both count as wrong.
        if (!out || *out != s.want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ApertiumInstalled, NewEngineChecksTheSessionsPair) {
  SKIP_WITHOUT_PAIR("eng-spa");
  // NewEngine with the "apertium" name checks the session's pair when it is created, just as
  // newApertiumEngine does.
  auto ok = NewEngine(nullptr, "apertium", "", {"en-US", "es-ES"});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  auto bad = NewEngine(nullptr, "apertium", "", {"en-US", "yo-NG"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("apertium cannot translate en-US into yo-NG; installed pairs: "))
      << bad.error().message();
  EXPECT_NE(bad.error().message().find("en-es"), std::string::npos);
}

}  // namespace
}  // namespace vx::translation
