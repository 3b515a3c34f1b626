// File checks for tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace vx::testing {

// The permission bits of p (07777 mask); a failed stat is a test failure that names p.
inline unsigned FileMode(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace vx::testing
