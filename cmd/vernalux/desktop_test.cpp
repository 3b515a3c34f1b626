// Desktop start-up steps in-process: the deep-link argument, the port probes, the hand-over
// requests to a running instance, the carried FFmpeg (a small payload built in the way a
// bundled FFmpeg is), and the window's start-up callbacks under a private X server.
#include "desktop.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/env.h"
#include "deeplink/deeplink.h"
#include "desktop/desktop.h"
#include "net/http_server.h"
#include "platform/folders.h"
#include "server/auth_token.h"
#include "server/test_harness.h"
#include "streaming/srt_streamer.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

namespace vx::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;

TEST(PendingDeepLink, FirstArgumentWithTheSchemePrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no arguments", {}, std::nullopt},
      {"success link", {"vernalux://auth/success?token=abc"}, "vernalux://auth/success?token=abc"},
      {"first of two links, after another argument",
       {"--verbose", "vernalux://one", "vernalux://two"},
       "vernalux://one"},
      {"exactly the prefix counts", {"vernalux://"}, "vernalux://"},
      {"scheme in capitals", {"VERNALUX://auth/success?token=abc"}, std::nullopt},
      {"too short", {"vernalux:/"}, std::nullopt},
      {"another scheme", {"https://vernalux.app/"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The case name is streamed into the message, so a failure says which row broke.
    EXPECT_EQ(pendingDeepLink(c.args), c.want) << c.name;
  }
}

TEST(PortProbe, OpenRefusedAndOpeningLater) {
  vx::testing::LoopbackSocket open(true), refusing(false);
  EXPECT_TRUE(isPortOpen(open.PortText()));
  EXPECT_FALSE(isPortOpen(refusing.PortText()));
  // The wait is 300 ms. It makes a refused try at about 0 ms, sleeps to about 250 ms, tries again,
  // then sleeps past the deadline and returns false after roughly 500 ms with two tries.
  EXPECT_FALSE(waitForPort(refusing.PortText(), 300ms));

  // A listener that opens while waitForPort tries.
  vx::testing::LoopbackSocket later(false);
  // The port starts listening after about 600 ms. waitForPort retries every 250 ms, so it should
  // succeed on roughly the third or fourth try. The 60 s limit only bounds a failing run.
  std::thread opener([&] {
    std::this_thread::sleep_for(600ms);
    later.Listen();
  });
  EXPECT_TRUE(waitForPort(later.PortText(), 60s));
  opener.join();
}

TEST(HandOver, DeepLinkAndActivationRequests) {
  // The fake answers every request with status 500. postToInstance only checks that some reply
  // arrived, so the forwarding calls still return true.
  FakeHttpServer running([](const FakeRequest&) { return FakeResponse{.status = 500, .body = "any reply"}; });
  const std::string port = std::to_string(running.Port());
  // The double quote in the link checks that AppendJSONString escapes it in the body, as expected
  // below.
  const std::string link = "vernalux://auth/success?token=a\"b";
  EXPECT_TRUE(forwardDeepLinkToRunningInstance(port, link)) << "any HTTP reply counts";
  EXPECT_TRUE(activateRunningInstance(port));
  auto reqs = running.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/deep-link");
  ASSERT_NE(reqs[0].Header("Content-Type"), nullptr);
  EXPECT_EQ(*reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"url":"vernalux://auth/success?token=a\"b"})");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/api/activate");
  // The activation request carries the JSON Content-Type too, because postToInstance sets that
  // header for every POST, even one with an empty body.
  ASSERT_NE(reqs[1].Header("Content-Type"), nullptr);
  EXPECT_EQ(*reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, "");

  // Nothing listening, or a listener that never answers (the 2 s time-out): false.
  vx::testing::LoopbackSocket refusing(false), silent(true);
  // Nothing is listening on this port, so the connection is refused and no reply comes back.
  EXPECT_FALSE(activateRunningInstance(refusing.PortText()));
  const auto t0 = std::chrono::steady_clock::now();
  // This listener never replies, so only kForwardTimeout (2 s) ends the request. The 30 s bound
  // just proves that the request does end.
  EXPECT_FALSE(forwardDeepLinkToRunningInstance(silent.PortText(), link));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the request has a time-out";
}

