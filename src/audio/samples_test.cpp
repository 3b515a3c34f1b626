#include "audio/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vx::audio {
namespace {

using ::testing::ElementsAreArray;

// Little-endian helpers for building WAV files by hand.
std::string u16(uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}
std::string chunk(std::string_view id, std::string_view body) {
  std::string s(id);
  s += u32(static_cast<uint32_t>(body.size()));
  s += body;
  if (body.size() % 2 == 1) s.push_back('\0');
  return s;
}
std::string fmtBody(uint16_t channels, uint32_t rate) {
  return u16(1) + u16(channels) + u32(rate) + u32(rate * 2u * channels) + u16(static_cast<uint16_t>(2 * channels)) +
         u16(16);
}
std::string pcmBytes(const std::vector<int16_t>& s) {
  std::string out;
  for (int16_t v : s) out += u16(static_cast<uint16_t>(v));
  return out;
}
// Decodes from a heap block of exactly the input's size, so that AddressSanitizer reports any
// read past the end (a std::string may carry spare capacity, or keep short text inline).
DecodedWAV decodeExact(std::string_view wav) {
  std::unique_ptr<char[]> buf(new char[wav.size()]);
  std::memcpy(buf.get(), wav.data(), wav.size());
  return DecodeMonoWAV(std::string_view(buf.get(), wav.size()));
}
std::string riff(std::string_view chunks) { return "RIFF" + u32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + std::string(chunks); }

TEST(MixPadded, Table) {
  struct Case {
    const char* name;
    Samples a;
    double aVol;
    Samples b;
    double bVol;
    Samples want;
  };
  const std::vector<Case> cases = {
      {"shorter first input is silence past its end", {100, 200, 300}, 0.5, {10, 20, 30, 40, 50}, 2.0,
       {70, 140, 210, 80, 100}},
      {"shorter second input", {1000, 1000, 1000}, 1.0, {1}, 1.0, {1001, 1000, 1000}},
      {"clip high", {30000}, 1.0, {10000}, 1.0, {32767}},
      {"clip low", {-30000}, 1.0, {-10000}, 1.0, {-32768}},
      {"exact limits kept", {32767, -32768}, 1.0, {}, 0.0, {32767, -32768}},
      {"truncation toward zero, positive", {5}, 0.5, {0}, 1.0, {2}},
      {"truncation toward zero, negative", {-5}, 0.5, {0}, 1.0, {-2}},
      {"both empty", {}, 1.0, {}, 1.0, {}},
      {"zero gains", {123, -456}, 0.0, {789}, 0.0, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(MixPadded(c.a, c.aVol, c.b, c.bVol), ElementsAreArray(c.want));
  }
}

TEST(MixPadded, InputsUntouched) {
  const Samples a = {30000, 1, 2};
  const Samples b = {30000};
  Samples out = MixPadded(a, 1.0, b, 1.0);
  EXPECT_EQ(a, (Samples{30000, 1, 2}));
  EXPECT_EQ(b, (Samples{30000}));
  EXPECT_THAT(out, ElementsAreArray({32767, 1, 2}));
}

TEST(ResampleLinear, LengthsAndHeldTail) {
  struct Case {
    const char* name;
    Samples in;
    int src, dst;
    Samples want;
  };
  const std::vector<Case> cases = {
      {"48k to 16k, 3 samples give 1", {300, 600, 900}, 48000, 16000, {300}},
      {"48k to 16k, 1 sample gives none", {300}, 48000, 16000, {}},
      {"48k to 16k, 2 samples round 0.667 up to 1", {300, 600}, 48000, 16000, {300}},
      {"16k to 24k, 2 samples give 3, tail held", {0, 300}, 16000, 24000, {0, 200, 300}},
      {"16k to 24k, 3 samples give 5 (4.5 rounded away from zero)", {0, 300, 600}, 16000, 24000,
       {0, 200, 400, 600, 600}},
      {"interpolation truncates toward zero", {0, -301}, 16000, 24000, {0, -200, -301}},
      {"up by 2, tail held", {10, 20}, 8000, 16000, {10, 15, 20, 20}},
      {"decimation picks without filtering", {1, 2, 3, 4, 5, 6}, 48000, 16000, {1, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Samples in = c.in;
    EXPECT_THAT(ResampleLinear(in, c.src, c.dst), ElementsAreArray(c.want));
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(ResampledLength(c.in.size(), c.src, c.dst), c.want.size());
  }
}

TEST(ResampleLinear, OneSecond48kTo16kIsExactlyOneSecond) {
  Samples in(48000, 7);
  EXPECT_EQ(ResampleLinear(in, 48000, 16000).size(), 16000u);
  // 441 samples at 44.1 kHz are 10 ms: 160 samples at 16 kHz.
  EXPECT_EQ(ResampleLinear(Samples(441, 1), 44100, 16000).size(), 160u);
}

TEST(ResampleLinear, EqualRatesReturnTheVeryBlock) {
  Samples in = {1, 2, 3};
  const int16_t* p = in.data();
  Samples out = ResampleLinear(std::move(in), 16000, 16000);
  EXPECT_EQ(out.data(), p);  // the same buffer, handed back
  EXPECT_THAT(out, ElementsAreArray({1, 2, 3}));

  Samples empty;
  empty.reserve(10);
  const int16_t* q = empty.data();
  Samples out2 = ResampleLinear(std::move(empty), 48000, 16000);
  EXPECT_EQ(out2.data(), q);  // an empty block also comes back as it is

  const Samples kept = {4, 5};
  EXPECT_THAT(ResampleLinear(kept, 24000, 24000), ElementsAreArray({4, 5}));
}

TEST(EncodeMonoWAV, HeaderBytes) {
  const std::string empty = EncodeMonoWAV({}, 16000);
  const std::string wantEmpty = "RIFF" + u32(36) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) +
                                u32(32000) + u16(2) + u16(16) + "data" + u32(0);
  EXPECT_EQ(empty, wantEmpty);
  ASSERT_EQ(empty.size(), 44u);

  const Samples pcm = {1, -1, 0x1234, -32768, 32767};
  const std::string wav = EncodeMonoWAV(pcm, 24000);
  ASSERT_EQ(wav.size(), 44u + 10u);
  EXPECT_EQ(wav.substr(4, 4), u32(36 + 10));
  EXPECT_EQ(wav.substr(24, 4), u32(24000));
  EXPECT_EQ(wav.substr(28, 4), u32(48000));
  EXPECT_EQ(wav.substr(40, 4), u32(10));
  EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xff\xff\x34\x12\x00\x80\xff\x7f", 10));
}

TEST(DecodeMonoWAV, RoundTrip) {
  Samples pcm(1000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 97 - 30000);
  const auto got = DecodeMonoWAV(EncodeMonoWAV(pcm, 22050));
  EXPECT_EQ(got.sampleRate, 22050);
  EXPECT_EQ(got.pcm, pcm);
}

TEST(DecodeMonoWAV, Table) {
  const std::string stereo = pcmBytes({1, 100, 2, 200, 3, 300});
  struct Case {
    const char* name;
    std::string wav;
    Samples want;
    int64_t rate;
  };
  const std::vector<Case> cases = {
      {"empty input", "", {}, 0},
      {"shorter than 12 bytes", "RIFF\0\0\0\0WAV", {}, 0},
      {"not RIFF", "RIFX" + u32(4) + "WAVE", {}, 0},
      {"RIFF but not WAVE", "RIFF" + u32(4) + "AVI " + chunk("data", pcmBytes({1})), {}, 0},
      {"header only", riff(""), {}, 16000},
      {"stereo: first channel at the file's rate", riff(chunk("fmt ", fmtBody(2, 44100)) + chunk("data", stereo)),
       {1, 2, 3}, 44100},
      {"data before fmt: read as mono, rate of the later fmt",
       riff(chunk("data", stereo) + chunk("fmt ", fmtBody(2, 8000))), {1, 100, 2, 200, 3, 300}, 8000},
      {"no fmt chunk: 16000 Hz", riff(chunk("data", pcmBytes({5, 6}))), {5, 6}, 16000},
      {"fmt rate 0 reads as 16000", riff(chunk("fmt ", fmtBody(1, 0)) + chunk("data", pcmBytes({5}))), {5}, 16000},
      {"zero channels read as one", riff(chunk("fmt ", fmtBody(0, 8000)) + chunk("data", pcmBytes({5, 6}))), {5, 6},
       8000},
      {"short fmt body ignored",
       riff(chunk("fmt ", fmtBody(2, 8000).substr(0, 14)) + chunk("data", pcmBytes({5, 6}))), {5, 6}, 16000},
      {"unknown chunks skipped, odd sizes padded",
       riff(chunk("LIST", "abc") + chunk("fmt ", fmtBody(1, 12000)) + chunk("junk", "x") +
            chunk("data", pcmBytes({7, 8}))),
       {7, 8}, 12000},
      {"later data chunk replaces the earlier one",
       riff(chunk("fmt ", fmtBody(1, 8000)) + chunk("data", pcmBytes({1, 2, 3})) + chunk("data", pcmBytes({9}))),
       {9}, 8000},
      {"truncated data yields the samples present",
       riff(chunk("fmt ", fmtBody(1, 8000))) + "data" + u32(1000) + pcmBytes({4, 5}) + "\x06", {4, 5}, 8000},
      {"odd data length drops the half sample", riff(chunk("fmt ", fmtBody(1, 8000)) + chunk("data", std::string("\x01\x00\x02", 3))),
       {1}, 8000},
      {"stereo partial frame dropped", riff(chunk("fmt ", fmtBody(2, 8000)) + chunk("data", pcmBytes({1, 2, 3}))), {1},
       8000},
      {"data size near 2^32", riff(chunk("fmt ", fmtBody(1, 8000))) + "data" + u32(0xFFFFFFFF) + pcmBytes({4}), {4},
       8000},
      {"chunk size near 2^32 before the data ends the walk",
       riff(chunk("fmt ", fmtBody(1, 8000))) + "LIST" + u32(0xFFFFFFFE) + chunk("data", pcmBytes({4})), {}, 8000},
      {"65535 channels", riff(chunk("fmt ", fmtBody(65535, 8000)) + chunk("data", pcmBytes({1, 2, 3}))), {}, 8000},
      {"rate above 2^31 kept", riff(chunk("fmt ", fmtBody(1, 0xFFFFFFFF)) + chunk("data", pcmBytes({1}))), {1},
       4294967295LL},
      {"fewer than 8 bytes after the last chunk", riff(chunk("data", pcmBytes({3})) + "dat"), {3}, 16000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decodeExact(c.wav);
    EXPECT_THAT(got.pcm, ElementsAreArray(c.want));
    EXPECT_EQ(got.sampleRate, c.rate);
  }
}

// Malformed files: every truncation and every single-byte corruption of a few valid ones.
// Run under AddressSanitizer (label sanitize), this shows that no input makes the decoder read
// outside its input.
TEST(DecodeMonoWAV, MalformedInputsStayInBounds) {
  const std::vector<std::string> files = {
      riff(chunk("LIST", "abcde") + chunk("fmt ", fmtBody(2, 8000)) + chunk("data", pcmBytes({1, 2, 3, 4, 5, 6}))),
      riff(chunk("data", pcmBytes({1, 2, 3})) + chunk("fmt ", fmtBody(1, 16000))),
      riff(chunk("fmt ", fmtBody(1, 22050)) + chunk("data", "\x01")),
  };
  size_t decoded = 0;
  for (const auto& wav : files) {
    for (size_t n = 0; n <= wav.size(); ++n) {
      const auto got = decodeExact(std::string_view(wav).substr(0, n));
      EXPECT_LE(got.pcm.size(), n / 2);
      ++decoded;
    }
    for (size_t pos = 0; pos < wav.size(); ++pos) {
      for (unsigned char v : {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff}) {
        std::string bad = wav;
        bad[pos] = static_cast<char>(v);
        const auto got = decodeExact(bad);
        EXPECT_LE(got.pcm.size(), bad.size() / 2);
        ++decoded;
      }
    }
  }
  EXPECT_GT(decoded, 500u);
}

}  // namespace
}  // namespace vx::audio
