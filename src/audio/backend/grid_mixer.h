// The fixed 10 ms grid that the capture loops run on, and the mixer that sums several streams
// sample by sample on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>

#include "audio/samples.h"
#include "common/context.h"

namespace vx::audio {

inline constexpr std::chrono::milliseconds kGridTick{10};

// Ticks on a fixed grid counted from construction: tick k falls at start + k·period. A loop that
// was held up catches up in one step (Due() > 1) rather than losing time, so the samples it hands
// out add up to exactly the time that passed; only a hold-up longer than maxCatchUp gives up the
// ticks beyond one (Skipped()), and the grid goes on from there.
class TickGrid {
 public:
  explicit TickGrid(std::chrono::milliseconds period = kGridTick,
                    std::chrono::milliseconds maxCatchUp = std::chrono::seconds(1),
                    Context::Clock::time_point start = Context::Clock::now());

  // Waits for the next tick not yet handled. False when ctx is done (at once if it already is).
  bool Wait(const Context& ctx);

  // Ticks handled by the last Wait (at least 1), and ticks it gave up after a long hold-up.
  int64_t Due() const { return due_; }
  int64_t Skipped() const { return skipped_; }
  // The number of samples at rate that the last Wait's ticks stand for. Summed over the calls it
  // is the exact count for the time since the start (less the skipped ticks): no rounding drift.
  size_t DueSamples(int rate) const;

 private:
  int64_t samplesAt(int64_t tick, int rate) const;

  std::chrono::milliseconds period_;
  int64_t maxCatchUp_;  // in ticks
  Context::Clock::time_point start_;
  int64_t handled_ = 0;  // index of the last tick handled
  int64_t due_ = 0;
  int64_t skipped_ = 0;
};

// How the mixer treats a stream that is late or early, in samples at the grid's rate.
struct GridLagPolicy {
  size_t cushion = 0;      // a stream joins (and rejoins after running dry) once it holds this much
  size_t cushionStep = 0;  // added to a stream's cushion each time it runs dry ...
  size_t maxCushion = 0;   // ... up to this
  size_t maxLag = 0;       // most a stream may hold after a step; beyond it the oldest samples go
};

// 20 ms cushion, growing by 10 ms per dry run up to 60 ms; at most 200 ms held per stream.
GridLagPolicy DefaultLagPolicy(int sampleRate);

// Sums several streams, each from a FIFO of its own, on a fixed grid: every Mix(n) takes n samples
// from each stream, so the result runs at exactly the grid's rate whatever the streams deliver,
// and streams that deliver in different bursts still line up sample for sample. Nothing waits for
// a stream:
// - A new stream is silent until its FIFO holds its cushion; then it joins.
// - A stream that runs dry within a step gives what it has, silence for the rest, and waits for
//   its cushion again; the cushion grows by one step (up to the limit), so a stream that delivers
//   in larger bursts soon stops running dry.
// - A stream that holds more than maxLag after a step loses its oldest samples down to its
//   cushion: no stream is ever more than maxLag behind the grid.
// - A removed stream plays out what it holds, then leaves.
// The sum saturates at the 16-bit limits. Not thread-safe: one owner feeds and mixes.
class GridMixer {
 public:
  explicit GridMixer(GridLagPolicy policy);

  // Appends samples to the stream's FIFO; an unknown key starts a stream (a removed one that is
  // still playing out is taken back).
  void Push(uint32_t key, std::span<const int16_t> samples);
  // The stream plays out what it holds and then leaves. Unknown keys are ignored.
  void Remove(uint32_t key);
  // The next n samples of the sum.
  Samples Mix(size_t n);

  // Streams present (also those still playing out).
  size_t Streams() const { return streams_.size(); }
  bool Has(uint32_t key) const { return streams_.contains(key); }
  // Totals since construction, for log lines: steps in which a stream ran dry, samples dropped
  // by the lag limit.
  uint64_t DryRuns() const { return dryRuns_; }
  uint64_t DroppedSamples() const { return dropped_; }

 private:
  struct Stream {
    Samples fifo;
    size_t head = 0;  // first unread sample of fifo
    size_t cushion = 0;
    bool playing = false;   // joined the mix
    bool removed = false;   // plays out, then leaves
    size_t Held() const { return fifo.size() - head; }
  };

  GridLagPolicy policy_;
  std::map<uint32_t, Stream> streams_;
  std::vector<int32_t> acc_;
  uint64_t dryRuns_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace vx::audio
