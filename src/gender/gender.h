// Speaker gender from one speech segment: the YIN estimate of the fundamental frequency of
// every 32 ms analysis frame (2048 samples, hop 512), averaged over the segment and compared
// with 165 Hz. Pure functions, double precision throughout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::gender {

// "MALE" (mean F0 below 165 Hz), "FEMALE" (165 Hz and above) or "UNKNOWN" (empty block, or
// no estimate that is a number).
std::string DetectGenderFromAudio(std::span<const int16_t> pcm, int sampleRate);

// One F0 estimate in Hz per frame (1 + len(y)/512 frames, centred on multiples of 512 samples),
// searching periods from sr/fmax to sr/fmin samples. y is the peak-normalised signal. Every
// frame yields an estimate; there is no voicing decision. Empty when the period range is empty.
std::vector<double> yinF0(std::span<const double> y, double sr, double fmin, double fmax);

// The verdict for a list of estimates: their mean (not-a-number values skipped) against 165 Hz.
std::string decideGender(std::span<const double> f0);

}  // namespace vx::gender
