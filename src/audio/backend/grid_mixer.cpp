/*
 * Mixes mono sample streams, each under its own key, into one block per wake, paced by a tick
 * grid. TickGrid counts periods from a fixed start, and DueSamples turns the ticks due after each
 * Wait into a sample count for GridMixer::Mix. Push appends to a key's stream, and Remove lets
 * that stream drain before it is erased.
 */
#include "audio/backend/grid_mixer.h"

#include <algorithm>
#include <limits>

namespace vx::audio {

// The period is at least 1 ms and catch-up is at least one tick, so Wait never divides by zero and
// always handles at least one tick.
TickGrid::TickGrid(std::chrono::milliseconds period, std::chrono::milliseconds maxCatchUp,
                   Context::Clock::time_point start)
    : period_(std::max(period, std::chrono::milliseconds(1))),
      maxCatchUp_(std::max<int64_t>(maxCatchUp / period_, 1)),
      start_(start) {}

bool TickGrid::Wait(const Context& ctx) {
  if (ctx.WaitUntil(start_ + period_ * (handled_ + 1))) return false;
  // Ticks are counted from start_, not from the last wake, so late wakes never shift the grid;
  // ticks beyond maxCatchUp_ go into skipped_ and are not mixed.
  const int64_t passed = std::max((Context::Clock::now() - start_) / period_, handled_ + 1);
  due_ = passed - handled_;
  skipped_ = 0;
  if (due_ > maxCatchUp_) {
    skipped_ = due_ - maxCatchUp_;
    due_ = maxCatchUp_;
  }
  handled_ = passed;
  return true;
}

int64_t TickGrid::samplesAt(int64_t tick, int rate) const {
  // Counting from tick 0 keeps rounding from adding up: at 22050 Hz and 10 ms, ticks 1 and 2 end
  // at samples 220 and 441, so single ticks give 220 then 221.
  return tick * static_cast<int64_t>(rate) * period_.count() / 1000;
}

size_t TickGrid::DueSamples(int rate) const {
  if (rate <= 0) return 0;
  return static_cast<size_t>(samplesAt(handled_, rate) - samplesAt(handled_ - due_, rate));
}

GridLagPolicy DefaultLagPolicy(int sampleRate) {
  const auto ms = [sampleRate](int n) { return static_cast<size_t>(std::max(sampleRate, 0)) * n / 1000; };
  return {.cushion = ms(20), .cushionStep = ms(10), .maxCushion = ms(60), .maxLag = ms(200)};
}

GridMixer::GridMixer(GridLagPolicy policy) : policy_(policy) {
  // Because Held() exceeds maxLag before any drop, these raises keep Held() - cushion in Mix from
  // going negative.
  policy_.maxCushion = std::max(policy_.maxCushion, policy_.cushion);
  policy_.maxLag = std::max(policy_.maxLag, policy_.maxCushion);
}

void GridMixer::Push(uint32_t key, std::span<const int16_t> samples) {
  auto [it, added] = streams_.try_emplace(key);
  Stream& s = it->second;
  if (added) s.cushion = policy_.cushion;
  s.removed = false;
  s.fifo.insert(s.fifo.end(), samples.begin(), samples.end());
}

void GridMixer::Remove(uint32_t key) {
  auto it = streams_.find(key);
  if (it != streams_.end()) it->second.removed = true;
}

Samples GridMixer::Mix(size_t n) {
  acc_.assign(n, 0);
  for (auto it = streams_.begin(); it != streams_.end();) {
    Stream& s = it->second;
    // A stream starts only once its cushion is full, or at once after Remove so it can drain what
    // is left.
    if (!s.playing && s.Held() > 0 && (s.removed || s.Held() >= s.cushion)) s.playing = true;
    if (s.playing) {
      const size_t take = std::min(s.Held(), n);
      const int16_t* src = s.fifo.data() + s.head;
      for (size_t i = 0; i < take; ++i) acc_[i] += src[i];
      s.head += take;
      if (take < n && !s.removed) {
        // Ran dry: silence for the rest, and a larger cushion before it plays again.
        ++dryRuns_;
        s.playing = false;
        s.cushion = std::min(s.cushion + policy_.cushionStep, policy_.maxCushion);
      }
    }
    if (s.removed && s.Held() == 0) {
      it = streams_.erase(it);
      continue;
    }
    // For example, at 48000 Hz under the default policy, with the cushion still 960, 9601 held
    // samples drop 8641.
    if (s.Held() > policy_.maxLag) {
      const size_t drop = s.Held() - s.cushion;
      s.head += drop;
      dropped_ += drop;
    }
    if (s.head == s.fifo.size()) {
      s.fifo.clear();
      s.head = 0;
    } else if (s.head * 2 >= s.fifo.size()) {
      s.fifo.erase(s.fifo.begin(), s.fifo.begin() + static_cast<std::ptrdiff_t>(s.head));
      s.head = 0;
    }
    ++it;
  }
  Samples out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(acc_[i], std::numeric_limits<int16_t>::min(),
                                                      std::numeric_limits<int16_t>::max()));
  }
  return out;
}

}  // namespace vx::audio
