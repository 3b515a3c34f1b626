// Update and reporting: the installation reporter and the update manager (desktop mode
// only), the running version, the update status and the request to install a ready update.

#include "appregistry/reporter.h"
#include "appupdate/manager.h"
#include "buildinfo/buildinfo.h"
#include "common/env.h"
#include "common/log.h"
#include "platform/folders.h"
#include "server/access.h"
#include "server/auth_token.h"
#include "server/reply.h"
#include "server/server.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;

// How long the install reply has to reach the interface before the application quits.
constexpr auto kUpdateExitDelay = 500ms;

void appVersion(net::Request&, net::Response& resp) {
  writeJSON(resp, 200,
            Json{{"build_commit", std::string(buildinfo::Commit)}, {"version", std::string(buildinfo::Version)}});
}

void appUpdate(const updateRouteDeps& d, net::Request&, net::Response& resp) {
  if (d.updater) return writeJSON(resp, 200, d.updater->Status().ToJSON());
  writeJSON(resp, 200, Json{{"current_version", std::string(buildinfo::Version)}, {"state", "disabled"}});
}

void installUpdate(const updateRouteDeps& d, net::Request& req, net::Response& resp) {
  // 1. Local caller: the web view (handed over in-process, its own origin) or loopback.
  const std::string* origin = req.Header("Origin");
  const bool fromWebView = req.remoteAddr.empty() && origin != nullptr && !d.webViewHost.empty() &&
                           *origin == "http://" + d.webViewHost;
  if (!fromWebView && !isLoopbackAddr(req.remoteAddr)) return writeError(resp, 403, "local request required");
  // 2. Trusted origin, when the request names one.
  if (origin != nullptr && !isTrustedOrigin(*origin, d.port, d.webViewHost)) {
    return writeError(resp, 403, "untrusted origin");
  }
  // 3. Desktop mode with an update manager and a way to quit.
  std::function<void()> exit;
  {
    std::lock_guard l(d.updateMu);
    exit = d.updateExit;
  }
  if (!d.updater || !exit) return writeError(resp, 409, "updater not configured");
  // 4. No session, no installation already accepted; from here on sessions are refused.
  if (!d.state.BeginUpdating()) return writeError(resp, 409, "end the live session before updating");
  // 5. Hand the update to the updater program.
  if (auto st = d.updater->PrepareInstaller(); !st) {
    Logf("update: prepare installer: {}", st.error());
    d.state.EndUpdating();
    return writeJSON(resp, 409, Json{{"error", "Could not prepare the update. Please retry."}});
  }
  // 6. Answer, 7. and quit a moment later so that the answer gets out first.
  writeJSON(resp, 202, Json{{"status", "restarting"}});
  std::lock_guard l(d.updateMu);
  if (d.updateExitTimer.joinable()) return;  // cannot happen: isUpdating lets one request through
  d.updateExitTimer = std::thread([exit = std::move(exit)] {
    std::this_thread::sleep_for(kUpdateExitDelay);
    exit();
  });
}

}  // namespace

void Server::StartReporting() {
  if (GetEnv("VERNALUX_REPORTING_DISABLED") == "1") return;
  auto local = platform::LocalDir();
  if (!local) {
    Logf("installation reporting unavailable");
    return;
  }
  const std::filesystem::path folder = *local / platform::kAppFolderName;
  auto rep = appregistry::Reporter::New(cfg.AuthServiceURL, folder / "installation.json", [] { return loadAuthToken(); });
  if (!rep) {
    // The reason too: a damaged state file stops reporting (and updates) until it is fixed or
    // removed, so the line names it.
    const Error& e = rep.error();
    if (e.cause() != nullptr) {
      Logf("installation reporting unavailable: {} ({})", e, *e.cause());
    } else {
      Logf("installation reporting unavailable: {}", e);
    }
    return;
  }
  reporter = std::move(*rep);
  reporter->Start();

  auto again = platform::LocalDir();
  if (!again) return;
  auto [id, token] = reporter->InstallationCredentials();
  appregistry::Reporter* r = reporter.get();
  updater = appupdate::Manager::New(
      cfg.AuthServiceURL, *again / platform::kAppFolderName / "updates", id, token,
      [r](const std::string& type, const std::string& previous, const std::string& code) {
        return r->Record(type, previous, code);
      },
      appupdate::ManagerOptions{.artifactSource = opts.updateArtifactSource});
  updater->Start();
}

void Server::wakeReporter() {
  if (reporter) reporter->Wake();
}

bool Server::updateRequired() const { return updater && updater->Status().Required; }

void registerUpdateRoutes(Router& mux, const updateRouteDeps& d) {
  mux.Handle("GET /api/app-version", [](net::Request& req, net::Response& resp) { appVersion(req, resp); });
  mux.Handle("GET /api/app-update", [d](net::Request& req, net::Response& resp) { appUpdate(d, req, resp); });
  mux.Handle("POST /api/app-update/install",
             [d](net::Request& req, net::Response& resp) { installUpdate(d, req, resp); });
}

}  // namespace vx::server
