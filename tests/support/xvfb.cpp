/*
 * Starts a private X server and counts the colours on its screen. Start spawns Xvfb with its
 * standard output piped and waits up to 60 s for the display number Xvfb writes there once it
 * accepts connections. ScreenshotColours grabs the root window of that display with import, then
 * asks identify for the count.
 */
#include "tests/support/xvfb.h"

#include <cstdio>

#include "common/env.h"
#include "platform/process.h"

namespace vx::testing {

std::unique_ptr<Xvfb> Xvfb::Start(int width, int height) {
  if (!platform::FindProgram("Xvfb", GetEnv("PATH"))) return nullptr;
  std::unique_ptr<Xvfb> x(new Xvfb());
  // -displayfd: Xvfb picks a free display number and writes it once it accepts connections.
  x->server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset"},
      ChildProcess::Io{.pipeOut = true});
  if (!x->server_->Started()) return nullptr;
  // "-displayfd 1" sends the number to standard output, which pipeOut lets ReadLine read.
  auto line = x->server_->ReadLine(std::chrono::seconds(60));
  if (!line || line->empty()) {
    std::fprintf(stderr, "Xvfb did not report a display within 60 s\n");
    return nullptr;
  }
  // A reported "5" becomes ":5".
  x->display_ = ":" + *line;
  return x;
}

Result<int> Xvfb::ScreenshotColours(const std::filesystem::path& png) const {
  int status = -1;
  RunOutput({"import", "-display", display_, "-window", "root", png.string()}, &status);
  if (status != 0) return Fail(fmt::format("import exited with {}", status));
  // Format "%k" prints the number of distinct colours.
  std::string out = RunOutput({"identify", "-format", "%k", png.string()}, &status);
  if (status != 0) return Fail(fmt::format("identify exited with {}", status));
  // stoi throws on output that does not start with a number; that becomes a failure carrying the
  // text.
  try {
    return std::stoi(out);
  } catch (...) {
    return Fail("identify printed " + out);
  }
}

}  // namespace vx::testing
