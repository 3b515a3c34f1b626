#include "desktop.h"

#include <charconv>
#include <memory>
#include <thread>
#include <vector>

#include "audio/pulse/enumerator.h"
#include "common/env.h"
#include "common/json.h"
#include "common/log.h"
#include "deeplink/deeplink.h"
#include "desktop/desktop.h"
#include "net/dial.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "server/server.h"
#include "streaming/srt_streamer.h"

namespace vx::shell {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLinkPrefix = "vernalux://";
constexpr auto kForwardTimeout = 2s;

bool postToInstance(std::string_view port, std::string_view path, std::string body) {
  net::HttpClient client;
  net::RequestOptions o;
  o.timeout = kForwardTimeout;
  auto r = client.Do({"POST", "http://127.0.0.1:" + std::string(port) + std::string(path),
                      {{"Content-Type", "application/json"}}, std::move(body)},
                     o);
  return r.has_value();
}

// The loopback listeners of a first instance, each serving on a thread of its own. A
// listener that cannot open or stops with an error is logged; the rest go on.
class LoopbackListeners {
 public:
  LoopbackListeners(const std::string& port, const net::Handler& handler) {
    std::vector<std::string> addrs = {"127.0.0.1:" + port};
    if (net::HasIPv6Loopback()) addrs.push_back("[::1]:" + port);
    for (const auto& a : addrs) {
      auto l = net::HttpServer::Listen(a, handler);
      if (!l) {
        Logf("http server error: {}", l.error());
        continue;
      }
      net::HttpServer* s = l->get();
      listeners_.push_back(std::move(*l));
      threads_.emplace_back([s] {
        if (auto st = s->Serve(); !st) Logf("http server error: {}", st.error());
      });
    }
  }
  // Stops accepting, closes every connection and waits until every request has finished.
  ~LoopbackListeners() {
    for (auto& l : listeners_) l->Shutdown();
    for (auto& t : threads_) t.join();
  }
  LoopbackListeners(const LoopbackListeners&) = delete;
  LoopbackListeners& operator=(const LoopbackListeners&) = delete;

 private:
  std::vector<std::unique_ptr<net::HttpServer>> listeners_;
  std::vector<std::thread> threads_;
};

// The logger back on standard error, and the debug log closed, on every way out.
struct DebugLog {
  std::FILE* file = nullptr;
  ~DebugLog() {
    if (file == nullptr) return;
    log::SetSink(nullptr);
    log::SetMicroseconds(false);
    std::fclose(file);
  }
};

}  // namespace

DesktopOptions DesktopOptionsFromEnv() {
  DesktopOptions o;
  const std::string v = GetEnv("VX_TEST_DESKTOP_WAIT_MS");
  long ms = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  if (!v.empty() && ec == std::errc() && end == v.data() + v.size() && ms > 0) {
    o.startupWait = std::chrono::milliseconds(ms);
    o.dialogAutoDismiss = std::chrono::milliseconds(ms);
  }
  return o;
}

std::FILE* setupDebugLogging() {
  auto dir = platform::LocalAppDir();
  if (!dir) return nullptr;
  auto f = platform::CreatePrivateFile(*dir / "vernalux-debug.log");
  if (!f) return nullptr;
  log::SetFile(*f);
  log::SetMicroseconds(true);
  return *f;
}

std::optional<std::string> pendingDeepLink(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a.size() >= 11 && a.starts_with(kLinkPrefix)) return a;
  }
  return std::nullopt;
}

bool isPortOpen(std::string_view port) { return net::DialTCP("127.0.0.1", port, 500ms).has_value(); }

