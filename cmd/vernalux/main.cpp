// The application's entry: configuration from the environment, then headless or desktop mode.
#include <memory>
#include <string>

#include "common/log.h"
#include "config/config.h"
#include "net/http_server.h"
#include "server/server.h"

namespace {

// Only the local HTTP server, in the foreground, on every interface. Returns only by ending
// the process: a serving failure is fatal (exit status 1).
void runHeadless(vx::config::Config cfg) {
  // The Google credentials file from object storage is fetched here, before the server is
  // built, once that fetch is part of the program; its path then replaces GoogleCredsPath.
  // The audio enumerator is created here and handed to New with the device routes.
  auto srv = vx::server::Server::New(cfg);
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
