// Oversized and malformed input over a real socket to the real server: each one is answered
// (or dropped) on its own connection, and the server goes on answering the next client.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "server/test_harness.h"
#include "tests/support/raw_client.h"

namespace vx::server {
namespace {

using namespace std::string_literals;
using testing::TestServer;
using vx::testing::HeadOf;
using vx::testing::RawClient;
using vx::testing::StatusOf;

const std::string kIndex = "<!DOCTYPE html><html><body>root</body></html>";

Options Frontend() {
  Options o;
  o.frontend = memoryTree({{"index.html", kIndex}, {"_next/static/app.js", "js"}});
  return o;
}

// A masked client frame header announcing `length` payload bytes (64-bit length form).
std::string BigFrameHeader(uint64_t length) {
  std::string f = "\x81\xFF"s;
  for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((length >> shift) & 0xFF));
  f += "\x01\x02\x03\x04"s;
  return f;
}

TEST(HostileRequests, EachEndsOnlyItsOwnConnection) {
  TestServer ts(config::Config{}, Frontend());
  const std::string hostLine = fmt::format("Host: 127.0.0.1:{}\r\n", ts.Port());
  const std::string host = hostLine + "Connection: close\r\n";
  std::string manyFields;
  for (int i = 0; i < 40; ++i) manyFields += fmt::format("X-Fill-{}: {}\r\n", i, std::string(2000, 'a'));

  struct Case {
    std::string name;
    std::string bytes;
    bool closeWrite;  // the client ends its side after sending
    int status;       // 0: the server answers nothing
  } cases[] = {
      {"header block over 64 KiB", "GET / HTTP/1.1\r\n" + host + manyFields + "\r\n", false, 431},
      {"one field over 64 KiB", "GET / HTTP/1.1\r\n" + host + "Cookie: " + std::string(70000, 'c') + "\r\n\r\n",
       false, 431},
      {"request line over 8 KiB", "GET /?" + std::string(9000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", false, 414},
      {"query on a cleaned path", "GET //x?" + std::string(66000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", false, 414},
      {"query on /index.html", "GET /index.html?" + std::string(66000, 'q') + " HTTP/1.1\r\n" + host + "\r\n",
       false, 414},
      {"redirect that grows past 8 KiB", "GET //" + std::string(3000, '"') + " HTTP/1.1\r\n" + host + "\r\n", false,
       414},
      {"header with NUL", "GET / HTTP/1.1\r\n" + host + "X-A: a\0b\r\n\r\n"s, false, 400},
      {"truncated header", "GET / HTTP/1.1\r\n" + host + "X-Half: ", true, 400},
      {"truncated body", "POST /api/activate HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n{\"a\"", true, 0},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\xff\xfe\r\n\r\n"s, false, 400},
      {"nothing at all", "", true, 0},
      {"WebSocket frame over the cap",
       "GET /ws/translation HTTP/1.1\r\n" + hostLine +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
           BigFrameHeader(1 << 20) + std::string(70000, 'w'),
       false, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RawClient raw(ts.Port());
      ASSERT_TRUE(raw.ok());
      raw.Send(c.bytes);  // the server may stop reading early; what it answered still counts
      if (c.closeWrite) raw.CloseWrite();
      const std::string got = raw.ReadAll();  // returns once the server closes the connection
      EXPECT_EQ(StatusOf(got), c.status) << HeadOf(got);
      if (c.status == 414) {
        EXPECT_TRUE(got.ends_with("\r\n\r\nURI Too Long\n")) << got.substr(0, 300);
      }
      if (c.status == 431) {
        EXPECT_TRUE(got.ends_with("\r\n\r\nRequest Header Fields Too Large\n")) << got.substr(0, 300);
      }
      if (c.status == 101) {
        // The oversized frame ends the session: the server's next frame is a close frame.
        const size_t body = got.find("\r\n\r\n");
        ASSERT_LT(body + 4, got.size());
        EXPECT_EQ(got[body + 4], '\x88');
      }
    }
    auto next = ts.Get("/");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, kIndex);
  }
  EXPECT_TRUE(ts.WaitForClients(0));
}

}  // namespace
}  // namespace vx::server
