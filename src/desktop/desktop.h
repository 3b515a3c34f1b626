// The desktop window: one top-level window with a web view showing the interface from the
// program's own loopback listener, behind a small shell interface so that another toolkit's
// form (a WebView2 window on Windows) can follow behind the same names.
//
// Threads: Run blocks the thread that calls it, which becomes the toolkit's thread for as long
// as the window lives. Every other member may be called from any thread (request threads call
// them): the work is handed to the toolkit's thread. Before Run has shown the window and after
// it has returned they do nothing (the queries fail).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vx::desktop {

struct WindowOptions {
  std::string title = "Vernalux";
  int width = 1280;
  int height = 800;
  int minWidth = 900;
  int minHeight = 600;
  // The page the web view opens, e.g. "http://127.0.0.1:8004/". Its scheme, host and port are
  // the web view's own origin: navigation elsewhere leaves the window for the system browser,
  // and only this origin may use the microphone.
  std::string startURL;

  // Closing the window while a session runs asks "A live session is running. Stop it and
  // quit?" first; once the user agrees, or when the window is told to quit, stopSession runs
  // (on the toolkit's thread) before Run returns. Either may be null (no session to ask about).
  std::function<bool()> sessionRunning;
  std::function<void()> stopSession;

  // Opens an http(s) address outside the window. Null: the desktop's default browser.
  // Tests put a recorder here.
  std::function<void(const std::string& url)> openExternal;
  // Answers the closing question. Null: a modal question dialog. Tests put an answer here.
  std::function<bool()> confirmStop;
};

// One monitor, in logical pixels (the toolkit's scaled pixels, not physical ones), placed in
// the desktop's coordinates.
struct Screen {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool current = false;  // the one that holds the window
};

struct Placement {
  int width = 0;
  int height = 0;
  int x = 0;  // desktop coordinates of the window's top-left corner
  int y = 0;
  bool operator==(const Placement&) const = default;
};

// The size rule for a window that opens at 1280 x 800: on the current screen (the first one
// when none is marked) of W x H, the window becomes min(W, 1280) x min(H - 60, 800), centred on
// the whole screen (halves rounded toward zero). Nothing (keep size and place) when that is
// 1280 x 800 or there is no screen.
std::optional<Placement> fitWindowToScreen(const std::vector<Screen>& screens);

// True for an address the interface may open in the system browser: http or https with a host.
// Every other scheme (file:, javascript:, vernalux:, data:, ...) is refused.
bool externalURLAllowed(std::string_view url);

// "http://127.0.0.1:8004" for "http://127.0.0.1:8004/any/path?q": scheme, host and port (the
// scheme's default port left out), lower case; empty when the address has no such origin.
std::string originOf(std::string_view url);

// What the window does with a navigation.
enum class Navigation {
  kAllow,         // load it in the web view
  kOpenExternal,  // hand it to the system browser, keep the page
  kRefuse,        // neither (logged)
};
// newWindow: a link with target=_blank or window.open, which never opens inside the window.
// Otherwise the own origin (and about:blank, and the own origin's blob: addresses) load;
// http(s) elsewhere goes to the system browser; every other scheme is refused.
Navigation decideNavigation(std::string_view url, std::string_view ownOrigin, bool newWindow);

// The permissions a page may ask for.
enum class Permission { kMicrophone, kCamera, kMicrophoneAndCamera, kScreen, kGeolocation, kNotifications, kOther };
// Only the microphone alone, asked by a page of the own origin, is granted.
bool permissionGranted(Permission p, std::string_view pageURL, std::string_view ownOrigin);

class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Opens the window, calls startup once it exists (on the toolkit's thread) and blocks until
  // the window has been closed or Quit was called. An error when the shell cannot start (no
  // display, another window running, this one run already: a Window runs once). Quit before or
  // during start-up makes Run return at once after start-up.
  Status Run(const WindowOptions& options, std::function<void()> startup = nullptr);

  // Brings the window to the front / out of its minimised state.
  void Show();
  void Unminimise();
  // Runs a script in the page, e.g. "window.location.href = '...'"; its result is dropped.
  void RunScript(std::string js);
  // Ends Run (stopping the session first, without asking).
  void Quit();
  void SetSize(int width, int height);
  void SetPosition(int x, int y);

  // The monitors, in logical pixels, the one holding the window marked.
  Result<std::vector<Screen>> Screens();
  // Runs a script in the page and returns its value as JSON text ("null" for undefined).
  // Waits for the page: never call it on the window's own thread.
  Result<std::string> EvaluateScript(std::string js,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The address the web view shows now.
  Result<std::string> CurrentURL();
  // The window's title as the window system has it.
  Result<std::string> Title();

  // fitWindowToScreen applied: asks Screens, sets size and position when the rule says so.
  void FitToScreen();

  struct State;  // shared with the toolkit's callbacks

 private:
  std::shared_ptr<State> state_;
};

// A modal error dialog with an OK button and no owner window; returns once it is dismissed
// (or, when autoDismiss is given, once that time has passed: tests use it). Nothing is shown
// when no display can be opened (the reason is logged). Call it on the thread that runs (or
// will run) the window, never while another thread's window runs.
void showMessageBox(const std::string& title, const std::string& text,
                    std::optional<std::chrono::milliseconds> autoDismiss = std::nullopt);

}  // namespace vx::desktop
