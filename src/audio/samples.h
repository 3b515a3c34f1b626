// Sample blocks and the pure functions on them. A block is mono signed 16-bit PCM; its rate
// travels beside it. Nothing here modifies an input block, and nothing here keeps state.
//
// This header depends on the standard library only, so that the WAV decoder can be built on
// its own (the fuzz target compiles samples.cpp directly).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::audio {

// One block of mono, signed 16-bit samples.
using Samples = std::vector<int16_t>;

// The 16-bit value of v: 32767 above, -32768 below, otherwise v truncated toward zero.
int16_t clipInt16(double v);

// a·aVolume + b·bVolume sample by sample (double precision), clipped to 16 bits. The result has
// the length of the longer input; the shorter one counts as silence beyond its end.
Samples MixPadded(std::span<const int16_t> a, double aVolume, std::span<const int16_t> b, double bVolume);

// Linear-interpolation resampling, no filtering and no state between calls; the tail past the
// last input sample is held. With equal rates or an empty input the input block itself comes
// back: the rvalue overload hands back the very buffer it was given (no copy, no allocation),
// the const& overload has to copy since the caller keeps its block.
Samples ResampleLinear(Samples&& samples, int srcRate, int dstRate);
Samples ResampleLinear(const Samples& samples, int srcRate, int dstRate);
// The resampled length for an input of n samples: round(n · dstRate / srcRate), halves away
// from zero, never negative.
size_t ResampledLength(size_t n, int srcRate, int dstRate);

// A complete 16-bit mono PCM WAV file: 44-byte header, then the samples little-endian.
std::string EncodeMonoWAV(std::span<const int16_t> pcm, int sampleRate);

struct DecodedWAV {
  Samples pcm;         // first channel of every frame; empty when unusable
  int64_t sampleRate = 0;  // the file's 32-bit field; 0 when not RIFF/WAVE; 16000 when absent or 0
};

// Reads the first channel of a RIFF/WAVE file's "data" chunk as 16-bit samples. Outside input:
// never reads past the end of wav, whatever the chunk sizes say; a truncated chunk yields the
// samples present. Never fails; an unusable file gives an empty block.
DecodedWAV DecodeMonoWAV(std::string_view wav);

}  // namespace vx::audio