bool waitForPort(std::string_view port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (net::DialTCP("127.0.0.1", port, 250ms)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250ms);
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool forwardDeepLinkToRunningInstance(std::string_view port, std::string_view link) {
  std::string body = "{\"url\":";
  AppendJSONString(body, link);
  body += "}";
  return postToInstance(port, "/api/deep-link", std::move(body));
}

bool activateRunningInstance(std::string_view port) { return postToInstance(port, "/api/activate", {}); }

void extractBundledFFmpeg() { extractFFmpeg(bundledFFmpeg()); }

void extractFFmpeg(std::string_view payload) {
  if (payload.empty()) return;  // this build carries no FFmpeg: "ffmpeg" on the search path
  auto base = platform::RoamingDir();
  if (!base) {
    Logf("ffmpeg: could not locate app data dir: {}", base.error());
    return;
  }
  const auto dir = *base / platform::kAppFolderName;
  if (auto st = platform::MakePrivateDirs(dir); !st) {
    Logf("ffmpeg: failed to create app data dir: {}", st.error());
    return;
  }
  const auto exe = dir / "ffmpeg";
  std::error_code ec;
  const auto size = std::filesystem::file_size(exe, ec);
  if (ec || size != payload.size()) {
    if (auto st = platform::WritePrivateExecutable(exe, payload, ".ffmpeg-"); !st) {
      Logf("ffmpeg: failed to extract bundled binary: {}", st.error());
      return;
    }
  }
  streaming::SetFFmpegPath(exe.string());
}

std::string launchCommand(const std::filesystem::path& exe) { return "\"" + exe.string() + "\" \"%1\""; }

void startup(desktop::Window& window, server::Server& srv, const std::string& ownOrigin) {
  srv.OnUpdateExit([&window] { window.Quit(); });
  std::string toDashboard = "window.location.href = ";
  AppendJSONString(toDashboard, ownOrigin + "/dashboard");
  toDashboard += ";";
  srv.OnDeepLink([&window, toDashboard](const std::string&) {
    window.Show();
    window.Unminimise();
    window.RunScript(toDashboard);
  });
  srv.OnActivate([&window] {
    window.Show();
    window.Unminimise();
  });
  window.FitToScreen();
}

int runDesktop(const config::Config& cfg, std::span<const std::string> args, const DesktopOptions& opts) {
  // The log file is opened only once this process knows it is the first instance: a second
  // start must not empty the log the running instance writes to.
  setProcessDPIAware();
  const std::optional<std::string> link = pendingDeepLink(args);
  if (isPortOpen(cfg.Port)) {
    if (link) {
      forwardDeepLinkToRunningInstance(cfg.Port, *link);
    } else {
      activateRunningInstance(cfg.Port);
    }
    return 0;
  }
  DebugLog debugLog{setupDebugLogging()};
  extractBundledFFmpeg();

  // Declared before the server: the server's update-exit timer may still reach the window.
  desktop::Window window;
  const std::string ownOrigin = "http://127.0.0.1:" + cfg.Port;
  server::Options so;
  so.webViewHost = "127.0.0.1:" + cfg.Port;
  so.updateArtifactSource = updateArtifactSource();
  // The audio enumerator connects to the sound server on first use, not here.
  auto srv = server::Server::New(cfg, std::make_shared<audio::pulse::Enumerator>(), so);
  struct CloseOnReturn {
    server::Server* s;
    ~CloseOnReturn() { s->Close(); }
  } closer{srv.get()};
  srv->StartReporting();

  if (auto exe = platform::ExecutablePath()) {
    if (auto st = deeplink::RegisterProtocol(launchCommand(*exe)); !st) {
      Logf("deep-link registration failed: {}", st.error());
    }
  }

  {
    LoopbackListeners listeners(cfg.Port, srv->Handler());
    if (!waitForPort(cfg.Port, opts.startupWait)) {
      desktop::showMessageBox("Startup Error", "Vernalux's backend server failed to start in time.",
                              opts.dialogAutoDismiss);
      return 0;
    }
    Logf("vernalux server listening on 127.0.0.1:{} (frontend dir: {})", cfg.Port, cfg.FrontendDir);
    std::jthread pending;
    if (link) {
      pending = std::jthread([port = cfg.Port, l = *link] { forwardDeepLinkToRunningInstance(port, l); });
    }

    desktop::WindowOptions wo;
    wo.startURL = ownOrigin + "/";
    wo.sessionRunning = [s = srv.get()] { return s->SessionRunning(); };
    wo.stopSession = [s = srv.get()] { s->StopSession(); };
    auto ran = window.Run(wo, [&] { startup(window, *srv, ownOrigin); });
    // The callbacks reach the window: none may run once it is gone.
    srv->OnDeepLink(nullptr);
    srv->OnActivate(nullptr);
    if (!ran) Fatalf("{}", ran.error());
  }
  // Every request has finished; a session still running (the window was quit without one
  // asking) ends before the server closes.
  srv->StopSession();
  return 0;
}

}  // namespace vx::shell
