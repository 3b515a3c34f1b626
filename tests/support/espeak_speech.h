// Spoken English made with espeak-ng when a test runs, as mono 16 kHz samples: the speech
// fixture of the tests and benchmarks that drive the real voice-activity detector.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/samples.h"
#include "tests/support/child_process.h"

namespace vx::testing {

// Empty when espeak-ng is missing or fails. voice: an espeak-ng voice ("en-us"), or empty for
// its default.
inline audio::Samples Speech16k(const std::string& text, const std::string& voice = "") {
  static std::atomic<int> seq{0};
  const auto path = std::filesystem::temp_directory_path() /
                    ("vx-speech-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + ".wav");
  std::vector<std::string> argv = {"espeak-ng"};
  if (!voice.empty()) argv.insert(argv.end(), {"-v", voice});
  argv.insert(argv.end(), {"-w", path.string(), text});
  ChildProcess espeak(argv, {.err = -1});
  const bool ok = espeak.Started() && espeak.Wait() == 0;
  std::ifstream in(path, std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!ok) return {};
  auto decoded = audio::DecodeMonoWAV(wav);
  if (decoded.pcm.empty()) return {};
  return audio::ResampleLinear(std::move(decoded.pcm), static_cast<int>(decoded.sampleRate), 16000);
}

}  // namespace vx::testing
