// The application's entry: configuration from the environment, then headless or desktop mode.
#include <signal.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/pulse/enumerator.h"
#include "awsutil/s3.h"
#include "common/context.h"
#include "common/log.h"
#include "config/config.h"
#include "desktop.h"
#include "net/http_server.h"
#include "platform/signals.h"
#include "server/server.h"

namespace {

// What a stop signal reaches while the headless server starts and serves: the credentials
// fetch (cancelled) and, once there is one, the listener (shut down, so serving returns).
class HeadlessStop {
 public:
  explicit HeadlessStop(vx::CancelFunc cancelStart) : cancelStart_(std::move(cancelStart)) {}

  void Request() {
    std::lock_guard l(mu_);
    requested_ = true;
    cancelStart_();
    if (listener_ != nullptr) listener_->Shutdown();
  }
  bool Requested() {
    std::lock_guard l(mu_);
    return requested_;
  }
  // Hands over the listener before it serves; false when a stop came first.
  bool Attach(vx::net::HttpServer* listener) {
    std::lock_guard l(mu_);
    if (requested_) return false;
    listener_ = listener;
    return true;
  }
  // Takes the listener back once serving has returned (waits for a shutdown in progress).
  void Detach() {
    std::lock_guard l(mu_);
    listener_ = nullptr;
  }

 private:
  std::mutex mu_;
  bool requested_ = false;
  vx::CancelFunc cancelStart_;
  vx::net::HttpServer* listener_ = nullptr;
};

// Only the local HTTP server, in the foreground, on every interface. SIGINT or SIGTERM stops
// it: the running session ends (players closed, FFmpeg reaped), the listener and the server
// close, and runHeadless returns. A serving failure is fatal (exit status 1).
void runHeadless(vx::config::Config cfg) {
  auto [startCtx, cancelStart] = vx::WithCancel(vx::Context::Background());
  HeadlessStop stop(cancelStart);
  // First, before any other thread exists: every thread started later keeps the stop signals
  // blocked, and only the watcher takes them.
  auto signals = vx::platform::StopSignals::Watch([&stop](int signo) {
    const char* name = sigabbrev_np(signo);
    vx::Logf("received SIG{}, shutting down", name != nullptr ? name : "?");
    stop.Request();
  });
  if (!signals) vx::Logf("stop signals: {}", signals.error());

  // The Google credentials file kept in object storage, when GOOGLE_CREDENTIALS_S3_URI names
  // one: its local copy replaces GoogleCredsPath; a failure leaves the configured path.
  auto creds = vx::awsutil::FetchGoogleCredentials(startCtx, vx::awsutil::kHeadlessCredentialsPath);
  if (stop.Requested()) return;
  if (!creds) {
    vx::Logf("failed to fetch Google credentials from S3: {}", creds.error());
  } else if (!creds->empty()) {
    cfg.GoogleCredsPath = *creds;
  }
  // The audio enumerator connects to the sound server on first use, not here.
  auto srv = vx::server::Server::New(cfg, std::make_shared<vx::audio::pulse::Enumerator>());
  struct CloseOnReturn {
    vx::server::Server* s;
    ~CloseOnReturn() { s->Close(); }
  } closer{srv.get()};

  vx::Logf("vernalux server listening on :{} (frontend dir: {})", cfg.Port, cfg.FrontendDir);
  auto listener = vx::net::HttpServer::Listen(":" + cfg.Port, srv->Handler());
  if (!listener) vx::Fatalf("{}", listener.error());
  if (!stop.Attach(listener->get())) return;
  auto served = (*listener)->Serve();
  stop.Detach();
  if (!served) vx::Fatalf("{}", served.error());
  if (!stop.Requested()) vx::Fatalf("http: server closed");
  // Every connection has finished (a session start in flight included); then the session ends.
  (*listener)->Shutdown();
  srv->StopSession();
}

int run(std::span<const std::string> args) {
  vx::config::Config cfg = vx::config::Load();
  if (cfg.Headless) {
    runHeadless(cfg);
    return 0;
  }
  return vx::shell::runDesktop(cfg, args, vx::shell::DesktopOptionsFromEnv());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return run(args);
}
