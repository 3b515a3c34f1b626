#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace vx::desktop {
namespace {

struct FitCase {
  const char* name;
  std::vector<Screen> screens;
  std::optional<Placement> want;
};

TEST(FitWindowToScreen, Table) {
  const FitCase cases[] = {
      {"laptop 1366x768", {{0, 0, 1366, 768, true}}, Placement{1280, 708, 43, 30}},
      {"full HD keeps size and place", {{0, 0, 1920, 1080, true}}, std::nullopt},
      {"exactly 1280x860 keeps", {{0, 0, 1280, 860, true}}, std::nullopt},
      {"one pixel short in height", {{0, 0, 1280, 859, true}}, Placement{1280, 799, 0, 30}},
      {"narrow and short, odd halves round toward zero", {{0, 0, 1025, 701, false}}, Placement{1025, 641, 0, 30}},
      {"no screens", {}, std::nullopt},
      {"the marked screen wins over the first",
       {{0, 0, 1920, 1080, false}, {1920, 0, 1366, 768, true}},
       Placement{1280, 708, 1920 + 43, 30}},
      {"none marked: the first",
       {{0, 0, 1366, 768, false}, {1366, 0, 1920, 1080, false}},
       Placement{1280, 708, 43, 30}},
      {"a screen above the primary", {{0, -768, 1366, 768, true}}, Placement{1280, 708, 43, -768 + 30}},
      {"a screen of no size", {{0, 0, 0, 0, true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitWindowToScreen(c.screens), c.want) << c.name;
  }
}

TEST(ExternalURLAllowed, OnlyHttpAndHttpsWithAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://example.com/", true},
      {"https://accounts.example.com/o/oauth2/auth?x=1#f", true},
      {"HTTPS://Example.com", true},
      {"http://127.0.0.1:8004/dashboard", true},
      {"http://[::1]:8004/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"vernalux://auth/success?token=x", false},
      {"data:text/html,<b>x</b>", false},
      {"mailto:a@example.com", false},
      {"ftp://example.com/", false},
      {"http:/example.com", false},
      {"http://", false},
      {"https://:443/", false},
      {"//example.com/", false},
      {"example.com", false},
      {"", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--flag", false},
      {"http://example.com:80x/", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(externalURLAllowed(url), want) << url;
}

TEST(OriginOf, SchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8004/", "http://127.0.0.1:8004"},
      {"http://127.0.0.1:8004/api/x?y=1#z", "http://127.0.0.1:8004"},
      {"HTTP://LocalHost:8004", "http://localhost:8004"},
      {"http://example.com:80/", "http://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://user:pw@example.com/", "http://example.com"},
      {"http://[::1]:8004/", "http://[::1]:8004"},
      {"http://127.0.0.1:8004@evil.example/", "http://evil.example"},
      {"file:///tmp/x", ""},
      {"about:blank", ""},
      {"http://[::1/", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(originOf(url), want) << url;
}

TEST(DecideNavigation, StaysOnTheOwnOriginAndSendsTheRestOut) {
  const std::string own = "http://127.0.0.1:8004";
  struct Case {
    const char* url;
    bool newWindow;
    Navigation want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8004/", false, Navigation::kAllow},
      {"http://127.0.0.1:8004/dashboard", false, Navigation::kAllow},
      {"about:blank", false, Navigation::kAllow},
      {"blob:http://127.0.0.1:8004/5d6e", false, Navigation::kAllow},
      {"blob:https://example.com/5d6e", false, Navigation::kRefuse},
      // Same host, another port or scheme or name: another origin.
      {"http://127.0.0.1:8005/", false, Navigation::kOpenExternal},
      {"https://127.0.0.1:8004/", false, Navigation::kOpenExternal},
      {"http://localhost:8004/", false, Navigation::kOpenExternal},
      {"http://127.0.0.1:8004.evil.example/", false, Navigation::kRefuse},  // not a valid port
      {"https://accounts.example.com/signin", false, Navigation::kOpenExternal},
      {"file:///etc/passwd", false, Navigation::kRefuse},
      {"vernalux://auth/success", false, Navigation::kRefuse},
      {"data:text/html,x", false, Navigation::kRefuse},
      // target=_blank never opens inside, even to the own origin.
      {"http://127.0.0.1:8004/help", true, Navigation::kOpenExternal},
      {"https://example.com/", true, Navigation::kOpenExternal},
      {"file:///etc/passwd", true, Navigation::kRefuse},
      {"about:blank", true, Navigation::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideNavigation(c.url, own, c.newWindow), c.want) << c.url << " newWindow=" << c.newWindow;
  }
  // Without a known origin nothing counts as own.
  EXPECT_EQ(decideNavigation("http://127.0.0.1:8004/", "", false), Navigation::kOpenExternal);
}

TEST(PermissionGranted, MicrophoneAloneForTheOwnOrigin) {
  const std::string own = "http://127.0.0.1:8004";
  const std::string page = "http://127.0.0.1:8004/settings/audio";
  EXPECT_TRUE(permissionGranted(Permission::kMicrophone, page, own));
  for (Permission p : {Permission::kCamera, Permission::kMicrophoneAndCamera, Permission::kScreen,
                       Permission::kGeolocation, Permission::kNotifications, Permission::kOther}) {
    EXPECT_FALSE(permissionGranted(p, page, own)) << static_cast<int>(p);
  }
  EXPECT_FALSE(permissionGranted(Permission::kMicrophone, "https://example.com/", own));
  EXPECT_FALSE(permissionGranted(Permission::kMicrophone, "http://127.0.0.1:8005/", own));
  EXPECT_FALSE(permissionGranted(Permission::kMicrophone, "about:blank", own));
  EXPECT_FALSE(permissionGranted(Permission::kMicrophone, "", ""));
}

// Without any display the shell fails to start with an error (no crash, no window), and a
// message box only logs that it could not be shown.
TEST(WindowWithoutDisplay, RunFailsAndMessageBoxReturns) {
  testing::ScopedEnv env;
  env.Set("DISPLAY", std::nullopt).Set("WAYLAND_DISPLAY", std::nullopt).Set("GDK_BACKEND", "x11");
  testing::LogCapture logs;
  Window w;
  bool started = false;
  auto st = w.Run(WindowOptions{.startURL = "http://127.0.0.1:1/"}, [&] { started = true; });
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("display"), std::string::npos) << st.error().message();
  EXPECT_FALSE(started);
  // The operations of a window that never ran do nothing and the queries fail.
  w.Show();
  w.RunScript("1");
  EXPECT_FALSE(w.Screens());
  EXPECT_FALSE(w.CurrentURL());

  showMessageBox("Startup Error", "Vernalux's backend server failed to start in time.");
  EXPECT_TRUE(logs.Has("Startup Error")) << ::testing::PrintToString(logs.Lines());
}

}  // namespace
}  // namespace vx::desktop
