// DecodeMonoWAV, which reads WAV bytes returned by speech services, and the speech engines'
// parseWAVInt16 (a WAV file, or else raw 16-bit PCM) on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio/samples.h"
#include "tts/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view wav(reinterpret_cast<const char*>(data), size);
  const auto got = vx::audio::DecodeMonoWAV(wav);

  // Invariants: never more samples than the input holds; rate 0 exactly when the header is
  // not RIFF/WAVE; a file always comes back with a positive rate.
  if (got.pcm.size() > size / 2) std::abort();
  const bool riff = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
  if (riff != (got.sampleRate > 0)) std::abort();
  if (!riff && !got.pcm.empty()) std::abort();

  // The engines' reader: the decoder's samples for a WAV file, every 16-bit pair otherwise.
  const auto speech = vx::tts::parseWAVInt16(wav);
  if (riff ? speech != got.pcm : speech.size() != size / 2) std::abort();

  // What the speech engines do next: re-encode and resample to the pipeline's rates.
  if (got.sampleRate > 0 && got.sampleRate <= 384000) {
    const int rate = static_cast<int>(got.sampleRate);
    const auto again = vx::audio::DecodeMonoWAV(vx::audio::EncodeMonoWAV(got.pcm, rate));
    if (again.pcm != got.pcm || again.sampleRate != rate) std::abort();
    const auto r16 = vx::audio::ResampleLinear(got.pcm, rate, 16000);
    if (!got.pcm.empty() && r16.size() != vx::audio::ResampledLength(got.pcm.size(), rate, 16000) &&
        rate != 16000) {
      std::abort();
    }
    const auto mixed = vx::audio::MixPadded(got.pcm, 0.7, r16, 1.3);
    if (mixed.size() != std::max(got.pcm.size(), r16.size())) std::abort();
  }
  return 0;
}
