// vernalux-updater --ticket <path>: installs the update the application prepared, then exits
// 0 (updated), 1 (not updated) or 2 (no or malformed command line). Nothing is printed except
// the usage text for a malformed command line.
#include <string>
#include <vector>

#include "updater.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vx::updater::Run(args);
}