TEST(LaunchCommand, QuotedPathAndTheLinkArgument) {
  // launchCommand puts the path in double quotes and appends the quoted "%1".
  EXPECT_EQ(launchCommand("/opt/vernalux/bin/vernalux"), R"("/opt/vernalux/bin/vernalux" "%1")");
  // What the desktop entry then runs: the path and the link's field code.
  auto exec = deeplink::DesktopExecLine(launchCommand("/opt/my apps/vernalux"));
  ASSERT_TRUE(exec.has_value()) << exec.error().message();
  EXPECT_EQ(*exec, R"("/opt/my apps/vernalux" %u)");
}

// The carried payload (test_payload.bin, built in through the same generator as a bundled
// FFmpeg) written to the roaming "Vernalux" folder.
class CarriedFFmpeg : public ::testing::Test {
 protected:
  CarriedFFmpeg() {
    // The tests expect the roaming folder to resolve under tmp/roaming once APPDATA is set and
    // XDG_CONFIG_HOME is unset. Exe() relies on that.
    env.Set("APPDATA", (tmp.path() / "roaming").string()).Set("XDG_CONFIG_HOME", std::nullopt);
    // The streamer's FFmpeg path is global. It is reset here and in the destructor so one test
    // cannot leak into another.
    streaming::SetFFmpegPath("ffmpeg");
  }
  ~CarriedFFmpeg() override { streaming::SetFFmpegPath("ffmpeg"); }
  fs::path Exe() const { return tmp.path() / "roaming" / "Vernalux" / "ffmpeg"; }
  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
};

TEST_F(CarriedFFmpeg, WrittenWhenMissingOrOfAnotherSizeTrustedWhenTheSizeMatches) {
  auto read = platform::ReadWholeFile(TEST_PAYLOAD);
  ASSERT_TRUE(read.has_value());
  const std::string payload = *read;
  ASSERT_FALSE(payload.empty());
  ASSERT_EQ(bundledFFmpeg(), payload) << "the generator carries the file's bytes";

  extractBundledFFmpeg();
  EXPECT_EQ(*platform::ReadWholeFile(Exe()), payload);
  // The written program must be private and executable, mode 0700.
  EXPECT_EQ(vx::testing::FileMode(Exe()), 0700u);
  EXPECT_EQ(streaming::FFmpegPath(), Exe().string());

  // Same size, other content: trusted as it is.
  std::string same(payload.size(), 'x');
  std::ofstream(Exe(), std::ios::trunc) << same;
  // The path is reset first, so the check below proves SetFFmpegPath ran again even though nothing
  // was written.
  streaming::SetFFmpegPath("ffmpeg");
  extractBundledFFmpeg();
  EXPECT_EQ(*platform::ReadWholeFile(Exe()), same);
  EXPECT_EQ(streaming::FFmpegPath(), Exe().string());

  // Another size: replaced.
  std::ofstream(Exe(), std::ios::trunc) << "short";
  extractBundledFFmpeg();
  EXPECT_EQ(*platform::ReadWholeFile(Exe()), payload);
}

TEST_F(CarriedFFmpeg, FailuresAreLoggedAndTheStreamerKeepsTheSearchPath) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* wantLine;
  };
  // A regular file where the folder belongs makes MakePrivateDirs fail. A folder where the program
  // belongs makes file_size report an error, so a write is tried, and that write fails. Each
  // failure logs once and returns before SetFFmpegPath.
  const Case cases[] = {
      {"a file where the folder goes",
       [&] {
         fs::create_directories(tmp.path() / "roaming");
         std::ofstream(tmp.path() / "roaming" / "Vernalux") << "not a folder";
       },
       "ffmpeg: failed to create app data dir: "},
      {"a folder where the program goes", [&] { fs::create_directories(Exe() / "inner"); },
       "ffmpeg: failed to extract bundled binary: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty roaming folder, so one arrangement does not affect the next.
    fs::remove_all(tmp.path() / "roaming");
    c.arrange();
    vx::testing::LogCapture logs;
    extractBundledFFmpeg();
    auto lines = logs.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.wantLine)) << lines[0];
    EXPECT_EQ(streaming::FFmpegPath(), "ffmpeg");
  }
}

