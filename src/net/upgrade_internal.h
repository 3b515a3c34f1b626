// Shared by the listener and the WebSocket side: how a handler's upgrade request travels
// from the Response back to the connection thread. Only the net .cpp files include this.
#pragma once

#include <functional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/websocket.h"

namespace vx::net {

struct UpgradeState {
  WebSocketOptions opts;
  std::function<void(WebSocket&)> fn;
};

// Answers the handshake on sock and runs state.fn with the open WebSocket. Returns when fn
// returns (or at once when the handshake cannot be written).
void RunUpgrade(boost::asio::ip::tcp::socket& sock,
                const boost::beast::http::request<boost::beast::http::string_body>& req,
                const UpgradeState& state);

}  // namespace vx::net
