// The device routes' own logic, apart from HTTP: index and query parsing, the test tone and
// the level measurement.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "audio/audio.h"
#include "common/json.h"

namespace vx::server {

inline constexpr int kToneRate = 44100;
inline constexpr size_t kToneSamples = 26460;  // 0.6 s at 44100 Hz
inline constexpr int kLevelRate = 16000;

// A decimal integer: an optional sign, then digits, nothing else; nullopt otherwise (also
// when it does not fit an int).
std::optional<int> parseDeviceIndex(std::string_view s);

// The first value of key in a raw query string, form-decoded ("+" is a blank); nullopt when the
// key is absent. Each "&"-separated pair is read on its own: one with a bad escape or a ";" is
// skipped, the others still count.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// The test tone's volume from the query value: 1.0 when absent, empty or not a number,
// otherwise clamped to 0..1.
double toneVolume(const std::optional<std::string>& value);

// 0.6 s of 440 Hz at 44100 Hz, scaled by a quarter of full scale times volume.
audio::Samples testTone(double volume);

// The level test's reply for a recording (success true), and the recording scaled so its
// loudest sample is 0.9 of full scale (empty when the peak is 0).
Json levelReply(std::span<const int16_t> recording);
audio::Samples scaledForMonitor(std::span<const int16_t> recording);

}  // namespace vx::server
