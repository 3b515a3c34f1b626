// Desktop mode of the built program: a second start hands its deep link or an activation to
// the instance on the port and exits; the first instance's debug log survives that; a port
// held by something that does not answer HTTP; a port that cannot be listened on ends in the
// start-up error dialog. Windows open on a private X server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/dial.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"
#include "vernalux_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::testing::Child;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::WaitUntil;

int FreePort() {
  auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
  return l ? (*l)->Port() : 0;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A user's profile in a temporary folder and the environment desktop mode runs in there: no
// sound server, no reachable service, reporting off.
struct Profile {
  explicit Profile(int port, std::string display = {}) : port(std::to_string(port)) {
    env = {"VERNALUX_PORT=" + this->port,
           "HOME=" + tmp.path().string(),
           "APPDATA=" + (tmp.path() / "roaming").string(),
           "LOCALAPPDATA=" + (tmp.path() / "local").string(),
           "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
           "XDG_DATA_HOME=" + (tmp.path() / "data").string(),
           "VERNALUX_REPORTING_DISABLED=1",
           "AUTH_SERVICE_URL=http://127.0.0.1:1",
           "PULSE_SERVER=unix:" + (tmp.path() / "no-pulse").string(),
           "GOOGLE_CREDENTIALS_S3_URI=",
           "DISPLAY=" + display};
  }
  fs::path DebugLog() const { return tmp.path() / "local" / "Vernalux" / "vernalux-debug.log"; }
  vx::testing::TempDir tmp;
  std::string port;
  std::vector<std::string> env;
};

// Another program on the port: it accepts connections and reads what arrives, but never
// answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    reader_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        {
          std::lock_guard l(mu_);
          ++connections_;
        }
        char buf[4096];
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
          std::lock_guard l(mu_);
          received_.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
      }
    });
  }
  ~SilentListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    reader_.join();
  }
  int Port() const { return port_; }
  std::string Received() {
    std::lock_guard l(mu_);
    return received_;
  }
  int Connections() {
    std::lock_guard l(mu_);
    return connections_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string received_;
  int connections_ = 0;
  std::thread reader_;
};

