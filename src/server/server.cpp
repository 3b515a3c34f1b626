/*
 * Builds the control server and its single request entry point. New constructs the server, opens
 * the token source and cloud settings, and registers every route group in a fixed order, handing
 * each group references to fields the server owns. ServeHTTP wraps the route table: it classifies
 * the caller with checkAccess and sets CORS headers for trusted origins. It then lets answerAccess
 * end the request, answers preflights, and refuses WebSocket or state-changing requests from
 * untrusted origins before the router sees them. Close stops the manager, reporter and token
 * source in that order; the destructor drops them and joins any pending update-exit timer.
 */
#include "server/server.h"

#include "appregistry/reporter.h"
#include "appupdate/manager.h"
#include "common/text.h"
#include "net/http_client.h"
#include "server/access.h"
#include "server/auth_token.h"
#include "server/reply.h"

namespace vx::server {

// hub and captions read opts.wsKeepalive, which works because opts is declared, and so
// initialized, before them. A null enumerator is replaced so that audio is never null.
Server::Server(config::Config c, Options o, staticHandler f, std::shared_ptr<audio::Enumerator> a)
    : cfg(std::move(c)),
      opts(std::move(o)),
      audio(a ? std::move(a) : noAudioEnumerator()),
      hub(opts.wsKeepalive),
      captions(opts.wsKeepalive),
      frontend(std::move(f)) {}

Server::~Server() {
  // The manager reports through the reporter: it goes first.
  updater.reset();
  reporter.reset();
  // The timer is taken under updateMu, which guards it, and joined after the lock is released. A
  // default-constructed thread is not joinable, so with no pending timer nothing waits.
  std::thread timer;
  {
    std::lock_guard l(updateMu);
    timer = std::move(updateExitTimer);
  }
  if (timer.joinable()) timer.join();
}

std::unique_ptr<Server> Server::New(config::Config cfg, std::shared_ptr<audio::Enumerator> enumerator,
                                    Options opts) {
  staticHandler front = opts.frontend ? staticHandler(opts.frontend) : newStaticHandler(cfg.FrontendDir);
  std::unique_ptr<Server> s(new Server(std::move(cfg), std::move(opts), std::move(front), std::move(enumerator)));
  // Route lambdas capture this raw pointer; they live in s->mux, which the server owns, so they
  // cannot outlive it.
  Server* self = s.get();
  checkAuthTokenFile();
  s->googleTokens = googleauth::NewTokenSource(s->cfg.AuthServiceURL, [] { return loadAuthToken(); });
  // A store given in the options is used as is; otherwise the default one is opened here.
  s->cloud = s->opts.cloudSettings ? s->opts.cloudSettings : CloudSettings::OpenDefault(s->cfg.GoogleCredsPath);
  // Table order: device routes, translation routes, SRT routes, engine and cloud-settings
  // routes, sign-in routes, deep link, activation, update routes, event channel, frontend.
  registerDeviceRoutes(s->mux, s->audio);
  registerTranslationRoutes(s->mux, sessionRouteDeps{.state = s->state,
                                                     .audio = s->audio,
                                                     .googleTokens = s->googleTokens,
                                                     .googleCredsPath = s->cfg.GoogleCredsPath,
                                                     .cloud = s->cloud,
                                                     .defaultSTTEngine = s->cfg.DefaultSTTEngine,
                                                     .defaultTranslationEngine = s->cfg.DefaultTranslationEngine,
                                                     .defaultTTSEngine = s->cfg.DefaultTTSEngine,
                                                     .events = *s,
                                                     .updateRequired = [self] { return self->updateRequired(); }});
  registerSRTRoutes(s->mux, s->state);
  registerEngineRoutes(s->mux, engineRouteDeps{.port = s->cfg.Port,
                                               .webViewHost = s->opts.webViewHost,
                                               .cloud = s->cloud,
                                               .googleTokens = s->googleTokens});
  registerSigninRoutes(s->mux, signinRouteDeps{.authServiceURL = s->cfg.AuthServiceURL,
                                               .authServiceTimeout = s->opts.authServiceTimeout,
                                               .port = s->cfg.Port,
                                               .webViewHost = s->opts.webViewHost,
                                               .wakeReporter = [self] { self->wakeReporter(); },
                                               .onDeepLink = s->onDeepLink});
  registerActivationRoutes(s->mux, s->onActivate);
  // updater is still null at this point. The update routes hold a reference to the unique_ptr
  // rather than its value, so a manager set later by StartReporting is seen by them.
  registerUpdateRoutes(s->mux, updateRouteDeps{.port = s->cfg.Port,
                                               .webViewHost = s->opts.webViewHost,
                                               .state = s->state,
                                               .updater = s->updater,
                                               .updateMu = s->updateMu,
                                               .updateExit = s->updateExit,
                                               .updateExitTimer = s->updateExitTimer});
  registerEventRoutes(s->mux, s->hub, s->captions);
  // The catch-all "/" is registered last, after every API and channel route, and hands anything
  // else to the frontend files.
  s->mux.Handle("/", [self](net::Request& req, net::Response& resp) { self->frontend.ServeHTTP(req, resp); });
  return s;
}

// The returned handler captures this and must not be called after the server is destroyed.
net::Handler Server::Handler() {
  return [this](net::Request& req, net::Response& resp) { ServeHTTP(req, resp); };
}

// Closing the manager first leaves the reporter open while the manager may still report through
// it.
void Server::Close() {
  // The update manager first (it reports through the reporter while it runs), then the
  // reporter, then the token source.
  if (updater) updater->Close();
  if (reporter) reporter->Close();
  if (googleTokens) googleTokens->Close();
}

void Server::Broadcast(const std::string& type, const std::string& content) { hub.Broadcast(type, content); }
void Server::Caption(const std::string& language, const std::string& text, int64_t segment) {
  captions.Publish(language, text, segment);
}

void Server::StopSession() { state.StopPipeline(); }
bool Server::SessionRunning() { return state.IsRunning(); }

// Stored under updateMu because the update routes read updateExit under the same mutex.
void Server::OnUpdateExit(std::function<void()> fn) {
  std::lock_guard l(updateMu);
  updateExit = std::move(fn);
}
void Server::OnDeepLink(std::function<void(std::string)> fn) { onDeepLink.Set(std::move(fn)); }
void Server::OnActivate(std::function<void()> fn) { onActivate.Set(std::move(fn)); }

bool isTrustedOrigin(std::string_view origin, std::string_view port, std::string_view webViewHost) {
  // "http://" host [":" port], optionally followed by a path, query or fragment.
  constexpr std::string_view scheme = "http://";
  if (origin.size() < scheme.size() || !EqualFoldASCII(origin.substr(0, scheme.size()), scheme)) return false;
  std::string_view rest = origin.substr(scheme.size());
  std::string_view hostPort = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
  const size_t colon = hostPort.rfind(':');
  const size_t bracket = hostPort.rfind(']');
  std::string_view host = hostPort;
  // A colon before a ']' belongs to an IPv6 literal, not a port. "[::1]:8080" splits into host
  // "[::1]" and port "8080", but matches neither literal pair below.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = hostPort.substr(0, colon);
    for (char c : hostPort.substr(colon + 1)) {
      if (c < '0' || c > '9') return false;  // not a URL: invalid port
    }
  }
  if (host.empty()) return false;
  // The web view host is compared with the whole host-and-port text, not only the host.
  if (!webViewHost.empty() && hostPort == webViewHost) return true;
  return hostPort == "127.0.0.1:" + std::string(port) || hostPort == "localhost:" + std::string(port);
}

