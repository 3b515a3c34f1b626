// Desktop mode: one instance per user, the loopback listener, the window, and the start-up
// steps around them. runDesktop is what the program's entry calls; the steps are exposed for
// their tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace vx::server {
class Server;
}
namespace vx::desktop {
class Window;
}

namespace vx::shell {

// What tests change; the defaults are the program's behaviour.
struct DesktopOptions {
  // How long the first instance waits for its own port to answer.
  std::chrono::milliseconds startupWait = std::chrono::seconds(300);
  // When set, the "Startup Error" dialog closes by itself after this long.
  std::optional<std::chrono::milliseconds> dialogAutoDismiss;
};

// The options above from the environment: VX_TEST_DESKTOP_WAIT_MS, when it holds a positive
// number of milliseconds, shortens the start-up wait and closes the dialog after as long.
// Only tests set it.
DesktopOptions DesktopOptionsFromEnv();

// The desktop main function: returns when the window has closed, or at once when another
// instance answers on the port (after handing it the deep link or an activation request).
// args are the command-line arguments after the program's name. Returns the exit status
// (a window that cannot start is fatal: status 1).
int runDesktop(const config::Config& cfg, std::span<const std::string> args, const DesktopOptions& opts = {});

// --- Start-up steps ---

// The log goes to "vernalux-debug.log" in the local "Vernalux" folder, emptied, with
// microseconds in the time stamps; the file is returned (the caller closes it after pointing
// the logger back at standard error). On any failure logging stays on standard error.
std::FILE* setupDebugLogging();

// Nothing to do on Linux: GTK scales to the monitor's factor by itself.
inline void setProcessDPIAware() {}

// The first argument that is at least 11 characters long and starts with "vernalux://"
// (letter case counts).
std::optional<std::string> pendingDeepLink(std::span<const std::string> args);

// A TCP connection to 127.0.0.1:port succeeds within 500 ms.
bool isPortOpen(std::string_view port);
// Tries 127.0.0.1:port (each try at most 250 ms, 250 ms between failed tries) until it answers
// (true) or `limit` has passed (false).
bool waitForPort(std::string_view port, std::chrono::milliseconds limit);

// POST {"url": link} to the instance's /api/deep-link, or an empty POST to /api/activate;
// 2 s time-out. True when any HTTP reply came back.
bool forwardDeepLinkToRunningInstance(std::string_view port, std::string_view link);
bool activateRunningInstance(std::string_view port);

// Where the update manager fetches the installer of a verified https artifact URL from. The
// program that links desktop mode defines it: the program's own definition (update_source.cpp)
// returns an empty function, so the URL itself is fetched; the end-to-end update test's builds
// point it at their plain-HTTP artifact server.
std::function<std::string(const std::string& url)> updateArtifactSource();

// The FFmpeg program carried inside this build (empty when the build carries none: the
// Debian package depends on the system's ffmpeg instead).
std::string_view bundledFFmpeg();
// Writes the carried FFmpeg to "ffmpeg" in the roaming "Vernalux" folder when it is missing or
// of another size, and points the SRT streamer at it. Nothing when the build carries none.
void extractBundledFFmpeg();
// The same for a given payload (tests).
void extractFFmpeg(std::string_view payload);

// The desktop entry's launch command for the running program: "<path>" "%1".
std::string launchCommand(const std::filesystem::path& exe);

// The window's start-up: the update route's exit quits the window, a forwarded deep link
// brings it to the front on the dashboard, an activation brings it to the front; then the
// window is fitted to its screen. ownOrigin: "http://127.0.0.1:<port>".
void startup(desktop::Window& window, server::Server& srv, const std::string& ownOrigin);

}  // namespace vx::shell
