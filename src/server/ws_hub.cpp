#include "server/ws_hub.h"

#include <thread>

#include "common/format.h"
#include "common/json.h"
#include "common/log.h"
#include "net/websocket.h"

namespace vx::server {

std::string encodeWsMessage(const wsMessage& m) {
  OrderedJson j;
  j["type"] = m.Type;
  j["content"] = m.Content;
  std::string s = EncodeJSON(j);
  s.push_back('\n');
  return s;
}

void wsClient::writeLoop(const Context& done) {
  try {
    while (auto f = send.Receive(done)) {
      if (!conn->WriteText(f->text)) return;
    }
  } catch (const std::exception& e) {
    // Ends this client's writer only; the read loop notices the dead connection.
    Logf("ws: writer failed: {}", e.what());
  }
}

void wsClient::readLoop(std::chrono::steady_clock::duration keepalive) {
  for (;;) {
    auto r = conn->Read(keepalive);
    switch (r.status) {
      case net::WebSocket::ReadStatus::kMessage:
        continue;  // clients only receive; what they send is thrown away
      case net::WebSocket::ReadStatus::kTimeout:
        send.TrySend(wsFrame{"ping", encodeWsMessage(wsMessage{"ping", "keepalive"})});  // dropped silently when full
        continue;
      case net::WebSocket::ReadStatus::kClosed:
      case net::WebSocket::ReadStatus::kError:
        return;
    }
  }
}

void wsHub::handle(net::Request& req, net::Response& resp) {
  net::WebSocketOptions opts;
  opts.bufferBytes = 4096;
  opts.maxMessageBytes = kMaxIncomingBytes;
  auto client = std::make_shared<wsClient>();
  // Held by the connection's handler: the client leaves the hub when the connection ends, and
  // also when the handshake never completes and the handler never runs.
  std::shared_ptr<void> membership(nullptr, [this, client](void*) {
    std::lock_guard l(mu_);
    clients_.erase(client);
  });
  const bool accepted = net::AcceptWebSocket(req, resp, opts, [this, client, membership](net::WebSocket& ws) {
    client->conn = &ws;
    auto [done, fire] = WithCancel(Context::Background());
    std::thread writer;
    try {
      writer = std::thread([client, done = done] { client->writeLoop(done); });
    } catch (const std::system_error& e) {
      Logf("ws: cannot start writer: {}", e.what());
    }
    if (writer.joinable()) client->readLoop(keepalive_);
    {
      std::lock_guard l(mu_);
      clients_.erase(client);
    }
    fire();
    ws.Close();  // also ends a write that is stuck on a peer that does not read
    if (writer.joinable()) writer.join();
  });
  if (!accepted) return;
  // Joined before the handshake is answered, so a client that sees the channel open gets every
  // event broadcast from then on (they wait in its queue until the writer starts).
  std::lock_guard l(mu_);
  clients_.insert(client);
}

void wsHub::Broadcast(std::string_view type, std::string_view content) {
  BroadcastFrame(type, encodeWsMessage(wsMessage{std::string(type), std::string(content)}));
}

void wsHub::BroadcastFrame(std::string_view type, std::string frame) {
  std::lock_guard l(mu_);
  for (const auto& c : clients_) {
    if (!c->send.TrySend(wsFrame{std::string(type), frame})) {
      Logf("ws client send buffer full, dropping {} message", Quote(type));
    }
  }
}

size_t wsHub::clientCount() const {
  std::lock_guard l(mu_);
  return clients_.size();
}

}  // namespace vx::server
