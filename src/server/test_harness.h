// Test harness for the control server, shared by every route group's tests: a Server with a
// given Config listening on 127.0.0.1 (port chosen by the system, written into cfg.Port so
// trusted origins work), plain HTTP calls, in-process calls and WebSocket clients.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "net/http_client.h"
#include "appregistry/reporter.h"
#include "appupdate/manager.h"
#include "server/server.h"

namespace vx::server::testing {

// The test seam of Server: its private state, for this module's tests only.
struct ServerInternals {
  static const config::Config& cfg(const Server& s) { return s.cfg; }
  static TranslationState& state(Server& s) { return s.state; }
  static const std::shared_ptr<googleauth::TokenSource>& googleTokens(const Server& s) { return s.googleTokens; }
  static appregistry::Reporter* reporter(const Server& s) { return s.reporter.get(); }
  static appupdate::Manager* updater(const Server& s) { return s.updater.get(); }
  // Installs a reporter and an update manager without starting them (StartReporting starts
  // the ones it makes itself).
  static void setReporting(Server& s, std::unique_ptr<appregistry::Reporter> r, std::unique_ptr<appupdate::Manager> m) {
    s.reporter = std::move(r);
    s.updater = std::move(m);
  }
  static size_t clientCount(const Server& s) { return s.hub.clientCount(); }
  static size_t captionClientCount(const Server& s) { return s.captions.clientCount(); }
  // The exit callback the install route calls (OnUpdateExit), or null.
  static std::function<void()> updateExit(Server& s) {
    std::lock_guard l(s.updateMu);
    return s.updateExit;
  }
};

class WsClient {
 public:
  ~WsClient();
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;

  // Connects to ws://127.0.0.1:port + path with the extra handshake headers.
  // recvBuffer > 0 shrinks the socket's receive buffer (a client that stops reading then
  // stalls the server's writer quickly).
  static Result<WsClient> Connect(int port, std::string_view path = "/ws/translation", const net::Headers& headers = {},
                                  int recvBuffer = 0);

  // The next message, or an error after `timeout` (kind ErrorKind::kDeadlineExceeded; the read goes on
  // and the next call continues it) or when the connection ends.
  Result<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  Status Write(std::string_view text);
  // Sends a close frame and waits for the answer.
  Status Close();

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class TestServer {
 public:
  // cfg.Port is replaced by the port actually used.
  explicit TestServer(config::Config cfg = {}, Options opts = {},
                      std::shared_ptr<audio::Enumerator> enumerator = nullptr);
  ~TestServer();

  Server& server() { return *server_; }
  int Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>"
  const config::Config& cfg() const { return ServerInternals::cfg(*server_); }

  Result<net::HttpResponse> Do(std::string method, std::string_view target, std::string body = {},
                               net::Headers headers = {});
  Result<net::HttpResponse> Get(std::string_view target, net::Headers headers = {}) {
    return Do("GET", target, {}, std::move(headers));
  }
  // Calls the handler in-process, as the desktop web view does.
  net::Response Call(std::string method, std::string target, std::string body = {}, net::Headers headers = {});
  Result<WsClient> Connect(const net::Headers& headers = {}, int recvBuffer = 0) {
    return WsClient::Connect(port_, "/ws/translation", headers, recvBuffer);
  }
  // Polls until the hub holds n clients (true) or the time passes (false).
  bool WaitForClients(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  void Stop();

 private:
  std::unique_ptr<Server> server_;
  std::unique_ptr<net::HttpServer> http_;
  std::thread serveThread_;
  int port_ = 0;
  net::HttpClient client_;
};

}  // namespace vx::server::testing
