// The real control server for the fuzz targets that speak HTTP to it: the listener on
// 127.0.0.1 (a free port) and Server::New's whole route table, with what the server tests give
// it instead of the outside world: a small in-memory frontend, profile folders and cloud
// settings in a scratch folder, the auth service and registry on a closed loopback port, no
// audio back end. Started once per process; it lives until the process ends.
//
// The trusted port is 8004 whatever port the listener got, so corpus inputs can carry
// "Host: 127.0.0.1:8004" as they are.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "net/http_server.h"
#include "server/file_tree.h"
#include "server/server.h"
#include "tests/support/raw_client.h"

namespace vx::fuzz {

class ServerFixture {
 public:
  static ServerFixture& Get() {
    static ServerFixture* fixture = [] {
      auto* f = new ServerFixture();  // never destroyed: threads may still run
      // A session an input started may still run when the process ends; it is stopped first,
      // so the exit's leak check does not count what its threads hold at that moment.
      std::atexit([] { Get().server().StopSession(); });
      return f;
    }();
    return *fixture;
  }

  int Port() const { return http_->Port(); }
  server::Server& server() { return *server_; }

  // Sends the bytes on a connection of its own, ends the sending side and returns everything
  // the server answered until it closed the connection.
  std::string Exchange(std::string_view bytes) {
    // Waits for the answer longer than libFuzzer's own time-out for one input (-timeout=25 in
    // run.sh), so a server starved of CPU shows as a slow input, not as a refused one.
    testing::RawClient raw(Port(), AF_INET, 60);
    if (!raw.ok()) std::abort();
    raw.Send(bytes);
    raw.CloseWrite();
    return raw.ReadAll();
  }

 private:
  ServerFixture() {
    // A handler that throws, or a connection that ends in an exception, is a fault: the server
    // logs it and carries on, which would hide it from the fuzzer. Every other line is noise.
    log::SetSink([](std::string_view line) {
      if (line.find("panic serving") != std::string_view::npos ||
          line.find("closed after an error") != std::string_view::npos ||
          line.find("closed after an unknown error") != std::string_view::npos ||
          line.find("cannot serve connection") != std::string_view::npos) {
        std::fprintf(stderr, "server fault: %.*s\n", static_cast<int>(line.size()), line.data());
        std::abort();
      }
    });
    char tmpl[] = "/tmp/vx-fuzz-server-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    const std::filesystem::path home(tmpl);
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const auto dir = home / var;
      std::filesystem::create_directories(dir);
      ::setenv(var, dir.c_str(), 1);
    }
    config::Config cfg;
    cfg.Port = "8004";
    cfg.AuthServiceURL = "http://127.0.0.1:1";
    cfg.Headless = true;
    server::Options opts;
    opts.frontend = server::memoryTree({{"index.html", "<!DOCTYPE html><html><body>root</body></html>"},
                                        {"_next/static/app.js", "js"},
                                        {"sub/page.html", "page"}});
    opts.cloudSettings = server::CloudSettings::Open(home / "cloud-settings.json", "");
    server_ = server::Server::New(std::move(cfg), std::move(opts));
    auto listener = net::HttpServer::Listen("127.0.0.1:0", [this](net::Request& req, net::Response& resp) {
      server_->ServeHTTP(req, resp);
    });
    if (!listener) std::abort();
    http_ = std::move(*listener);
    serve_ = std::thread([this] { (void)http_->Serve(); });
    serve_.detach();
  }

  std::unique_ptr<server::Server> server_;
  std::unique_ptr<net::HttpServer> http_;
  std::thread serve_;
};

// True when `reply` is nothing or a sequence that starts with an HTTP/1.x status line.
inline bool LooksLikeHttpReply(std::string_view reply) {
  return reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 ");
}

}  // namespace vx::fuzz
