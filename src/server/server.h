// The control server: the route table with every API route, the CORS wrapper, the live event
// hub and the frontend files, shared by all request threads.
//
// Adding a group of routes: write src/server/routes_<group>.cpp with a function
// `void register<Group>Routes(Server& s)` that calls s.mux.Handle(...) with the routes'
// patterns, declare it at the end of this header, and call it from New (server.cpp) at the
// group's place in the table order. Handlers use writeJSON / writeError / decodeBody
// (server/reply.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "audio/audio.h"
#include "config/config.h"
#include "googleauth/token_source.h"
#include "net/http_server.h"
#include "server/file_tree.h"
#include "server/router.h"
#include "server/static_handler.h"
#include "server/translation_state.h"
#include "server/ws_hub.h"

namespace vx::pipeline {
class Broadcaster;
}
namespace vx::appupdate {
class Manager;
}
namespace vx::appregistry {
class Reporter;
}

namespace vx::server {

// Construction options beyond the Config: what the desktop shell and tests set.
struct Options {
  // The web view's own host (host and port, e.g. "wails.localhost"); empty until the desktop
  // shell sets it. Requests from that origin are trusted like the loopback ones.
  std::string webViewHost;
  // How long a WebSocket client may stay silent before it gets a keepalive ping.
  std::chrono::steady_clock::duration wsKeepalive = wsHub::kKeepalive;
  // Overall time-out of every call passed through to the auth service (tests shorten it).
  std::chrono::milliseconds authServiceTimeout = std::chrono::seconds(15);
  // The frontend tree to serve instead of FrontendDir / the program's own files (tests).
  std::shared_ptr<FileTree> frontend;
};

// A callback stored once by one thread and read by request threads: a request sees either
// nothing or the complete callback.
template <class F>
class SharedCallback {
 public:
  void Set(std::function<F> f) {
    auto p = f ? std::make_shared<const std::function<F>>(std::move(f)) : nullptr;
    std::lock_guard l(mu_);
    fn_ = std::move(p);
  }
  std::shared_ptr<const std::function<F>> Get() const {
    std::lock_guard l(mu_);
    return fn_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::function<F>> fn_;
};

class Server {
 public:
  // Never fails; does no network or file work. The enumerator serves the device routes and every
  // session's capture and playback; without one (tests of other route groups) the device
  // routes answer with the error "no audio back end".
  static std::unique_ptr<Server> New(config::Config cfg, std::shared_ptr<audio::Enumerator> enumerator,
                                     Options opts = {});
  static std::unique_ptr<Server> New(config::Config cfg, Options opts = {}) {
    return New(std::move(cfg), nullptr, std::move(opts));
  }
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The CORS wrapper around the route table; used by the listener and by in-process callers.
  net::Handler Handler();
  // Stops the background workers owned by the server. Leaves sessions, WebSocket clients and
  // the listener alone.
  void Close();
  // Hands the event to every WebSocket client; never blocks.
  void Broadcast(std::string_view type, std::string_view content);

  void OnUpdateExit(std::function<void()> fn);
  void OnDeepLink(std::function<void(std::string token)> fn);
  void OnActivate(std::function<void()> fn);

  // The CORS wrapper's step, then the route table (what Handler() returns calls this).
  void ServeHTTP(net::Request& req, net::Response& resp);

  // Desktop mode only: creates and starts the installation reporter and the update manager
  // (routes_update.cpp). Never fails; failures are logged. Call before serving requests.
  void StartReporting();
  // Wakes the installation reporter, if there is one, without waiting.
  void wakeReporter();
  // True when the update manager says the running version must be updated before a new
  // session may start.
  bool updateRequired() const;

  // --- Shared with the route groups of this module (not for other modules) ---
  // Google access tokens from the token broker for the engines; closed by Close.
  std::shared_ptr<googleauth::TokenSource> googleTokens;
  config::Config cfg;
  Options opts;
  std::shared_ptr<audio::Enumerator> audio;  // may be null in tests
  // Sessions send their events through this (it forwards to Broadcast).
  std::shared_ptr<pipeline::Broadcaster> broadcaster;
  wsHub hub;
  Router mux;
  staticHandler frontend;
  std::mutex updateMu;
  std::function<void()> updateExit;  // guarded by updateMu
  std::thread updateExitTimer;       // guarded by updateMu; joined by the destructor
  // Set by StartReporting before requests are served; null in headless mode.
  std::unique_ptr<appupdate::Manager> updater;
  std::unique_ptr<appregistry::Reporter> reporter;
  SharedCallback<void(std::string)> onDeepLink;
  SharedCallback<void()> onActivate;
  // Last, so that a session still running at destruction stops before what it uses goes away.
  TranslationState state;

 private:
  Server(config::Config c, Options o, staticHandler f);
};

// An origin that parses as an http URL whose host (with port) is the web view's own host,
// "127.0.0.1:" + port or "localhost:" + port.
bool isTrustedOrigin(std::string_view origin, std::string_view port, std::string_view webViewHost);

// A Host header that names this program: "127.0.0.1:" + port, "localhost:" + port,
// "[::1]:" + port (names without regard to case) or the web view's own host. Every loopback
// request, and every request to the routes that hand out or change the sign-in token, with
// any other Host is refused (a page reaching 127.0.0.1 through a rebound DNS name sends its
// own name); see access.h for requests from other computers.
bool isTrustedHost(std::string_view host, std::string_view port, std::string_view webViewHost);

// Route groups, registered by New in this order.
void registerDeviceRoutes(Server& s);
void registerTranslationRoutes(Server& s);
void registerSRTRoutes(Server& s);
void registerSigninRoutes(Server& s);  // sign-in pass-through, token file routes, deep link
void registerActivationRoutes(Server& s);
void registerEventRoutes(Server& s);
void registerUpdateRoutes(Server& s);

}  // namespace vx::server
