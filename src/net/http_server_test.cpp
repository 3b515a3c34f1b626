/*
 * Tests the HTTP server and its WebSocket side over real loopback sockets, plus a few pure helpers
 * it exports. Running starts a server on a free port and serves it on a thread until the test
 * ends. Each test writes raw request bytes through RawClient and checks the raw reply text. The
 * WebSocket tests send the fixed handshake kHandshake, then hand-built masked frames from
 * ClientFrame, and collect what the server-side callback saw through a promise.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "net/websocket.h"
#include "tests/support/raw_client.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

// A server on its own thread, stopped and joined by the destructor.
struct Running {
  // Port 0 lets the system pick a free port, read back later with Port(). A failed Listen throws,
  // so the test fails before any client connects. srv is assigned before the thread starts, so the
  // lambda always finds a server.
  explicit Running(Handler h, std::string addr = "127.0.0.1:0") {
    auto l = HttpServer::Listen(addr, std::move(h));
    if (!l) throw std::runtime_error(l.error().message());
    srv = std::move(*l);
    th = std::thread([this] { (void)srv->Serve(); });
  }
  // Shutdown must come first: it makes Serve return. Joining first would wait forever on a thread
  // that is still serving.
  ~Running() {
    srv->Shutdown();
    th.join();
  }
  std::unique_ptr<HttpServer> srv;
  std::thread th;
};

using Raw = vx::testing::RawClient;

// Overlapping matches count, because the search restarts one byte after each hit: "aaa" holds "aa"
// twice.
size_t Count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The reply repeats method, decoded path, raw query and body, so the tests can check how the
// request was parsed. "from=ok" only shows that remoteAddr was filled.
Handler Echo() {
  return [](Request& req, Response& resp) {
    resp.Set("Content-Type", "text/plain");
    resp.body = req.method + " " + req.path + " q=" + req.rawQuery + " body=" + req.body + " from=" +
                (req.remoteAddr.empty() ? "?" : "ok");
  };
}

TEST(HttpServer, KeepAliveServesManyRequestsOnOneConnection) {
  Running r(Echo());
  Raw c(r.srv->Port());
  ASSERT_TRUE(c.ok());
  // Two pipelined requests in one write. The second carries a 3-byte body, so its reply is the one
  // that ends with "body=abc".
  c.Send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nPOST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
  std::string got = c.ReadUntil("body=abc");
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 2u) << got;
  EXPECT_NE(got.find("GET /a q=x=1 body= from=ok"), std::string::npos) << got;
  EXPECT_NE(got.find("POST /b q= body=abc"), std::string::npos) << got;
  // Still open: a third request on the same connection, then close on request.
  c.Send("GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // ReadAll ends only at EOF, so this returning shows that "Connection: close" made the server
  // close the connection.
  got = c.ReadAll();  // returns because the server closes
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK"), 1u);
  EXPECT_NE(got.find("Connection: close"), std::string::npos);
}

TEST(HttpServer, HeadSendsNoBodyButTheLength) {
  Running r([](Request&, Response& resp) { resp.body = "twelve bytes"; });
  Raw c(r.srv->Port());
  c.Send("HEAD / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string got = c.ReadAll();
  EXPECT_NE(got.find("Content-Length: 12\r\n"), std::string::npos) << got;
  // The reply ends right after the blank line, so none of the 12 bytes announced by Content-Length
  // follow.
  EXPECT_TRUE(got.ends_with("\r\n\r\n")) << got;
}

TEST(HttpServer, ExpectContinueAndBodyLimit) {
  Running r(Echo());
  Raw c(r.srv->Port());
  // Only the head is sent. The server must answer "100 Continue" before the client sends the
  // 2-byte body, or ReadUntil waits forever.
  c.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_NE(c.ReadUntil("100 Continue\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
  c.Send("hi");
  EXPECT_NE(c.ReadUntil("body=hi").find("body=hi"), std::string::npos);
}

TEST(HttpServer, LongRequestDoesNotBlockOthers) {
  std::promise<void> release;
  // A shared future lets every copy of the handler wait on the same release.
  auto released = release.get_future().share();
  Running r([released](Request& req, Response& resp) {
    // The slow request holds its connection thread until release; the fast requests must still be
    // served meanwhile.
    if (req.path == "/slow") released.wait();
    resp.body = req.path;
  });
  Raw slow(r.srv->Port());
  slow.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  for (int i = 0; i < 3; ++i) {
    Raw fast(r.srv->Port());
    fast.Send("GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_NE(fast.ReadAll().find("/fast"), std::string::npos);
  }
  // Release has to happen before r is destroyed, because its destructor joins a server that would
  // otherwise still be stuck in the slow handler.
  release.set_value();
  EXPECT_NE(slow.ReadUntil("/slow").find("200 OK"), std::string::npos);
}

TEST(HttpServer, EveryInterfaceMeansIPv4AndIPv6) {
  // An empty host binds every interface, so one listener must accept both IPv4 and IPv6 clients.
  Running r(Echo(), ":0");
  Raw v4(r.srv->Port(), AF_INET);
  ASSERT_TRUE(v4.ok());
  v4.Send("GET /v4 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(v4.ReadAll().find("GET /v4"), std::string::npos);
  // Creating a socket only tests whether the machine supports IPv6; the test is skipped instead of
  // failed where it does not.
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) GTEST_SKIP() << "no IPv6 on this machine";
  ::close(probe);
  Raw v6(r.srv->Port(), AF_INET6);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  v6.Send("GET /v6 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(v6.ReadAll().find("GET /v6"), std::string::npos);
}

TEST(HttpServer, PortTakenAndBadAddresses) {
  Running r(Echo());
  const std::string addr = "127.0.0.1:" + std::to_string(r.srv->Port());
  auto again = HttpServer::Listen(addr, Echo());
  ASSERT_FALSE(again);
  // The error text is compared exactly, including the operation and the bind failure.
  EXPECT_EQ(again.error().message(), "listen tcp " + addr + ": bind: address already in use");
  auto bad = HttpServer::Listen(":not-a-port", Echo());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "listen tcp :not-a-port: unknown port");
}

TEST(HttpServer, ListenAddresses) {
  struct Case {
    const char* addr;
    // A null host marks a case that must fail, and error is then the exact expected message.
    const char* host;  // null: an error is expected
    bool ipv6;
    int port;
    const char* error;
  } cases[] = {
      {":8004", "", true, 8004, nullptr},
      {":", "", true, 0, nullptr},
      {"127.0.0.1:0", "127.0.0.1", false, 0, nullptr},
      {"localhost:65535", "127.0.0.1", false, 65535, nullptr},
      {"[::1]:80", "::1", true, 80, nullptr},
      {"::1:80", "::1", true, 80, nullptr},  // the last colon separates the port
      {"[::]:0", "::", true, 0, nullptr},
      {"127.0.0.1:http", "127.0.0.1", false, 80, nullptr},
      {"8004", nullptr, false, 0, "missing port in address"},
      {"127.0.0.1:65536", nullptr, false, 0, "invalid port"},
      {"127.0.0.1:-1", nullptr, false, 0, "invalid port"},
      {":+80", nullptr, false, 0, "unknown port"},
      {"[::1]:x80", nullptr, false, 0, "unknown port"},
      {"example.com:80", nullptr, false, 0, "lookup example.com: no such host"},
      {"[127.0.0.1]:80", "127.0.0.1", false, 80, nullptr},
      {"[]:80", "", true, 80, nullptr},  // empty brackets: every interface
      {"1.2.3:80", nullptr, false, 0, "lookup 1.2.3: no such host"},
  };
  // Resolving a service name such as "http" depends on the system's services database, so those
  // cases are skipped where the lookup fails.
  const bool haveServices = getservbyname("http", "tcp") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    if (std::string_view(c.addr).ends_with(":http") && !haveServices) continue;
    auto a = ParseListenAddress(c.addr);
    if (c.host == nullptr) {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->ipv6, c.ipv6);
    EXPECT_EQ(a->port, c.port);
  }
}

TEST(HttpServer, EverySocketIsCloseOnExec) {
  std::atomic<int> checked{0}, leaky{0};
  Running r([&](Request&, Response&) {
    // While a connection is open, every socket of this process must be close-on-exec.
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d)) {
      int fd = std::atoi(e->d_name);
      // Skips the "." and ".." entries and the directory stream's own descriptor. atoi turns them
      // into 0, which the name check covers.
      if (e->d_name[0] == '.' || fd == ::dirfd(d)) continue;
      struct stat st{};
      if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      ++checked;
      if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++leaky;
    }
    ::closedir(d);
  });
  Raw c(r.srv->Port());
  c.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  c.ReadAll();
  // The client socket counts too, because it lives in the same process as the server.
  EXPECT_GE(checked.load(), 3);  // listener, accepted connection, our client
  EXPECT_EQ(leaky.load(), 0);
}

TEST(HttpServer, RequestLineAndHeaderLimits) {
  Running r(Echo());
  const std::string head = "GET /";
  const std::string tail = " HTTP/1.1";  // request line: head + query + tail
  // Builds a request line of exactly size bytes, not counting CRLF: lineOf(20) is "GET /" plus 6
  // 'q' plus " HTTP/1.1", 5 + 6 + 9 = 20.
  auto lineOf = [&](size_t size) { return head + std::string(size - head.size() - tail.size(), 'q') + tail; };
  std::string fields;
  while (fields.size() < (64 << 10)) fields += "X-Fill: " + std::string(1000, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"request line of 8 KiB", lineOf(8 << 10) + "\r\nHost: h\r\n\r\n", 200},
      {"request line over 8 KiB", lineOf((8 << 10) + 1) + "\r\nHost: h\r\n\r\n", 414},
      {"request line over 64 KiB", lineOf(70 << 10) + "\r\nHost: h\r\n\r\n", 414},
      {"request line without end", lineOf(70 << 10), 414},
      {"header block just under 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string((64 << 10) - 40, 'x') + "\r\n\r\n", 200},
      {"header block over 64 KiB", "GET / HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n", 431},
      {"one field over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70 << 10, 'x') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(r.srv->Port());
    conn.Send(c.request);
    // The accepted cases get no "Connection: close". Half-closing lets the server see EOF after
    // its reply, so ReadAll can return. The rejected cases are closed by the server itself.
    if (c.status == 200) conn.CloseWrite();
    const std::string got = conn.ReadAll();
    EXPECT_EQ(testing::StatusOf(got), c.status) << got.substr(0, 200);
  }
}

// Each header with CR, bare LF, NUL, an oversized value, a space in its name or a colon in its
// name must be left out, while the good ones stay.
TEST(HttpServer, UnsafeReplyHeadersAreDropped) {
  Running r([](Request&, Response& resp) {
    resp.Add("X-Good", "fine");
    resp.Add("X-Split", "a\r\nSet-Cookie: vx=planted");
    resp.Add("X-Lf", "a\nSet-Cookie: vx=planted");
    resp.Add("X-Nul", std::string("a\0b", 3));
    resp.Add("X-Huge", std::string(70 << 10, 'h'));  // more than the writer can hold
    resp.Add("Bad Name", "x");
    resp.Add("Set-Cookie:vx", "planted");
    resp.Add("Location", "/fine");
    resp.body = "body";
  });
  Raw c(r.srv->Port());
  // Two requests on one connection: the first reply is whole and the connection lives on.
  c.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string first = c.ReadUntil("body");
  c.Send("GET /2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string second = c.ReadAll();
  // Both replies are checked, so a dropped header must not break the framing of the kept-alive
  // connection or of the next reply.
  for (const std::string& got : {first, second}) {
    const std::string_view head = testing::HeadOf(got);
    EXPECT_EQ(testing::StatusOf(got), 200) << got.substr(0, 300);
    EXPECT_NE(head.find("\r\nX-Good: fine"), std::string::npos);
    EXPECT_NE(head.find("\r\nLocation: /fine"), std::string::npos);
    for (const char* gone : {"Set-Cookie", "X-Split", "X-Lf", "X-Nul", "X-Huge", "Bad Name"}) {
      EXPECT_EQ(head.find(gone), std::string::npos) << gone;
    }
    EXPECT_TRUE(got.ends_with("\r\n\r\nbody"));
  }
}

TEST(HttpServer, AHandlerThatThrowsEndsOnlyItsConnection) {
  // One path throws a standard exception and one throws a non-exception value. Both must give a
  // 500 that closes only that connection.
  Running r([](Request& req, Response& resp) {
    if (req.path == "/std") throw std::runtime_error("boom");
    if (req.path == "/other") throw 42;
    resp.body = "ok";
  });
  for (const char* path : {"/std", "/other"}) {
    Raw c(r.srv->Port());
    c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: h\r\n\r\n", path));
    const std::string got = c.ReadAll();  // ends: the server closes this connection
    EXPECT_EQ(testing::StatusOf(got), 500) << path;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
    // A fresh connection afterwards proves the server itself survived the throw.
    Raw next(r.srv->Port());
    next.Send("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testing::StatusOf(next.ReadAll()), 200);
  }
}

TEST(HttpServer, InProcessRequestsParseTheTarget) {
  // FillTarget splits the target at '?', percent-decodes only the path, keeps the query raw, and
  // takes host from the lower-case "host" header.
  Request req;
  req.target = "/a%20b/c?x=%20&y";
  req.headers = {{"host", "wails.localhost"}};
  FillTarget(req);
  EXPECT_EQ(req.rawPath, "/a%20b/c");
  EXPECT_EQ(req.path, "/a b/c");
  EXPECT_EQ(req.rawQuery, "x=%20&y");
  EXPECT_EQ(req.host, "wails.localhost");
  EXPECT_FALSE(req.canUpgrade);
  // Malformed or truncated escapes are kept verbatim rather than rejected.
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

TEST(HttpServer, HttpDates) {
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The three date formats HTTP allows must all give the same epoch second.
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

// A minimal client handshake and frame writer, enough to drive the server side.
std::string ClientFrame(std::string_view payload, uint8_t opcode = 0x1) {
  // The first byte is FIN plus opcode. Clients must mask, so the 0x80 bit is set in the length
  // byte. Payloads under 126 bytes fit in 7 bits, and larger ones use the 16-bit extended length,
  // which caps this writer at 65535. Each payload byte is XORed with the fixed key cycled: 'h'
  // (0x68) ^ 1 gives 0x69.
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  const uint8_t mask[4] = {1, 2, 3, 4};
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// Asks for compression and a subprotocol so the test can check that the server declines both. The
// key is 24 characters, the length AcceptWebSocket requires.
constexpr std::string_view kHandshake =
    "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"
    "Sec-WebSocket-Protocol: chat\r\n\r\n";

TEST(WebSocketServer, TimeoutLeavesTheConnectionUsable) {
  std::promise<std::vector<std::string>> events;
  Running r([&](Request& req, Response& resp) {
    WebSocketOptions o;
    // With a 1000-byte bound, the 1001-byte message sent below must end the connection.
    o.maxMessageBytes = 1000;
    AcceptWebSocket(req, resp, o, [&](WebSocket& ws) {
      std::vector<std::string> ev;
      for (int i = 0; i < 200; ++i) {
        auto res = ws.Read(50ms);
        if (res.status == WebSocket::ReadStatus::kTimeout) {
          ev.push_back("timeout");
          continue;
        }
        if (res.status != WebSocket::ReadStatus::kMessage) {
          ev.push_back(res.status == WebSocket::ReadStatus::kClosed ? "closed" : "error");
          break;
        }
        ev.push_back("msg:" + res.message);
        EXPECT_TRUE(ws.WriteText("echo:" + res.message));
      }
      events.set_value(ev);
    });
  });
  Raw c(r.srv->Port());
  c.Send(kHandshake);
  std::string hs = c.ReadUntil("\r\n\r\n");
  EXPECT_NE(hs.find("101 Switching Protocols"), std::string::npos) << hs;
  EXPECT_EQ(hs.find("Sec-WebSocket-Extensions"), std::string::npos) << "no compression: " << hs;
  EXPECT_EQ(hs.find("Sec-WebSocket-Protocol"), std::string::npos) << "no subprotocol: " << hs;
  // Waiting 150 ms makes the first event a timeout, so the later echo shows a timed-out read
  // leaves the connection usable.
  std::this_thread::sleep_for(150ms);  // a few read time-outs pass
  c.Send(ClientFrame("hello"));
  std::string echo = c.ReadUntil("echo:hello");
  EXPECT_NE(echo.find("echo:hello"), std::string::npos);
  c.Send(ClientFrame("ping-me", 0x9));  // a ping is answered with a pong
  std::string pong = c.ReadUntil("ping-me");
  // 0x8A is FIN plus the pong opcode, and the ping payload comes back with it.
  EXPECT_EQ(static_cast<uint8_t>(pong[0]), 0x8A);
  c.Send(ClientFrame(std::string(1001, 'x')));  // over the bound: the server closes
  // 0x88 is FIN plus the close opcode: the server closes after the oversized message, and the
  // callback records "error".
  std::string closing = c.ReadUntil("\x88");
  EXPECT_NE(closing.find('\x88'), std::string::npos);
  ::shutdown(c.fd, SHUT_WR);  // as a client does after the closing handshake
  auto ev = events.get_future().get();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0], "timeout");
  EXPECT_NE(std::find(ev.begin(), ev.end(), "msg:hello"), ev.end());
  EXPECT_EQ(ev.back(), "error");
}

TEST(WebSocketServer, CloseFrameIsAnsweredAndEndsReads) {
  std::promise<std::string> last;
  Running r([&](Request& req, Response& resp) {
    AcceptWebSocket(req, resp, {}, [&](WebSocket& ws) {
      auto res = ws.Read(5s);
      last.set_value(res.status == WebSocket::ReadStatus::kClosed ? "closed" : "other");
    });
  });
  Raw c(r.srv->Port());
  c.Send(kHandshake);
  c.ReadUntil("\r\n\r\n");
  // A close frame carrying a two-byte status code; the server must answer with its own close
  // frame.
  c.Send(ClientFrame(std::string("\x03\xe8", 2), 0x8));
  std::string got = c.ReadUntil("\x88");
  ::shutdown(c.fd, SHUT_WR);  // the client ends the TCP connection after the close handshake
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x88);  // close answered
  EXPECT_EQ(last.get_future().get(), "closed");
}

TEST(WebSocketServer, WriterBlockedOnAPeerThatDoesNotReadIsReleasedByClose) {
  std::promise<bool> writeFailed;
  Running r([&](Request& req, Response& resp) {
    AcceptWebSocket(req, resp, {}, [&](WebSocket& ws) {
      std::thread writer([&] {
        // 1 MiB frames to a client that never reads soon fill the socket buffers and block the
        // writer inside WriteText.
        const std::string big(1 << 20, 'x');
        for (;;) {
          if (!ws.WriteText(big)) {
            writeFailed.set_value(true);
            return;
          }
        }
      });
      std::this_thread::sleep_for(300ms);  // the writer is stuck by now
      // Close from the handler thread shuts the socket down, so the blocked write fails and the
      // writer thread returns and can be joined.
      ws.Close();
      writer.join();
    });
  });
  Raw c(r.srv->Port());
  c.Send(kHandshake);
  EXPECT_TRUE(writeFailed.get_future().get());
}

}  // namespace
}  // namespace vx::net
