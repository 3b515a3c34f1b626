#include "audio/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vx::audio {

namespace {

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>(v >> 8);
}
void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Resamples into a freshly allocated block; the caller has checked that the rates differ and
// that the input is not empty.
Samples resample(std::span<const int16_t> in, int srcRate, int dstRate) {
  const size_t outLen = ResampledLength(in.size(), srcRate, dstRate);
  Samples out(outLen);
  if (outLen == 0) return out;
  const double step = static_cast<double>(srcRate) / static_cast<double>(dstRate);
  const size_t n = in.size();
  const int16_t last = in[n - 1];
  for (size_t i = 0; i < outLen; ++i) {
    const double pos = static_cast<double>(i) * step;
    const auto idx = static_cast<size_t>(pos);
    if (idx + 1 < n) {
      const double frac = pos - static_cast<double>(idx);
      out[i] = clipInt16((1.0 - frac) * in[idx] + in[idx + 1] * frac);
    } else {
      out[i] = last;
    }
  }
  return out;
}

}  // namespace

int16_t clipInt16(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  if (v != v) return 0;  // NaN (a NaN gain): silence rather than an undefined conversion
  return static_cast<int16_t>(v);
}

Samples MixPadded(std::span<const int16_t> a, double aVolume, std::span<const int16_t> b, double bVolume) {
  const size_t n = std::max(a.size(), b.size());
  const size_t both = std::min(a.size(), b.size());
  Samples out(n);
  // Three straight loops (overlap, then whichever input is longer) keep the per-sample
  // length tests out of the hot loop.
  for (size_t i = 0; i < both; ++i) out[i] = clipInt16(a[i] * aVolume + b[i] * bVolume);
  for (size_t i = both; i < a.size(); ++i) out[i] = clipInt16(a[i] * aVolume);
  for (size_t i = both; i < b.size(); ++i) out[i] = clipInt16(0.0 + b[i] * bVolume);
  return out;
}

size_t ResampledLength(size_t n, int srcRate, int dstRate) {
  if (srcRate <= 0 || dstRate <= 0) return 0;  // never passed by the system; no output rather than garbage
  const double ratio = static_cast<double>(dstRate) / static_cast<double>(srcRate);
  const double len = std::round(ratio * static_cast<double>(n));  // halves away from zero
  if (!(len > 0)) return 0;
  return static_cast<size_t>(len);
}

Samples ResampleLinear(Samples&& samples, int srcRate, int dstRate) {
  if (srcRate == dstRate || samples.empty()) return std::move(samples);
  return resample(samples, srcRate, dstRate);
}

Samples ResampleLinear(const Samples& samples, int srcRate, int dstRate) {
  if (srcRate == dstRate || samples.empty()) return samples;
  return resample(samples, srcRate, dstRate);
}

std::string EncodeMonoWAV(std::span<const int16_t> pcm, int sampleRate) {
  const auto dataBytes = static_cast<uint32_t>(2 * pcm.size());
  std::string out(44 + 2 * pcm.size(), '\0');
  char* p = out.data();
  std::memcpy(p + 0, "RIFF", 4);
  put32(p + 4, 36 + dataBytes);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put32(p + 16, 16);
  put16(p + 20, 1);  // PCM
  put16(p + 22, 1);  // channels
  put32(p + 24, static_cast<uint32_t>(sampleRate));
  put32(p + 28, static_cast<uint32_t>(sampleRate) * 2);  // byte rate
  put16(p + 32, 2);                                      // block align
  put16(p + 34, 16);                                     // bits per sample
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, dataBytes);
  char* d = p + 44;
  for (int16_t s : pcm) {
    put16(d, static_cast<uint16_t>(s));
    d += 2;
  }
  return out;
}

DecodedWAV DecodeMonoWAV(std::string_view wav) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(wav.data());
  const size_t size = wav.size();
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    return DecodedWAV{{}, 0};
  }

  uint32_t channels = 1;
  uint32_t rate = 0;
  // The last "data" chunk seen (each one replaces the one before), read once the walk is over
  // so that the result is allocated once.
  bool haveData = false;
  size_t dataStart = 0;
  size_t dataLen = 0;
  uint32_t dataChannels = 1;

  // pos never exceeds size inside the loop; sizes are summed in 64 bits, so a chunk size near
  // 2^32 just moves pos past the end and ends the walk.
  uint64_t pos = 12;
  while (pos <= size && size - pos >= 8) {
    const unsigned char* head = bytes + pos;
    const uint32_t chunkSize = le32(head + 4);
    const uint64_t bodyStart = pos + 8;
    const uint64_t bodyLen = std::min<uint64_t>(chunkSize, size - bodyStart);
    const unsigned char* body = bytes + bodyStart;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (bodyLen >= 16) {
        channels = le16(body + 2);
        rate = le32(body + 4);
      }
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (channels == 0) channels = 1;
      haveData = true;
      dataStart = static_cast<size_t>(bodyStart);
      dataLen = static_cast<size_t>(bodyLen);
      dataChannels = channels;
    }
    pos = bodyStart + chunkSize + (chunkSize & 1u);
  }

  DecodedWAV out;
  out.sampleRate = rate == 0 ? 16000 : static_cast<int64_t>(rate);
  if (haveData) {
    const size_t count = (dataLen / 2) / dataChannels;
    out.pcm.resize(count);
    const unsigned char* d = bytes + dataStart;
    const size_t stride = size_t{2} * dataChannels;
    for (size_t i = 0; i < count; ++i) out.pcm[i] = static_cast<int16_t>(le16(d + i * stride));
  }
  return out;
}

}  // namespace vx::audio
