// The server side of a WebSocket connection (Beast underneath): text frames out, messages in
// with a bounded size, read time-outs that leave the connection usable, automatic answers to
// ping and close frames. One thread may read while another writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "net/http_server.h"

namespace vx::net {

struct WebSocketOptions {
  size_t bufferBytes = 4096;        // read and write buffers
  size_t maxMessageBytes = 64 << 10;  // a bigger incoming message ends the connection
};

class WebSocket {
 public:
  enum class ReadStatus {
    kMessage,   // a text or binary message arrived
    kTimeout,   // nothing arrived in time; the connection stays usable and the read goes on
    kClosed,    // the peer sent a close frame (answered already)
    kError,     // any other failure; the connection is unusable
  };
  struct ReadResult {
    ReadStatus status = ReadStatus::kError;
    std::string message;  // the data for kMessage, the reason for kError
  };

  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Waits for the next message for at most `timeout`. A read that times out stays
  // outstanding: the next call picks it up. Only one thread reads.
  ReadResult Read(std::chrono::steady_clock::duration timeout);
  // Writes one text frame; blocks until written or failed. Only one thread writes.
  Status WriteText(std::string text);
  // Closes the network connection: pending and later reads and writes fail at once.
  void Close();

  struct Impl;
  explicit WebSocket(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks the WebSocket handshake of req. A request that is not a valid handshake gets the
// standard handshake error in resp (405 for a method other than GET, 400 for missing or wrong
// upgrade headers) and false is returned. Otherwise the connection is taken over once the
// handler returns: the handshake is answered (no subprotocol, no compression) and fn runs on
// the connection's thread with the open WebSocket; the connection ends when fn returns.
bool AcceptWebSocket(const Request& req, Response& resp, WebSocketOptions opts,
                     std::function<void(WebSocket&)> fn);

}  // namespace vx::net
