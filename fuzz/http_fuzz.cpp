// Raw request bytes to the real listener and the server's whole route table: request lines,
// methods, targets with any escape, headers, bodies, several requests on one connection.
// Faults: a sanitizer report, a handler or connection that ends in an exception (the fixture's
// log sink aborts), a reply that is not HTTP, a listener that stops answering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/server_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& fx = vx::fuzz::ServerFixture::Get();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string reply = fx.Exchange(bytes);
  if (!vx::fuzz::LooksLikeHttpReply(reply)) std::abort();
  // The listener must still answer the next client: a cheap GET after every 64 inputs.
  static unsigned n = 0;
  if (++n % 64 == 0) {
    const std::string ok = fx.Exchange("GET /api/app-version HTTP/1.1\r\nHost: 127.0.0.1:8004\r\n\r\n");
    if (!ok.starts_with("HTTP/1.1 200 ")) std::abort();
  }
  return 0;
}
