// Speech engines for the tests and benchmarks of the stages that call them: each answers with
// what its `fn` returns (a plausible default when unset), records what it was asked, and
// answers Warmup with `warmup` (success unless set).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "stt/stt.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx::testing {

// Transcribes every segment as "hello world" unless fn says otherwise; counts warm-ups.
class FakeSTT : public stt::Engine {
 public:
  std::function<Result<std::string>(std::span<const int16_t>, int)> fn = [](std::span<const int16_t>, int) {
    return Result<std::string>("hello world");
  };
  Status warmup;
  std::atomic<int> warmups{0};

  Result<std::string> Transcribe(std::span<const int16_t> s, int sr) override { return fn(s, sr); }
  Status Warmup() override {
    ++warmups;
    return warmup;
  }
};

// Translates text into "<target>:<text>" unless fn says otherwise; records (text, source,
// target) of every call.
class FakeTranslation : public translation::Engine {
 public:
  std::function<Result<std::string>(std::string_view, std::string_view, std::string_view)> fn =
      [](std::string_view text, std::string_view, std::string_view target) {
        return Result<std::string>(std::string(target) + ":" + std::string(text));
      };
  Status warmup;
  std::mutex mu;
  std::vector<std::tuple<std::string, std::string, std::string>> calls;

  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    {
      std::lock_guard l(mu);
      calls.emplace_back(text, source, target);
    }
    return fn(text, source, target);
  }
  Status Warmup() override { return warmup; }
};

// Speaks ten samples of level 1000 per character at `rate` unless fn says otherwise; records
// the gender of every call.
class FakeTTS : public tts::Engine {
 public:
  int rate = 24000;
  std::function<Result<tts::Speech>(std::string_view, std::string_view, std::string_view)> fn;
  Status warmup;
  std::mutex mu;
  std::vector<std::string> genders;

  Result<tts::Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    {
      std::lock_guard l(mu);
      genders.emplace_back(gender);
    }
    if (fn) return fn(text, voice, gender);
    tts::Speech s;
    s.samples.assign(text.size() * 10, 1000);
    s.sampleRate = rate;
    return s;
  }
  Status Warmup() override { return warmup; }
};

}  // namespace vx::testing