namespace {
// The Upgrade value is compared without regard to case, so "WebSocket" also counts.
bool isWebSocketHandshake(const net::Request& req) {
  const std::string* up = req.Header("Upgrade");
  return up != nullptr && EqualFoldASCII(*up, "websocket");
}
}  // namespace

void Server::ServeHTTP(net::Request& req, net::Response& resp) {
  // Who is asking (access.h): this computer, or another one with or without the access token.
  const AccessPolicy policy{cfg.AccessToken, cfg.Port, opts.webViewHost};
  const Access access = checkAccess(req, policy);
  const std::string* origin = req.Header("Origin");
  // A browser on another computer that holds the token uses the interface served from the
  // address it opened: that origin is this program's own too.
  const bool trusted = origin != nullptr && (isTrustedOrigin(*origin, cfg.Port, opts.webViewHost) ||
                                             (access == Access::kRemote && isOwnOrigin(*origin, req.host)));
  if (trusted) {
    resp.Set("Access-Control-Allow-Origin", *origin);
    resp.Add("Vary", "Origin");
  }
  // These headers are set before answerAccess, so a response it ends early carries them too.
  resp.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  resp.Set("Access-Control-Allow-Headers", "*");
  resp.Set("Access-Control-Allow-Credentials", "true");
  if (answerAccess(access, req, resp, policy)) return;
  origin = req.Header("Origin");  // answerAccess may have removed headers: look again
  // Preflights are answered only after the access check, so a refused caller gets no 200.
  if (req.method == "OPTIONS") {
    resp.status = 200;
    resp.body.clear();
    return;
  }
  // A page of another site may neither open the event channel nor change state here.
  if (origin != nullptr && !trusted &&
      (isWebSocketHandshake(req) || (req.method != "GET" && req.method != "HEAD"))) {
    writeError(resp, 403, "untrusted origin");
    return;
  }
  mux.ServeHTTP(req, resp);
}

void registerActivationRoutes(Router& mux, const SharedCallback<void()>& onActivate) {
  // Answers ok whether or not a callback is set; the callback is read per request, so one set
  // later is used.
  mux.Handle("POST /api/activate", [&onActivate](net::Request&, net::Response& resp) {
    if (auto fn = onActivate.Get()) (*fn)();
    writeJSON(resp, 200, Json{{"status", "ok"}});
  });
}

// Both channels are registered for every method; the hubs handle the upgrade.
void registerEventRoutes(Router& mux, wsHub& hub, captionHub& captions) {
  mux.Handle("/ws/translation", [&hub](net::Request& req, net::Response& resp) { hub.handle(req, resp); });
  mux.Handle("/ws/captions", [&captions](net::Request& req, net::Response& resp) { captions.handle(req, resp); });
}

}  // namespace vx::server
