// The WebRTC voice-activity detector from libwebrtc-audio-processing. The library exports the
// detector's C functions but ships no header for them, so they are declared here with the
// signatures of the installed version (0.3).
#include <bit>
#include <cstring>
#include <memory>

#include "vad/vad.h"

extern "C" {
struct WebRtcVadInst;
typedef struct WebRtcVadInst VadInst;
VadInst* WebRtcVad_Create(void);
void WebRtcVad_Free(VadInst* handle);
int WebRtcVad_Init(VadInst* handle);
int WebRtcVad_set_mode(VadInst* handle, int mode);
int WebRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
}

namespace vx::vad {

namespace {

struct FreeVad {
  void operator()(VadInst* h) const { WebRtcVad_Free(h); }
};

// One detector with its reusable frame buffer. The buffer holds the frame as 16-bit
// little-endian samples (2 bytes each), as the detector reads them; it is kept as int16_t
// storage so that the detector gets properly aligned samples.
struct Detector {
  std::unique_ptr<VadInst, FreeVad> handle;
  int sampleRate = 0;
  std::vector<int16_t> buf;

  bool isSpeech(std::span<const int16_t> frame) {
    if (frame.empty()) return false;  // no valid frame is empty; spares the detector a null pointer
    buf.resize(frame.size());  // grows only for a longer frame than any before
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buf.data(), frame.data(), frame.size_bytes());
    } else {
      for (size_t i = 0; i < frame.size(); ++i) {
        const auto u = static_cast<uint16_t>(frame[i]);
        buf[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
      }
    }
    return WebRtcVad_Process(handle.get(), sampleRate, buf.data(), buf.size()) == 1;
  }
};

}  // namespace

Result<IsSpeechFunc> NewWebRTCIsSpeech(int sampleRate, int mode) {
  auto d = std::make_shared<Detector>();
  d->handle.reset(WebRtcVad_Create());
  if (!d->handle) return Fail("webrtcvad: create failed");
  if (WebRtcVad_Init(d->handle.get()) != 0) return Fail("webrtcvad: init failed");
  if (WebRtcVad_set_mode(d->handle.get(), mode) != 0) return Fail(fmt::format("webrtcvad: set mode {} failed", mode));
  d->sampleRate = sampleRate;
  d->buf.reserve(320);  // 640 bytes: one 20 ms frame at 16 kHz
  return IsSpeechFunc([d = std::move(d)](std::span<const int16_t> frame) { return d->isSpeech(frame); });
}

}  // namespace vx::vad
