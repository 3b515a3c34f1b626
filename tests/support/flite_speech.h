// Spoken English made with flite's "slt" voice when a test runs: clear synthetic speech that a
// recogniser understands almost perfectly, the fixture of the speech-recognition tests and
// benchmarks (espeak-ng's voices are too robotic for recognition).
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "audio/samples.h"
#include "tests/support/child_process.h"

namespace vx::testing {

// Whether the flite program is installed with its "slt" voice.
inline bool FliteAvailable() {
  int status = -1;
  const std::string voices = RunOutput({"flite", "-lv"}, &status);
  return status == 0 && voices.find("slt") != std::string::npos;
}

// text spoken by flite's "slt" voice, as mono samples at `rate` Hz (flite speaks at 16 kHz; any
// other rate is resampled). Empty when flite is missing or fails. The text is given with -t, so
// it is never read as a file name or an option.
inline audio::Samples FliteSpeech(const std::string& text, int rate = 16000) {
  int status = -1;
  const std::string wav = RunOutput({"flite", "-voice", "slt", "-t", text, "-o", "/dev/stdout"}, &status);
  if (status != 0) return {};
  auto decoded = audio::DecodeMonoWAV(wav);
  if (decoded.pcm.empty() || decoded.sampleRate <= 0) return {};
  return audio::ResampleLinear(std::move(decoded.pcm), static_cast<int>(decoded.sampleRate), rate);
}

// The words of a text as a recogniser writes them, for comparing a transcript with what was said:
// runs of letters, digits and apostrophes, lower-cased ("I'm here." → "i'm", "here").
inline std::vector<std::string> SpokenWords(std::string_view text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

}  // namespace vx::testing
