// The GTK window for real, on a private Xvfb screen of 1366 x 768 that the tests start
// themselves, against pages from a fake HTTP server on 127.0.0.1.
//
// GTK stays on the test's main thread (Run); a driver thread plays the request threads that
// call the window's operations.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "desktop/desktop.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

namespace vx::desktop {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

constexpr auto kLong = 60s;  // generous: a loaded machine only makes the tests slower

// One X server for the whole binary: GTK keeps its display connection for the process's life.
testing::Xvfb* sharedXvfb() {
  static std::unique_ptr<testing::Xvfb> x = testing::Xvfb::Start(1366, 768);
  return x.get();
}

const char* kWelcome = R"(<!doctype html><html><head><title>Vernalux page</title></head>
<body style="background:#fff"><h1>Welcome to Vernalux</h1>
<p style="background:#2a6;color:#fff">Live interpretation</p>
<a id="blank" href="https://example.invalid/blank" target="_blank">help</a></body></html>)";

// Runs on the toolkit's thread: asks every top-level window to close, as its close button does.
gboolean closeToplevels(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
  }
  g_list_free(all);
  return G_SOURCE_REMOVE;
}

// Runs on the toolkit's thread: presses OK in every open dialog.
gboolean answerDialogs(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
  }
  g_list_free(all);
  return G_SOURCE_REMOVE;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = sharedXvfb();
    if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb is not installed (or did not start): window tests skipped";
    env_.Set("DISPLAY", xvfb_->Display()).Set("WAYLAND_DISPLAY", std::nullopt).Set("GDK_BACKEND", "x11");
    env_.Set("NO_AT_BRIDGE", "1");  // no accessibility bus to wait for
    server_ = std::make_unique<testing::FakeHttpServer>([](const testing::FakeRequest& r) {
      testing::FakeResponse resp;
      resp.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      if (r.path == "/") {
        resp.body = kWelcome;
      } else if (r.path == "/dashboard") {
        resp.body = "<!doctype html><html><body><h1>Dashboard page</h1></body></html>";
      } else {
        resp.status = 404;
        resp.body = "not found";
      }
      return resp;
    });
  }

  WindowOptions options() {
    WindowOptions o;
    o.startURL = server_->URL() + "/";
    o.openExternal = [this](const std::string& url) {
      std::lock_guard l(mu_);
      opened_.push_back(url);
    };
    return o;
  }

  std::vector<std::string> opened() {
    std::lock_guard l(mu_);
    return opened_;
  }

  // Runs the window on this thread while driver works from another; the driver's end quits
  // the window whatever happened. Returns Run's status.
  Status runWith(Window& w, const WindowOptions& o, const std::function<void()>& startup,
                 const std::function<void()>& driver) {
    std::thread t([&] {
      driver();
      w.Quit();
    });
    Status st = w.Run(o, startup);
    t.join();
    return st;
  }

  // Polls a script until it yields want (JSON text).
  static bool waitScript(Window& w, const std::string& js, const std::string& want) {
    std::string last;
    bool ok = WaitUntil(
        [&] {
          auto r = w.EvaluateScript(js);
          last = r ? *r : r.error().message();
          return r && *r == want;
        },
        kLong);
    if (!ok) ADD_FAILURE() << js << " gave " << last << ", want " << want;
    return ok;
  }

  // The window system's view of a window by its title ("" when it has none by that name).
  std::string xwininfo(const std::string& name) {
    testing::ChildProcess p({"xwininfo", "-display", xvfb_->Display(), "-name", name},
                            testing::ChildProcess::Io{.pipeOut = true, .err = -1});
    std::string out = p.ReadAll();
    p.Wait();
    return out;
  }

  testing::Xvfb* xvfb_ = nullptr;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::FakeHttpServer> server_;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(WindowTest, ShowsTheInterfaceFittedToTheScreen) {
  Window w;
  const auto mainThread = std::this_thread::get_id();
  std::atomic<int> startups{0};
  std::atomic<bool> startupOnMain{false};
  testing::TempDir tmp;
  auto st = runWith(
      w, options(),
      [&] {
        startups++;
        startupOnMain = std::this_thread::get_id() == mainThread;
        w.FitToScreen();  // as desktop start-up does, from inside start-up
      },
      [&] {
        waitScript(w, "document.body !== null && document.body.innerText.includes('Welcome to Vernalux')", "true");
        EXPECT_EQ(w.Title().value_or(""), "Vernalux");
        // The window system has it mapped under that title.
        EXPECT_TRUE(WaitUntil([&] { return xwininfo("Vernalux").find("IsViewable") != std::string::npos; }, kLong))
            << xwininfo("Vernalux");

        auto screens = w.Screens();
        ASSERT_TRUE(screens) << screens.error().message();
        ASSERT_EQ(screens->size(), 1u);
        EXPECT_EQ((*screens)[0].width, 1366);
        EXPECT_EQ((*screens)[0].height, 768);
        EXPECT_TRUE((*screens)[0].current);
        // 1366 x 768: 1280 x 708 at (43, 30).
        waitScript(w, "[window.innerWidth, window.innerHeight]", "[1280,708]");
        EXPECT_TRUE(WaitUntil(
            [&] {
              auto info = xwininfo("Vernalux");
              return info.find("Absolute upper-left X:  43\n") != std::string::npos &&
                     info.find("Absolute upper-left Y:  30\n") != std::string::npos;
            },
            kLong))
            << xwininfo("Vernalux");

        // Something is drawn: the page's white, its green line and its text.
        int colours = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
              auto c = xvfb_->ScreenshotColours(tmp.path() / "screen.png");
              colours = c ? *c : 0;
              return colours > 10;
            },
            kLong))
            << "distinct colours on screen: " << colours;

        // Size and place from another thread.
        w.SetSize(1000, 650);
        w.SetPosition(7, 9);
        waitScript(w, "[window.innerWidth, window.innerHeight]", "[1000,650]");
        EXPECT_TRUE(WaitUntil([&] { return xwininfo("Vernalux").find("Absolute upper-left X:  7\n") != std::string::npos; },
                              kLong));
      });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(startups.load(), 1);
  EXPECT_TRUE(startupOnMain.load());
  // Once Run has returned the window is gone and the operations fail or do nothing.
  EXPECT_FALSE(w.CurrentURL());
  w.RunScript("1");
  EXPECT_EQ(xwininfo("Vernalux").find("IsViewable"), std::string::npos);
  // A window runs once.
  EXPECT_FALSE(w.Run(options()));
}

