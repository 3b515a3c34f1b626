// WebSocket frames from a client after a real handshake on /ws/translation: the listener's
// upgrade, the WebSocket reader (frame header, masking, lengths, fragmentation, control frames,
// close codes) and the event hub. The first input byte picks the form of the rest:
//   even: raw bytes, sent as they are after the handshake;
//   odd:  a list of frames, each [flags][length][payload...] where flags holds FIN (0x80),
//         RSV bits (0x70) and the opcode (0x0f); they are framed and masked here, so the
//         fuzzer reaches what lies behind a well-formed frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/server_fixture.h"

namespace {

constexpr std::string_view kHandshake =
    "GET /ws/translation HTTP/1.1\r\nHost: 127.0.0.1:8004\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

void AppendFrame(std::string& out, uint8_t flags, std::string_view payload) {
  out.push_back(static_cast<char>(flags));
  const size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  }
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
}

std::string Frames(std::string_view in) {
  std::string out;
  while (in.size() >= 2) {
    const auto flags = static_cast<uint8_t>(in[0]);
    size_t len = static_cast<uint8_t>(in[1]);
    in.remove_prefix(2);
    if (len > in.size()) len = in.size();
    AppendFrame(out, flags, in.substr(0, len));
    in.remove_prefix(len);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto& fx = vx::fuzz::ServerFixture::Get();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string frames = (data[0] & 1) ? Frames(rest) : std::string(rest);
  // As a client must: the frames go once the handshake is answered. (The server reads the
  // handshake as an HTTP request; bytes that came with it are not frames yet.)
  vx::testing::RawClient raw(fx.Port(), AF_INET, 60);
  if (!raw.ok() || !raw.Send(kHandshake)) std::abort();
  const std::string reply = raw.ReadUntil("\r\n\r\n");
  // The handshake is well-formed and trusted: it is always accepted.
  if (!reply.starts_with("HTTP/1.1 101 ")) {
    std::fprintf(stderr, "handshake refused: %.200s\n", reply.c_str());
    std::abort();
  }
  raw.Send(frames);
  raw.CloseWrite();
  (void)raw.ReadAll();
  return 0;
}