int Count(const std::string& s, std::string_view part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// A second start against whatever holds the port: one request, then exit 0, nothing shown.
TEST(DesktopSecondStart, HandsOverOneRequestAndExits) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string wantPath;
    std::string wantBody;
  };
  const Case cases[] = {
      {"sign-in link", {"vernalux://auth/success?token=tok-1"}, "/api/deep-link",
       R"({"url":"vernalux://auth/success?token=tok-1"})"},
      {"exactly the scheme prefix", {"vernalux://"}, "/api/deep-link", R"({"url":"vernalux://"})"},
      {"no arguments", {}, "/api/activate", ""},
      {"the scheme in capitals is no link", {"VERNALUX://auth/success?token=tok-1"}, "/api/activate", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer running([](const FakeRequest&) {
      return FakeResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{}\n"};
    });
    Profile p(running.Port());
    Child second(p.env, c.args);
    ASSERT_GT(second.pid, 0);
    EXPECT_EQ(second.Wait(30s), 0) << second.Err({}, 500ms);
    auto reqs = running.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, c.wantPath);
    EXPECT_EQ(reqs[0].body, c.wantBody);
    EXPECT_FALSE(fs::exists(p.DebugLog())) << "a second start leaves the log file alone";
  }
}

// Something that accepts TCP but never answers HTTP is taken for a running instance: the new
// instance posts to it, gives up after its time-out and exits 0.
TEST(DesktopSecondStart, PortHeldByAProgramThatNeverAnswers) {
  for (bool withLink : {true, false}) {
    SCOPED_TRACE(withLink ? "with a link" : "without arguments");
    SilentListener other;
    Profile p(other.Port());
    std::vector<std::string> args;
    if (withLink) args.push_back("vernalux://auth/success?token=t");
    const auto t0 = std::chrono::steady_clock::now();
    Child second(p.env, args);
    ASSERT_GT(second.pid, 0);
    EXPECT_EQ(second.Wait(60s), 0) << second.Err({}, 500ms);
    RecordProperty(withLink ? "silent_port_link_exit_ms" : "silent_port_activate_exit_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count()));
    ASSERT_TRUE(WaitUntil([&] { return Count(other.Received(), "\r\n\r\n") >= 1; }, 10s)) << other.Received();
    const std::string got = other.Received();
    EXPECT_EQ(Count(got, "POST "), 1) << got;
    EXPECT_TRUE(got.starts_with(withLink ? "POST /api/deep-link HTTP/1.1\r\n" : "POST /api/activate HTTP/1.1\r\n"))
        << got;
  }
}

// The first instance under a private X server, with an interface that reports each page it
// shows to a beacon server of the test.
class FirstInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    x = vx::testing::Xvfb::Start();
    if (!x) GTEST_SKIP() << "Xvfb is not available";
    port = FreePort();
    ASSERT_GT(port, 0);
    p = std::make_unique<Profile>(port, x->Display());
    const fs::path frontend = p->tmp.path() / "frontend";
    fs::create_directories(frontend);
    std::ofstream(frontend / "index.html")
        << "<!doctype html><html><head><title>Vernalux test page</title></head><body>test page<script>"
           "new Image().src = 'http://127.0.0.1:"
        << beacon.Port() << "/seen?path=' + encodeURIComponent(location.pathname);</script></body></html>\n";
    p->env.push_back("FRONTEND_DIR=" + frontend.string());
    first = std::make_unique<Child>(p->env);
    ASSERT_GT(first->pid, 0);
    // The page has been shown: the window has started.
    ASSERT_TRUE(WaitUntil([&] { return Seen("/") || first->proc->Exited(); }, 120s)) << first->Err({}, 500ms);
    ASSERT_TRUE(Seen("/")) << "the first instance ended: " << first->Err({}, 500ms);
  }

  bool Seen(std::string_view path) {
    for (const auto& r : beacon.Requests()) {
      if (r.path == "/seen" && r.query == "path=" + std::string(path == "/" ? "%2F" : "%2Fdashboard")) return true;
    }
    return false;
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  FakeHttpServer beacon{[](const FakeRequest&) { return FakeResponse{.status = 204}; }};
  std::unique_ptr<vx::testing::Xvfb> x;
  int port = 0;
  std::unique_ptr<Profile> p;
  std::unique_ptr<Child> first;
};

TEST_F(FirstInstance, SecondStartsHandOverAndLeaveTheLogAlone) {
  const std::string logBefore = ReadFile(p->DebugLog());
  // Microsecond stamps in the first instance's log.
  EXPECT_TRUE(std::regex_search(logBefore, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} vernalux server listening on 127\.0\.0\.1:)" +
                                                      std::to_string(port))))
      << logBefore;

  // A sign-in success link: the token is saved and the window opens the dashboard.
  {
    const auto t0 = std::chrono::steady_clock::now();
    Child second(p->env, {"vernalux://auth/success?token=desk-token-1"});
    ASSERT_GT(second.pid, 0);
    EXPECT_EQ(second.Wait(30s), 0) << second.Err({}, 500ms);
    RecordProperty("deep_link_second_start_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t0)
                                        .count()));
  }
  EXPECT_TRUE(WaitUntil([&] { return Seen("/dashboard"); }, 60s)) << "the web view did not open the dashboard";
  vx::net::HttpClient client;
  auto token = client.Do({"GET", Base() + "/api/restore-auth-token", {}, {}});
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_NE(token->body.find("desk-token-1"), std::string::npos) << token->body;

  // No arguments: an activation, and the first instance goes on.
  {
    Child second(p->env);
    ASSERT_GT(second.pid, 0);
    EXPECT_EQ(second.Wait(30s), 0) << second.Err({}, 500ms);
  }
  int st = 0;
  EXPECT_FALSE(first->proc->Exited(&st)) << "the first instance ended with " << st;

  // The second starts wrote nothing into the first instance's log and did not empty it.
  const std::string logAfter = ReadFile(p->DebugLog());
  EXPECT_TRUE(logAfter.starts_with(logBefore)) << logAfter;

  // The URL scheme points at this program, registered at start.
  const std::string entry = ReadFile(p->tmp.path() / "data" / "applications" / "vernalux-url-handler.desktop");
  EXPECT_NE(entry.find("Exec=\"" + fs::canonical(VERNALUX_BIN).string() + "\" %u\n"), std::string::npos) << entry;

  // Listening on loopback only, with the Host check on every route.
  auto foreign = client.Do({"GET", Base() + "/api/app-version", {{"Host", "attacker.example:" + std::to_string(port)}}, {}});
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "untrusted host\n");
  if (vx::net::HasIPv6Loopback()) {
    auto v6 = client.Do({"GET", "http://[::1]:" + std::to_string(port) + "/api/app-version", {}, {}});
    ASSERT_TRUE(v6.has_value()) << v6.error().message();
    EXPECT_EQ(v6->status, 200);
  }
}

// A port that this instance cannot listen on (bound by another program that refuses
// connections): the listener's error in the log, then the start-up error dialog, then exit 0.
TEST(DesktopStartupError, PortThatCannotBeListenedOn) {
  auto x = vx::testing::Xvfb::Start();
  if (!x) GTEST_SKIP() << "Xvfb is not available";
  vx::testing::LoopbackSocket bound(false);
  const int port = bound.Port();
  Profile p(port, x->Display());
  p.env.push_back("VX_TEST_DESKTOP_WAIT_MS=3000");
  Child c(p.env);
  ASSERT_GT(c.pid, 0);
  // The dialog shows for three seconds.
  bool dialogSeen = WaitUntil(
      [&] {
        int st = 0;
        auto tree = vx::testing::RunOutput({"env", "DISPLAY=" + x->Display(), "xwininfo", "-root", "-tree"}, &st);
        return tree.find("\"Startup Error\"") != std::string::npos || c.proc->Exited();
      },
      60s) && !c.proc->Exited();
  EXPECT_TRUE(dialogSeen) << "no window titled \"Startup Error\"";
  EXPECT_EQ(c.Wait(60s), 0) << c.Err({}, 500ms);
  const std::string log = ReadFile(p.DebugLog());
  EXPECT_NE(log.find("http server error: listen tcp 127.0.0.1:" + std::to_string(port) +
                     ": bind: address already in use"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("vernalux server listening"), std::string::npos) << log;
}

// A window that cannot start (no display) is fatal: its error in the log, exit status 1.
TEST(DesktopStartupError, NoDisplayIsFatal) {
  const int port = FreePort();
  ASSERT_GT(port, 0);
  Profile p(port);  // DISPLAY empty
  p.env.push_back("WAYLAND_DISPLAY=");
  Child c(p.env);
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(c.Wait(60s), 1) << c.Err({}, 500ms);
  const std::string log = ReadFile(p.DebugLog());
  EXPECT_NE(log.find(" desktop: "), std::string::npos) << log;
}

}  // namespace
