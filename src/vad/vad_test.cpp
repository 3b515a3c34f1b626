#include "vad/vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "tests/support/espeak_speech.h"

namespace vx::vad {
namespace {

using ::testing::ElementsAreArray;

// A scripted frame for the state-machine tests: sample 0 says speech (1) or not (0), sample 1
// carries the frame's number so that segments can be checked frame by frame.
audio::Samples frame(bool speech, int number) { return {static_cast<int16_t>(speech ? 1 : 0), static_cast<int16_t>(number)}; }
bool scripted(std::span<const int16_t> f) { return !f.empty() && f[0] == 1; }

struct Fed {
  std::string pattern;  // e.g. "S N16 S N17"
  struct Seg {
    int emittedAt;
    std::vector<int> frames;
  };
  std::vector<Seg> segments;
};

// Feeds a pattern such as "N3 S N17" (letter, optional count) through a Segmenter at the
// pipeline's values and records what comes out, reusing one frame buffer as a caller would.
Fed feed(const std::string& pattern, int* calls) {
  Fed r{pattern, {}};
  Segmenter seg = NewSegmenter(
      [calls](std::span<const int16_t> f) {
        ++*calls;
        return scripted(f);
      },
      20, 350, 3500);
  int number = 0;
  audio::Samples buf;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ' ') {
      ++i;
      continue;
    }
    const bool speech = pattern[i++] == 'S';
    int count = 0;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) count = count * 10 + (pattern[i++] - '0');
    if (count == 0) count = 1;
    for (int k = 0; k < count; ++k, ++number) {
      buf = frame(speech, number);
      auto out = seg.ProcessFrame(buf);
      buf.assign(buf.size(), -7);  // the caller reuses its buffer; the segmenter kept a copy
      if (!out) continue;
      Fed::Seg s{number, {}};
      EXPECT_EQ(out->size() % 2, 0u);
      for (size_t j = 0; j + 1 < out->size(); j += 2) s.frames.push_back((*out)[j + 1]);
      r.segments.push_back(std::move(s));
    }
  }
  return r;
}

std::vector<int> range(int from, int to) {  // [from, to)
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(Segmenter, StateMachine) {
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<Fed::Seg> want;
  };
  const std::vector<Case> cases = {
      {"16 silent frames do not end a segment; the 17th does", "S N16 S N17", {{34, range(0, 35)}}},
      {"175 speech frames are cut on the 175th; 17 silent ones after it come back on their own", "S175 N17",
       {{174, range(0, 175)}, {191, range(175, 192)}}},
      {"the length test is skipped on silence: 174 + 17 frames", "S174 N17", {{190, range(0, 191)}}},
      {"silence in Idle never reaches a segment", "N5 S N17 N3 S2 N17", {{22, range(5, 23)}, {44, range(26, 45)}}},
      {"speech after a cut opens the next segment at once", "S180 N17", {{174, range(0, 175)}, {196, range(175, 197)}}},
      {"no speech, no segment", "N400", {}},
      {"an open segment is not flushed", "S N16", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    Fed r = feed(c.pattern, &calls);
    ASSERT_EQ(r.segments.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.segments[i].emittedAt, c.want[i].emittedAt) << "segment " << i;
      EXPECT_THAT(r.segments[i].frames, ElementsAreArray(c.want[i].frames)) << "segment " << i;
    }
    // The test runs on every frame, whatever the state.
    int frames = 0;
    for (const auto& s : c.want) frames = std::max(frames, s.emittedAt + 1);
    EXPECT_GE(calls, frames);
  }
}

TEST(Segmenter, FrameCountsFromDurations) {
  struct Case {
    int frameMs, silenceMs, maxMs;
    int silence, max;
  };
  for (const auto& c : std::vector<Case>{{20, 350, 3500, 17, 175}, {30, 350, 3500, 11, 116}, {20, 10, 10, 0, 0}, {0, 350, 3500, 0, 0}}) {
    Segmenter s = NewSegmenter(EnergyIsSpeech, c.frameMs, c.silenceMs, c.maxMs);
    EXPECT_EQ(s.silenceFramesRequired(), c.silence) << c.frameMs;
    EXPECT_EQ(s.maxSegmentFrames(), c.max) << c.frameMs;
  }
  // Zero-frame thresholds: every speech frame is a segment of its own, and a silent frame ends
  // an open one at once; nothing divides by zero.
  Segmenter s = NewSegmenter(scripted, 0, 350, 3500);
  EXPECT_TRUE(s.ProcessFrame(frame(true, 0)) == std::nullopt);
  auto cut = s.ProcessFrame(frame(true, 1));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 4u);
  auto end = s.ProcessFrame(frame(false, 2));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->size(), 2u);
  EXPECT_FALSE(s.collecting());
}

