// The control server: the route table with every API route, the CORS wrapper, the live event
// hub and the frontend files, shared by all request threads.
//
// Adding a group of routes: write src/server/routes_<group>.cpp with a function
// `void register<Group>Routes(Router& mux, ...)` that takes exactly what its handlers use
// (plain parameters, or a small struct declared at the end of this header) and calls
// mux.Handle(...) with the routes' patterns; declare it at the end of this header and call it
// from New (server.cpp) at the group's place in the table order. The Server owns everything a
// group is given and outlives the route table. Handlers use writeJSON / writeError / decodeBody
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
#include "pipeline/pipeline.h"
#include "server/caption_hub.h"
#include "server/cloud_settings.h"
#include "server/file_tree.h"
#include "server/router.h"
#include "server/static_handler.h"
#include "server/translation_state.h"
#include "server/ws_hub.h"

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
  // The cloud settings store; null: the one in the user's roaming folder, opened by New.
  std::shared_ptr<CloudSettings> cloudSettings;
  // Handed to the update manager (its artifactSource): where the installer of a verified https
  // artifact URL is fetched from. Empty, as in the program: the URL itself.
  std::function<std::string(const std::string& url)> updateArtifactSource;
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

namespace testing {
struct ServerInternals;
}

// The pipeline's Broadcaster: every session sends its events through the server to the
// WebSocket clients.
class Server : public pipeline::Broadcaster {
 public:
  // Never fails; does no network work. Its only file work is opening the cloud settings
  // (cloud_settings.h), unless the options bring a store. The enumerator serves the device routes and every
  // session's capture and playback; without one (tests of other route groups) every audio
  // operation fails with "no audio back end".
  static std::unique_ptr<Server> New(config::Config cfg, std::shared_ptr<audio::Enumerator> enumerator,
                                     Options opts = {});
  static std::unique_ptr<Server> New(config::Config cfg, Options opts = {}) {
    return New(std::move(cfg), nullptr, std::move(opts));
  }
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The CORS wrapper around the route table; used by the listener and by in-process callers.
  net::Handler Handler();
  // Stops the background workers owned by the server. Leaves sessions, WebSocket clients and
  // the listener alone.
  void Close();
  // Hands the event to every WebSocket client; never blocks.
  void Broadcast(const std::string& type, const std::string& content) override;
  // Hands the caption line to every client of the caption channel; never blocks.
  void Caption(const std::string& language, const std::string& text, int64_t segment) override;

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
  // Stops the live session, if one runs (as POST /api/translation/stop does); for the
  // process's end, once the listener has stopped.
  void StopSession();
  // True while a live session runs (the desktop window asks before it closes).
  bool SessionRunning();

 private:
  friend struct testing::ServerInternals;  // test seam: test_harness.h
  Server(config::Config c, Options o, staticHandler f, std::shared_ptr<audio::Enumerator> a);

  // Set by StartReporting before requests are served; null in headless mode.
  std::unique_ptr<appupdate::Manager> updater;
  std::function<void()> updateExit;  // guarded by updateMu
  std::thread updateExitTimer;       // guarded by updateMu; joined by the destructor
  std::mutex updateMu;
  std::unique_ptr<appregistry::Reporter> reporter;
  // Google access tokens from the token broker for the engines; closed by Close.
  std::shared_ptr<googleauth::TokenSource> googleTokens;
  // The user's saved service keys, read by the engines under the environment.
  std::shared_ptr<CloudSettings> cloud;
  config::Config cfg;
  Options opts;
  std::shared_ptr<audio::Enumerator> audio;  // never null: a server without audio has one that fails
  wsHub hub;
  captionHub captions;
  Router mux;
  staticHandler frontend;
  SharedCallback<void(std::string)> onDeepLink;
  SharedCallback<void()> onActivate;
  // Last, so that a session still running at destruction stops before what it uses goes away.
  TranslationState state;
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

// --- Route groups, registered by New in this order ---

// The enumerator of a server built without one: every operation fails with "no audio back end".
std::shared_ptr<audio::Enumerator> noAudioEnumerator();

void registerDeviceRoutes(Router& mux, std::shared_ptr<audio::Enumerator> audio);

// What the session routes use.
struct sessionRouteDeps {
  TranslationState& state;
  std::shared_ptr<audio::Enumerator> audio;
  std::shared_ptr<googleauth::TokenSource> googleTokens;  // handed to the engines
  std::string googleCredsPath;                            // GoogleCredsPath of the Config
  std::shared_ptr<CloudSettings> cloud;                   // saved keys under the environment
  // The engines of a start request that leaves one empty (the Config's defaults).
  std::string defaultSTTEngine = config::kDefaultEngine;
  std::string defaultTranslationEngine = config::kDefaultEngine;
  std::string defaultTTSEngine = config::kDefaultEngine;
  pipeline::Broadcaster& events;                          // every session's events go here
  std::function<bool()> updateRequired;                   // asked at each start request
};
void registerTranslationRoutes(Router& mux, const sessionRouteDeps& d);
void registerSRTRoutes(Router& mux, TranslationState& state);

// What the engine and cloud-settings routes use.
struct engineRouteDeps {
  std::string port;
  std::string webViewHost;
  std::shared_ptr<CloudSettings> cloud;
  std::shared_ptr<googleauth::TokenSource> googleTokens;  // signed in: Google is usable
};
// GET /api/engines, GET and PUT /api/settings/cloud.
void registerEngineRoutes(Router& mux, const engineRouteDeps& d);
// Google engines can authenticate: a credentials file, a saved service account, or a sign-in
// token for the token broker.
bool googleReady(const CloudSettings& cloud, const googleauth::TokenSource* brokerTokens);

// What the sign-in routes use: the auth service, the program's own names, the callbacks.
struct signinRouteDeps {
  std::string authServiceURL;
  std::chrono::milliseconds authServiceTimeout;
  std::string port;
  std::string webViewHost;
  std::function<void()> wakeReporter;  // after a token has been saved
  const SharedCallback<void(std::string)>& onDeepLink;
};
// Sign-in pass-through, token file routes, deep link.
void registerSigninRoutes(Router& mux, const signinRouteDeps& d);

void registerActivationRoutes(Router& mux, const SharedCallback<void()>& onActivate);

// What the update routes use; the references are the Server's own fields.
struct updateRouteDeps {
  std::string port;
  std::string webViewHost;
  TranslationState& state;
  const std::unique_ptr<appupdate::Manager>& updater;  // set before serving, or never
  std::mutex& updateMu;
  const std::function<void()>& updateExit;  // guarded by updateMu
  std::thread& updateExitTimer;             // guarded by updateMu
};
void registerUpdateRoutes(Router& mux, const updateRouteDeps& d);

// The event channel /ws/translation and the caption channel /ws/captions.
void registerEventRoutes(Router& mux, wsHub& hub, captionHub& captions);

}  // namespace vx::server
