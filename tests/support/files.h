// Files in tests: whole-file reads, executable scripts, permission bits.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vx::testing {

// The whole file; "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes text to path (replacing it) and makes it executable by its owner only (a script that
// stands in for a program).
inline void WriteExecutable(const std::filesystem::path& path, const std::string& text) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The permission bits of p (07777 mask); a failed stat is a test failure that names p.
inline unsigned FileMode(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace vx::testing
