// A private X server (Xvfb) for the tests of windows: started on a display number it picks
// itself (-displayfd), so tests never need a real display and never collide with each other.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/error.h"
#include "tests/support/child_process.h"

namespace vx::testing {

class Xvfb {
 public:
  // Starts Xvfb with one screen of width x height x 24 and waits until it takes connections.
  // nullptr when Xvfb is not installed (the test should skip, saying so) or does not start in
  // time (the reason on standard error).
  static std::unique_ptr<Xvfb> Start(int width = 1366, int height = 900);
  ~Xvfb() = default;

  // ":N", for DISPLAY.
  const std::string& Display() const { return display_; }

  // Grabs the whole screen (imagemagick's import) into `png` and returns how many distinct
  // colours it holds (1 for a blank screen).
  Result<int> ScreenshotColours(const std::filesystem::path& png) const;

 private:
  Xvfb() = default;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

}  // namespace vx::testing
