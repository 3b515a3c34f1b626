// The caption channel (/ws/captions): each segment's transcript in the spoken language and each
// target's translation in its language, one line per message, for caption pages drawn over a
// stream's video. Same clients, queues, keepalive and slow-client rule as the event channel: it
// is a second wsHub that sends caption frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/ws_hub.h"

namespace vx::server {

// One caption line. On the wire: {"type":"caption","language":...,"text":...,"segment":...}
// and a newline; "<", ">" and "&" escaped like every event.
struct captionMessage {
  std::string Language;  // the language code as the start request gave it
  std::string Text;
  int64_t Segment = 0;   // the session's segment number
};

std::string encodeCaption(const captionMessage& m);

class captionHub {
 public:
  explicit captionHub(std::chrono::steady_clock::duration keepalive = wsHub::kKeepalive) : hub_(keepalive) {}

  // The handler of /ws/captions.
  void handle(net::Request& req, net::Response& resp) { hub_.handle(req, resp); }
  // Never blocks on a client.
  void Publish(std::string_view language, std::string_view text, int64_t segment);
  size_t clientCount() const { return hub_.clientCount(); }

 private:
  wsHub hub_;
};

}  // namespace vx::server
