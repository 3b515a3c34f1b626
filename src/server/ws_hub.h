// The live event channel: every connected WebSocket client gets each broadcast event. The hub
// also carries the caption channel (caption_hub.h), whose frames it sends already encoded.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/queue.h"
#include "net/http_server.h"

namespace vx::net {
class WebSocket;
}

namespace vx::server {

struct wsMessage {
  std::string Type;     // "type"
  std::string Content;  // "content"
};

// The text of one event frame: {"type":...,"content":...} and a newline.
std::string encodeWsMessage(const wsMessage& m);

// One queued frame: its text as sent, and its type for the log line when it is dropped.
struct wsFrame {
  std::string type;
  std::string text;
};

struct wsClient {
  net::WebSocket* conn = nullptr;
  BoundedQueue<wsFrame> send{64};
  void writeLoop(const Context& done);
  void readLoop(std::chrono::steady_clock::duration keepalive);
};

class wsHub {
 public:
  static constexpr std::chrono::seconds kKeepalive{30};
  static constexpr size_t kMaxIncomingBytes = 64 << 10;

  // keepalive: how long a client may stay silent before it is sent a keepalive ping.
  explicit wsHub(std::chrono::steady_clock::duration keepalive = kKeepalive) : keepalive_(keepalive) {}

  // The handler of the channel's route (/ws/translation, /ws/captions).
  void handle(net::Request& req, net::Response& resp);
  // Sends the event {"type", "content"}. Never blocks on a client: one lock, one non-blocking
  // enqueue per client.
  void Broadcast(std::string_view type, std::string_view content);
  // Sends one frame as it is, like Broadcast; `type` names it in the log line of a full queue.
  void BroadcastFrame(std::string_view type, std::string frame);
  size_t clientCount() const;

 private:
  std::chrono::steady_clock::duration keepalive_;
  mutable std::mutex mu_;
  std::unordered_set<std::shared_ptr<wsClient>> clients_;
};

}  // namespace vx::server
