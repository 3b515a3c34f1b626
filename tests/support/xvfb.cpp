#include "tests/support/xvfb.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vx::testing {

namespace {

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::error_code ec;
    if (end > start && std::filesystem::exists(std::filesystem::path(dirs.substr(start, end - start)) / name, ec)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::Start(int width, int height) {
  if (!onPath("Xvfb")) return nullptr;
  std::unique_ptr<Xvfb> x(new Xvfb());
  // -displayfd: Xvfb picks a free display number and writes it once it accepts connections.
  x->server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset"},
      ChildProcess::Io{.pipeOut = true});
  if (!x->server_->Started()) return nullptr;
  auto line = x->server_->ReadLine(std::chrono::seconds(60));
  if (!line || line->empty()) {
    std::fprintf(stderr, "Xvfb did not report a display within 60 s\n");
    return nullptr;
  }
  x->display_ = ":" + *line;
  return x;
}

Result<int> Xvfb::ScreenshotColours(const std::filesystem::path& png) const {
  int status = -1;
  RunOutput({"import", "-display", display_, "-window", "root", png.string()}, &status);
  if (status != 0) return Fail(fmt::format("import exited with {}", status));
  std::string out = RunOutput({"identify", "-format", "%k", png.string()}, &status);
  if (status != 0) return Fail(fmt::format("identify exited with {}", status));
  try {
    return std::stoi(out);
  } catch (...) {
    return Fail("identify printed " + out);
  }
}

}  // namespace vx::testing