TEST_F(WindowTest, ScriptFromAnotherThreadNavigatesAndShowUnminimiseKeepThePage) {
  Window w;
  const std::string dashboard = server_->URL() + "/dashboard";
  auto st = runWith(w, options(), nullptr, [&] {
    waitScript(w, "document.readyState", "\"complete\"");
    w.Show();
    w.Unminimise();
    w.RunScript("window.location.href = '" + dashboard + "';");
    EXPECT_TRUE(WaitUntil([&] { return w.CurrentURL().value_or("") == dashboard; }, kLong))
        << w.CurrentURL().value_or("?");
    waitScript(w, "document.body !== null && document.body.innerText.includes('Dashboard page')", "true");
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(opened().empty()) << "the own origin stays inside";
}

TEST_F(WindowTest, BridgeAndForeignNavigationGoToTheSystemBrowser) {
  testing::LogCapture logs;
  Window w;
  const std::string home = server_->URL() + "/";
  auto post = [&](const std::string& type, const std::string& url) {
    w.RunScript("window.webkit.messageHandlers.vernalux.postMessage({type: '" + type + "', url: '" + url + "'});");
  };
  auto st = runWith(w, options(), nullptr, [&] {
    waitScript(w, "document.readyState", "\"complete\"");

    post("openInSystemBrowser", "file:///etc/passwd");
    post("openInSystemBrowser", "javascript:alert(1)");
    post("openInSystemBrowser", "vernalux://auth/success?token=x");
    post("somethingElse", "https://example.invalid/other");
    post("openInSystemBrowser", "https://accounts.example.invalid/signin?x=1");
    ASSERT_TRUE(WaitUntil([&] { return opened().size() == 1; }, kLong));
    EXPECT_EQ(opened()[0], "https://accounts.example.invalid/signin?x=1");
    EXPECT_EQ(logs.Count("desktop: refused to open"), 3u) << ::testing::PrintToString(logs.Lines());
    EXPECT_TRUE(logs.Has("file:///etc/passwd"));

    auto openedHas = [&](const std::string& url) {
      auto all = opened();
      return std::find(all.begin(), all.end(), url) != all.end();
    };
    // A target=_blank link. WebKit now and then lets a scripted click go without acting on it
    // (no new-window request at all), so the test clicks again until the request comes.
    ASSERT_TRUE(WaitUntil(
        [&] {
          w.RunScript("document.getElementById('blank').click();");
          return WaitUntil([&] { return openedHas("https://example.invalid/blank"); }, 2s);
        },
        kLong));
    // window.open from a script.
    w.RunScript("window.open('https://example.invalid/popup', 'x');");
    ASSERT_TRUE(WaitUntil([&] { return openedHas("https://example.invalid/popup"); }, kLong));

    // Leaving the own origin in the page itself.
    w.RunScript("window.location.href = 'http://example.invalid/away';");
    ASSERT_TRUE(WaitUntil([&] { return openedHas("http://example.invalid/away"); }, kLong));

    // A refused scheme neither loads nor opens.
    w.RunScript("window.location.href = 'vernalux://auth/success?token=x';");
    EXPECT_TRUE(logs.WaitFor("desktop: refused navigation to \"vernalux://auth/success?token=x\"", 1, kLong));

    EXPECT_EQ(w.CurrentURL().value_or(""), home);
    waitScript(w, "document.body.innerText.includes('Welcome to Vernalux')", "true");
  });
  ASSERT_TRUE(st) << st.error().message();
  for (const auto& url : opened()) EXPECT_EQ(url.find("127.0.0.1"), std::string::npos) << url;
}

// Closing the window: the question comes only while a session runs; quitting, by answer or by
// Quit, stops the session before Run returns.
TEST_F(WindowTest, ClosingWhileASessionRuns) {
  struct Case {
    const char* name;
    bool sessionRunning;
    bool byUser;        // the close button; else Quit
    bool answer;        // to the question
    int wantQuestions;  // asked this often
    bool wantStayOpen;  // after the close button (then Quit ends it)
  };
  const Case cases[] = {
      {"no session: closes without asking", false, true, false, 0, false},
      {"session, user agrees: stops and closes", true, true, true, 1, false},
      {"session, user declines: stays open", true, true, false, 1, true},
      {"session, Quit: stops without asking", true, false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> questions{0};
    std::atomic<int> stops{0};
    std::atomic<bool> running{c.sessionRunning};
    std::atomic<bool> runReturned{false};
    std::atomic<bool> stoppedBeforeReturn{false};
    WindowOptions o = options();
    o.sessionRunning = [&] { return running.load(); };
    o.stopSession = [&] {
      stops++;
      running = false;
      stoppedBeforeReturn = !runReturned.load();
    };
    o.confirmStop = [&] {
      questions++;
      return c.answer;
    };
    Window w;
    auto drive = [&] {
      waitScript(w, "document.readyState", "\"complete\"");
      if (c.byUser) {
        g_idle_add(closeToplevels, nullptr);
        if (c.wantStayOpen) {
          ASSERT_TRUE(WaitUntil([&] { return questions.load() == 1; }, kLong));
          EXPECT_TRUE(w.Title()) << "still open after the user declined";
          EXPECT_EQ(stops.load(), 0);
          w.Quit();
        }
      } else {
        w.Quit();
      }
    };
    std::thread driver([&] {
      drive();
      // Whatever failed above, Run must end: once the close button has had its chance, Quit.
      if (c.byUser && !c.wantStayOpen) WaitUntil([&] { return runReturned.load(); }, kLong);
      w.Quit();
    });
    Status st = w.Run(o, nullptr);
    runReturned = true;
    driver.join();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(questions.load(), c.wantQuestions);
    EXPECT_EQ(stops.load(), c.sessionRunning ? 1 : 0);
    if (c.sessionRunning) {
      EXPECT_TRUE(stoppedBeforeReturn.load());
    }
  }
}

TEST_F(WindowTest, QuitBeforeOrDuringStartUpEndsRun) {
  for (bool inStartup : {false, true}) {
    SCOPED_TRACE(inStartup ? "Quit inside start-up" : "Quit before Run");
    Window w;
    int startups = 0;
    if (!inStartup) w.Quit();
    auto st = w.Run(options(), [&] {
      startups++;
      if (inStartup) w.Quit();
    });
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(startups, 1);
  }
}

TEST_F(WindowTest, MessageBoxShowsItsTitleAndReturnsWhenAnswered) {
  std::atomic<bool> returned{false};
  std::thread answerer([&] {
    EXPECT_TRUE(WaitUntil([&] { return xwininfo("Startup Error").find("IsViewable") != std::string::npos; }, kLong));
    // Press OK the way a user would, then make sure the dialog goes (the backstop is long).
    while (!returned.load()) {
      g_idle_add(answerDialogs, nullptr);
      std::this_thread::sleep_for(100ms);
    }
  });
  showMessageBox("Startup Error", "Vernalux's backend server failed to start in time.", std::chrono::minutes(5));
  returned = true;
  answerer.join();
  EXPECT_EQ(xwininfo("Startup Error").find("IsViewable"), std::string::npos);

  // The time limit alone dismisses it too.
  showMessageBox("Startup Error", "gone by itself", 200ms);
}

}  // namespace
}  // namespace vx::desktop
