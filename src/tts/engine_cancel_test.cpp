// Every cloud engine of the three stages against a service that takes the request and never
// answers: Cancel cuts the call in flight short and fails every later call without a request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "stt/stt.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FixedTokenSource;

// One engine, whatever its stage: a call of its main operation and its Cancel.
struct Subject {
  std::shared_ptr<void> engine;
  std::function<Status()> call;
  std::function<void()> cancel;
};

template <class E, class Call>
Subject subject(Result<std::unique_ptr<E>> made, Call call) {
  if (!made) return {};
  std::shared_ptr<E> e = std::move(*made);
  return {e, [e, call] { return call(*e); }, [e] { e->Cancel(); }};
}

Subject sttEngine(const std::shared_ptr<FixedTokenSource>& tokens, const char* provider) {
  return subject(stt::NewEngine(tokens, provider, "en-US", ""), [](stt::Engine& e) -> Status {
    const std::vector<int16_t> samples(1600, 100);
    auto r = e.Transcribe(samples, 16000);
    if (!r) return Fail(std::move(r.error()));
    return {};
  });
}

Subject translationEngine(const std::shared_ptr<FixedTokenSource>& tokens, const char* provider) {
  return subject(translation::NewEngine(tokens, provider, "", {}), [](translation::Engine& e) -> Status {
    auto r = e.Translate("hello", "en", "fr");
    if (!r) return Fail(std::move(r.error()));
    return {};
  });
}

Subject ttsEngine(const std::shared_ptr<FixedTokenSource>& tokens, const char* provider) {
  return subject(tts::NewEngine(tokens, provider, "en-US", ""), [](tts::Engine& e) -> Status {
    auto r = e.Synthesize("hello", "", "");
    if (!r) return Fail(std::move(r.error()));
    return {};
  });
}

struct Case {
  const char* name;
  Subject (*make)(const std::shared_ptr<FixedTokenSource>&, const char*);
  const char* provider;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EngineCancel : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Every service points at the silent one; the time-outs stay the engines' own (30 s or more).
    for (const char* var : {"GOOGLE_SPEECH_URL", "GOOGLE_TRANSLATE_URL", "GOOGLE_TTS_URL", "SPITCH_API_URL",
                            "OPENAI_API_URL", "AZURE_SPEECH_URL", "ELEVENLABS_API_URL"}) {
      env_.Set(var, server_.URL());
    }
    env_.Set("YARNGPT_TTS_URL", server_.URL() + "/api/v1/tts");
    for (const char* var : {"SPITCH_API_KEY", "OPENAI_API_KEY", "AZURE_SPEECH_KEY", "ELEVENLABS_API_KEY",
                            "YARNGPT_API_KEY"}) {
      env_.Set(var, "key");
    }
    env_.Set("AZURE_SPEECH_REGION", "westeurope");
    env_.Set("VX_TEST_GOOGLE_TIMEOUT_MS", std::nullopt);
  }

  // Takes every request and holds it far beyond any engine's time-out (Stop ends the wait).
  FakeHttpServer server_{[](const FakeRequest&) {
    FakeResponse r;
    r.delay = 10min;
    return r;
  }};
  testing::ScopedEnv env_;
  std::shared_ptr<FixedTokenSource> tokens_ = std::make_shared<FixedTokenSource>();
};

TEST_P(EngineCancel, CutsTheCallInFlightShortAndFailsLaterCalls) {
  Subject s = GetParam().make(tokens_, GetParam().provider);
  ASSERT_TRUE(s.engine);

  std::promise<Status> done;
  std::future<Status> result = done.get_future();
  std::thread caller([&] { done.set_value(s.call()); });
  const bool arrived = testing::WaitUntil([&] { return server_.RequestCount() == 1; }, 10s);
  if (arrived) s.cancel();
  // Generous: the engines' own time-outs are 30 s and more, so only Cancel ends the call this soon.
  const bool returned = arrived && result.wait_for(10s) == std::future_status::ready;
  if (!returned) server_.Stop();  // the call must not outlive the test
  caller.join();
  ASSERT_TRUE(arrived) << "the request never reached the service";
  ASSERT_TRUE(returned) << "the call was still waiting for the service 10 s after Cancel";
  const Status first = result.get();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().Is(ErrorKind::kCanceled)) << first.error().message();

  const Status later = s.call();
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().Is(ErrorKind::kCanceled)) << later.error().message();
  EXPECT_EQ(server_.RequestCount(), 1u) << "a call after Cancel still reached the service";
}

INSTANTIATE_TEST_SUITE_P(CloudEngines, EngineCancel,
                         ::testing::Values(Case{"SttGoogle", sttEngine, "google"},
                                           Case{"SttSpitch", sttEngine, "spitch"},
                                           Case{"TranslationGoogle", translationEngine, "google"},
                                           Case{"TranslationOpenAI", translationEngine, "openai"},
                                           Case{"TranslationSpitch", translationEngine, "spitch"},
                                           Case{"TtsGoogle", ttsEngine, "google"},
                                           Case{"TtsAzure", ttsEngine, "azure"},
                                           Case{"TtsElevenLabs", ttsEngine, "elevenlabs"},
                                           Case{"TtsSpitch", ttsEngine, "spitch"},
                                           Case{"TtsYarnGPT", ttsEngine, "yarngpt"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