TEST(DebugLog, EmptiedAtStartWithMicrosecondStamps) {
  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
  env.Set("LOCALAPPDATA", (tmp.path() / "local").string());
  const fs::path file = tmp.path() / "local" / "Vernalux" / "vernalux-debug.log";
  fs::create_directories(file.parent_path());
  // Text from an earlier run must not survive, because setupDebugLogging truncates the file.
  std::ofstream(file) << "an earlier run\n";
  std::FILE* f = setupDebugLogging();
  ASSERT_NE(f, nullptr);
  Logf("first line");
  // These lines undo by hand what runDesktop's DebugLog destructor does: the sink goes back to
  // standard error, microseconds are turned off, and the file is closed.
  log::SetSink(nullptr);
  log::SetMicroseconds(false);
  std::fclose(f);
  auto text = platform::ReadWholeFile(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("an earlier run"), std::string::npos) << *text;
  // "YYYY/MM/DD HH:MM:SS.uuuuuu first line\n"
  ASSERT_EQ(text->size(), 27u + 11u) << *text;
  // The first 19 characters (indices 0 to 18) are the date and the seconds, so index 19 is the dot
  // before the microseconds.
  EXPECT_EQ((*text)[19], '.');
  EXPECT_TRUE(text->ends_with(" first line\n"));

  // A folder that cannot be made: logging stays where it was.
  env.Set("LOCALAPPDATA", (file / "below-a-file").string());
  EXPECT_EQ(setupDebugLogging(), nullptr);
}

// The window's start-up callbacks against a real window and server: the window shows the
// interface, a deep link brings the web view to the dashboard, an activation is answered, the
// update route's exit ends Run.
TEST(WindowStartup, DeepLinkOpensTheDashboardAndTheUpdateExitQuits) {
  auto x = vx::testing::Xvfb::Start();
  // This test needs a private X server and is skipped when Xvfb cannot start.
  if (!x) GTEST_SKIP() << "Xvfb is not available";
  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
  env.Set("DISPLAY", x->Display())
      .Set("APPDATA", (tmp.path() / "roaming").string())
      .Set("LOCALAPPDATA", (tmp.path() / "local").string());
  server::testing::TestServer ts;
  server::Server& srv = ts.server();
  desktop::Window window;
  desktop::WindowOptions wo;
  wo.startURL = ts.URL() + "/";
  // A no-op, so that nothing is opened outside the test.
  wo.openExternal = [](const std::string&) {};

  std::atomic<bool> done{false}, runEnded{false}, welcomeSeen{false};
  std::string deepLinkBody, activateBody, urlAfter, title;
  std::function<void()> exitFn;
  // Run blocks this thread, so the driver works the window from another thread. It waits until a
  // current URL exists, and gives up if runEnded shows that Run returned early.
  std::thread driver([&] {
    // The callbacks are set once the window has started.
    if (!vx::testing::WaitUntil([&] { return runEnded || window.CurrentURL().has_value(); }, 60s) || runEnded) {
      return;
    }
    // The interface the program carries, loaded in the web view: the welcome page's text.
    welcomeSeen = vx::testing::WaitUntil(
        [&] {
          auto text = window.EvaluateScript("document.body ? document.body.innerText : ''");
          return text && text->find("Welcome to vernalux") != std::string::npos;
        },
        60s);
    if (auto t = window.Title()) title = *t;
    // The deep link goes through the server's route. That route stores the token, checked below
    // through loadAuthToken, and fires the OnDeepLink callback that startup set to load
    // /dashboard.
    auto r = ts.Do("POST", "/api/deep-link", R"({"url":"vernalux://auth/success?token=tok-123"})",
                   {{"Content-Type", "application/json"}});
    if (r) deepLinkBody = r->body;
    vx::testing::WaitUntil(
        [&] {
          auto u = window.CurrentURL();
          return u && *u == ts.URL() + "/dashboard";
        },
        60s);
    if (auto u = window.CurrentURL()) urlAfter = *u;
    auto a = ts.Do("POST", "/api/activate");
    if (a) activateBody = a->body;
    // The update route's exit callback is read from the server's internals. Calling it quits the
    // window, and Run then returns.
    exitFn = server::testing::ServerInternals::updateExit(srv);
    if (exitFn) exitFn();
    done = true;
  });
  // startup is Run's start-up callback, so the server callbacks are set only once the window
  // exists.
  auto ran = window.Run(wo, [&] { startup(window, srv, ts.URL()); });
  // Setting this flag lets a driver that is still waiting stop, if Run returned before the window
  // started.
  runEnded = true;
  driver.join();
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_TRUE(done);
  EXPECT_TRUE(welcomeSeen) << "the welcome page's text in the web view";
  EXPECT_EQ(title, "Vernalux");
  EXPECT_EQ(deepLinkBody, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(urlAfter, ts.URL() + "/dashboard");
  EXPECT_EQ(activateBody, "{\"status\":\"ok\"}\n");
  ASSERT_TRUE(exitFn) << "startup sets the update route's exit";
  auto token = server::loadAuthToken();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(*token, "tok-123");
}

}  // namespace
}  // namespace vx::shell
