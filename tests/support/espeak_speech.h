// Spoken English made with espeak-ng when a test runs, as mono 16 kHz samples: the speech
// fixture of the tests and benchmarks that drive the real voice-activity detector.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/samples.h"

namespace vx::testing {

// Empty when espeak-ng is missing or fails. text must not contain a single quote.
inline audio::Samples Speech16k(const std::string& text) {
  static std::atomic<int> seq{0};
  auto path = std::filesystem::temp_directory_path() /
              ("vx-speech-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + ".wav");
  // std::system waits for the child.
  std::string cmd = "espeak-ng -w '" + path.string() + "' '" + text + "' 2>/dev/null";
  if (text.find('\'') != std::string::npos || std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  auto decoded = audio::DecodeMonoWAV(wav);
  if (decoded.pcm.empty()) return {};
  return audio::ResampleLinear(std::move(decoded.pcm), static_cast<int>(decoded.sampleRate), 16000);
}

}  // namespace vx::testing