TEST(EnergyIsSpeech, Threshold) {
  struct Case {
    const char* name;
    audio::Samples frame;
    bool want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"mean exactly 150", {150, -150, 100, -200}, false},
      {"mean just above 150", {151, -150, 100, -200}, true},
      {"negative samples count by magnitude", {-32768, -32768}, true},
      {"silence", audio::Samples(320, 0), false},
      {"quiet noise", {149, -149, 149, -149}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(EnergyIsSpeech(c.frame), c.want) << c.name;
}

TEST(WebRTCIsSpeech, RejectsBadModeAndCountsBadFramesAsSilence) {
  EXPECT_FALSE(NewWebRTCIsSpeech(16000, 7));
  EXPECT_FALSE(NewWebRTCIsSpeech(16000, -1));
  auto t = NewWebRTCIsSpeech(16000, 3);
  ASSERT_TRUE(t);
  audio::Samples loud(320);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
  EXPECT_FALSE((*t)(audio::Samples(319, 1000)));  // not 10/20/30 ms
  EXPECT_FALSE((*t)({}));
  EXPECT_FALSE((*t)(audio::Samples(320, 0)));
  // A rate the detector does not know: every frame is non-speech.
  auto odd = NewWebRTCIsSpeech(44100, 3);
  ASSERT_TRUE(odd);
  EXPECT_FALSE((*odd)(audio::Samples(441, 5000)));
}

TEST(Best, FallsBackToEnergyWithOneLogLine) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  IsSpeechFunc t = detail::bestWith(16000, [](int, int) -> Result<IsSpeechFunc> { return Fail("webrtcvad: create failed"); });
  IsSpeechFunc ok = Best(16000);
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" vad: webrtcvad init failed (webrtcvad: create failed), falling back to energy heuristic\n"))
      << lines[0];
  ASSERT_NE(t.target<bool (*)(std::span<const int16_t>)>(), nullptr);
  EXPECT_EQ(*t.target<bool (*)(std::span<const int16_t>)>(), &EnergyIsSpeech);
  EXPECT_EQ(ok.target<bool (*)(std::span<const int16_t>)>(), nullptr);  // the real detector
}

// Speech made with espeak-ng at test time, resampled to 16 kHz.
class SpeechRecording : public ::testing::Test {
 protected:
  static audio::Samples Speak(const std::string& text) { return vx::testing::Speech16k(text, "en-us"); }

  struct Stats {
    int frames = 0, speech = 0;
    std::vector<size_t> segments;  // lengths in samples
  };
  static Stats Classify(const audio::Samples& pcm) {
    Stats r;
    IsSpeechFunc best = Best(16000);
    Segmenter seg = NewSegmenter(best, 20, 350, 3500);
    IsSpeechFunc probe = NewWebRTCIsSpeech(16000, 3).value();
    for (size_t off = 0; off + 320 <= pcm.size(); off += 320) {
      std::span<const int16_t> f(pcm.data() + off, 320);
      r.frames++;
      r.speech += probe(f) ? 1 : 0;
      if (auto s = seg.ProcessFrame(f)) r.segments.push_back(s->size());
    }
    return r;
  }
};

TEST_F(SpeechRecording, RealDetectorFindsSpeechAndCutsAtPauses) {
  const audio::Samples first = Speak("The weather is lovely today.");
  const audio::Samples second = Speak("We will walk to the river after lunch.");
  if (first.empty() || second.empty()) GTEST_SKIP() << "espeak-ng is not available";
  // Two utterances 600 ms apart, then one second of silence so that the last segment ends.
  audio::Samples pcm = first;
  pcm.insert(pcm.end(), 9600, 0);
  pcm.insert(pcm.end(), second.begin(), second.end());
  pcm.insert(pcm.end(), 16000, 0);
  const int speechFrames = static_cast<int>((first.size() + second.size()) / 320);

  Stats r = Classify(pcm);
  EXPECT_GT(r.speech, speechFrames * 7 / 10) << "speech frames " << r.speech << " of " << speechFrames;
  EXPECT_LE(r.speech, speechFrames + 2);
  // One segment per utterance, each ending with the 17 frames of trailing silence.
  ASSERT_EQ(r.segments.size(), 2u);
  for (size_t n : r.segments) {
    EXPECT_EQ(n % 320, 0u);
    EXPECT_GE(n, 18u * 320u);
    EXPECT_LT(n, 175u * 320u);
  }
  EXPECT_LE(r.segments[0], first.size() + 17 * 320);
}

TEST_F(SpeechRecording, LongSpeechIsCutAtTheMaximumLength) {
  const audio::Samples pcm0 = Speak("The weather is lovely today and we will walk to the river after lunch with friends");
  if (pcm0.empty()) GTEST_SKIP() << "espeak-ng is not available";
  audio::Samples pcm = pcm0;
  pcm.insert(pcm.end(), 16000, 0);
  Stats r = Classify(pcm);
  ASSERT_GE(r.segments.size(), 2u) << "speech of " << pcm0.size() / 320 << " frames";
  EXPECT_EQ(r.segments[0], 175u * 320u);
}

TEST_F(SpeechRecording, RealDetectorIgnoresSilence) {
  Stats r = Classify(audio::Samples(16000 * 3, 0));
  EXPECT_EQ(r.speech, 0);
  EXPECT_TRUE(r.segments.empty());
}

}  // namespace
}  // namespace vx::vad
