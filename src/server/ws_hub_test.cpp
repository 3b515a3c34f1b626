// The live event channel over real WebSocket connections.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "server/test_harness.h"
#include "tests/support/log_capture.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;
using Internals = testing::ServerInternals;
using testing::WsClient;

using vx::testing::LogCapture;

// Gives a short keepalive, so tests see pings within milliseconds instead of after the 30 second
// default.
Options WithKeepalive(std::chrono::milliseconds d) {
  Options o;
  o.wsKeepalive = d;
  return o;
}

TEST(WsHub, NoClientBroadcastDoesNothing) {
  LogCapture logs;
  TestServer ts;
  ts.server().Broadcast("transcript", "hello");
  // With an empty hub the broadcast loop has nothing to enqueue, so no drop line is logged.
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(WsHub, EveryClientGetsEveryEventInOrder) {
  TestServer ts;
  auto a = ts.Connect();
  auto b = ts.Connect();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(ts.WaitForClients(2));
  ts.server().Broadcast("transcript", "a <b> & c");
  ts.server().Broadcast("translation", "second");
  ts.server().Broadcast("error", "");
  // Each client has its own queue, so both clients receive all three events in broadcast order.
  for (WsClient* c : {&*a, &*b}) {
    auto m1 = c->Read();
    ASSERT_TRUE(m1) << m1.error().message();
    EXPECT_EQ(*m1, "{\"type\":\"transcript\",\"content\":\"a \\u003cb\\u003e \\u0026 c\"}\n");
    auto m2 = c->Read();
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, "{\"type\":\"translation\",\"content\":\"second\"}\n");
    auto m3 = c->Read();
    ASSERT_TRUE(m3);
    EXPECT_EQ(*m3, "{\"type\":\"error\",\"content\":\"\"}\n");
  }
}

// A client that sees the channel open gets every event broadcast from then on, also those that
// come before the connection's handler has started.
TEST(WsHub, EventsRightAfterTheHandshakeReachTheClient) {
  // There is no WaitForClients here. The broadcast follows Connect at once, and it reaches the
  // client only if the hub took the client in before answering the handshake. Twenty rounds give a
  // race there a chance to show.
  for (int round = 0; round < 20; ++round) {
    TestServer ts;
    auto c = ts.Connect();
    ASSERT_TRUE(c);
    ts.server().Broadcast("error", "capture error: gone");
    auto m = c->Read();
    ASSERT_TRUE(m) << "round " << round << ": " << m.error().message();
    EXPECT_EQ(*m, "{\"type\":\"error\",\"content\":\"capture error: gone\"}\n");
  }
}

TEST(WsHub, KeepaliveAfterSilenceAndConnectionStaysUsable) {
  TestServer ts(config::Config{}, WithKeepalive(150ms));
  auto c = ts.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(ts.WaitForClients(1));
  const std::string ping = "{\"type\":\"ping\",\"content\":\"keepalive\"}\n";
  // The first ping comes after 150 ms of client silence, well inside the 5 second read limit.
  auto m = c->Read(5s);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, ping);
  ts.server().Broadcast("transcript", "still here");
  m = c->Read(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "{\"type\":\"transcript\",\"content\":\"still here\"}\n");
  m = c->Read(5s);  // the next silent interval brings the next ping
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, ping);
  // Messages from the client are read and ignored; it stays connected.
  ASSERT_TRUE(c->Write("anything"));
  EXPECT_EQ(Internals::clientCount(ts.server()), 1u);
}

TEST(WsHub, ClientMessagesRestartTheKeepaliveWait) {
  TestServer ts(config::Config{}, WithKeepalive(400ms));
  auto c = ts.Connect();
  ASSERT_TRUE(c);
  // Talk every 50 ms for 1.2 s: three keepalive intervals pass, but never one in silence.
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(c->Write("tick"));
    // This read is expected to time out. It stays outstanding and is continued by the next Read
    // call.
    auto m = c->Read(50ms);
    ASSERT_FALSE(m) << "unexpected message while the client talks: " << *m;
  }
  auto m = c->Read(5s);  // silence now
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "{\"type\":\"ping\",\"content\":\"keepalive\"}\n");
}

