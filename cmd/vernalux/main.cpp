// The application's entry: configuration from the environment, then headless or desktop mode.
#include <memory>
#include <string>

#include "audio/pulse/enumerator.h"
#include "awsutil/s3.h"
#include "common/context.h"
#include "common/log.h"
#include "config/config.h"
#include "net/http_server.h"
#include "server/server.h"

namespace {

// Only the local HTTP server, in the foreground, on every interface. Returns only by ending
// the process: a serving failure is fatal (exit status 1).
void runHeadless(vx::config::Config cfg) {
  // The Google credentials file kept in object storage, when GOOGLE_CREDENTIALS_S3_URI names
  // one: its local copy replaces GoogleCredsPath; a failure leaves the configured path.
  auto creds = vx::awsutil::FetchGoogleCredentials(vx::Context::Background(), vx::awsutil::kHeadlessCredentialsPath);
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
  auto served = (*listener)->Serve();
  vx::Fatalf("{}", served ? vx::Error("http: server closed") : served.error());
}

// The desktop window application arrives with the desktop shell.
void runDesktop(const vx::config::Config&) {
  vx::Logf("desktop mode is not available in this build; set VERNALUX_HEADLESS=1 for headless mode");
}

void run() {
  vx::config::Config cfg = vx::config::Load();
  if (cfg.Headless) {
    runHeadless(cfg);
  } else {
    runDesktop(cfg);
  }
}

}  // namespace

int main() {
  run();
  return 0;
}