TEST(WsHub, ClosedClientIsRemovedAtOnce) {
  LogCapture logs;
  TestServer ts;
  auto c = ts.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(ts.WaitForClients(1));
  ASSERT_TRUE(c->Close());
  EXPECT_TRUE(ts.WaitForClients(0));
  ts.server().Broadcast("transcript", "nobody");
  // The closed client already left the hub, so the broadcast finds no full queue to log.
  EXPECT_EQ(logs.Count("dropping"), 0u);

  // A connection that just drops (no close frame) goes as well.
  {
    auto d = ts.Connect();
    ASSERT_TRUE(d);
    ASSERT_TRUE(ts.WaitForClients(1));
  }
  EXPECT_TRUE(ts.WaitForClients(0));
}

TEST(WsHub, StuckClientDropsOnlyItsOwnMessages) {
  LogCapture logs;
  TestServer ts;
  auto fast = ts.Connect();
  // A 4096 byte receive buffer fills after a few frames, and the server's writer for this client
  // then stalls.
  auto stuck = ts.Connect({}, 4096);  // never reads
  ASSERT_TRUE(fast && stuck);
  ASSERT_TRUE(ts.WaitForClients(2));

  std::atomic<int> received{0};
  std::atomic<bool> readFailed{false};
  const int total = 220;
  // 220 frames of 64 KiB are sent. The stuck client's writer stalls and its 64 slot queue fills,
  // after which each broadcast logs a drop for that client only.
  const std::string content(64 << 10, 'x');
  std::thread reader([&] {
    for (int i = 0; i < total; ++i) {
      auto m = fast->Read(20s);
      if (!m || m->find("\"type\":\"transcript\"") == std::string::npos) {
        readFailed = true;
        return;
      }
      ++received;
    }
  });
  for (int i = 0; i < total && !readFailed; ++i) {
    ts.server().Broadcast("transcript", content);
    // Pace on the reading client only, so its queue never fills.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The next broadcast waits until the fast client has read frame i, so its queue holds at most
    // one frame and never drops.
    while (received.load() <= i && !readFailed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
  }
  reader.join();
  EXPECT_FALSE(readFailed);
  EXPECT_EQ(received.load(), total);  // the reading client got everything
  const size_t drops = logs.Count("ws client send buffer full, dropping \"transcript\" message");
  EXPECT_GT(drops, 0u);
  // Every captured line is a drop line, so neither the writer nor the reader of either client
  // logged an error.
  EXPECT_EQ(drops, logs.Lines().size());  // nothing else was logged
  EXPECT_EQ(Internals::clientCount(ts.server()), 2u);  // the stuck client stays connected
}

TEST(WsHub, HandshakeErrors) {
  TestServer ts;
  // A GET with no upgrade headers is answered with 400.
  auto r = ts.Get("/ws/translation");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // A POST with valid upgrade headers is refused with 405.
  r = ts.Do("POST", "/ws/translation", "",
            {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  r = ts.Get("/ws/translation", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "8"},
                                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // None of the refused handshakes added a client to the hub.
  EXPECT_EQ(Internals::clientCount(ts.server()), 0u);
  // In-process callers cannot take a connection over.
  net::Response resp = ts.Call("GET", "/ws/translation",
                               {}, {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(resp.status, 400);
}

TEST(WsHub, OversizedIncomingMessageEndsTheConnection) {
  TestServer ts;
  auto c = ts.Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(ts.WaitForClients(1));
  // One byte over kMaxIncomingBytes exceeds the server's maxMessageBytes, so the server ends the
  // connection.
  ASSERT_TRUE(c->Write(std::string(wsHub::kMaxIncomingBytes + 1, 'a')));
  auto m = c->Read(5s);
  EXPECT_FALSE(m);
  EXPECT_TRUE(ts.WaitForClients(0));
}

TEST(WsHub, ServerShutdownEndsOpenConnections) {
  auto ts = std::make_unique<TestServer>();
  auto c = ts->Connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(ts->WaitForClients(1));
  ts->Stop();  // returns only once every connection thread has finished
  EXPECT_EQ(Internals::clientCount(ts->server()), 0u);
  // The connection ended with the server, so the read fails instead of waiting for the full two
  // seconds.
  EXPECT_FALSE(c->Read(2s));
}

}  // namespace
}  // namespace vx::server
