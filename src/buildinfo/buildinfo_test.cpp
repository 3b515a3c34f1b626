#include "buildinfo/buildinfo.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string GitHead() {
  const char* src = std::getenv("VX_SOURCE_DIR");
  if (src == nullptr) return {};
  std::string cmd = std::string("git -C '") + src + "' rev-parse HEAD 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[128] = {0};
  std::string out;
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (pclose(p) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(BuildInfo, Constants) {
  EXPECT_EQ(vx::buildinfo::Version, "0.1.0");
  EXPECT_EQ(vx::buildinfo::Channel, "stable");
  EXPECT_FALSE(vx::buildinfo::Platform.empty());
  EXPECT_FALSE(vx::buildinfo::Architecture.empty());
  EXPECT_TRUE(std::regex_match(std::string(vx::buildinfo::Commit), std::regex("^[0-9a-f]{40}$")));
}

// The commit id is the checkout's HEAD at build time (or 40 zeros outside git).
TEST(BuildInfo, CommitIsTheTreesHead) {
  std::string head = GitHead();
  if (head.empty()) {
    EXPECT_EQ(vx::buildinfo::Commit, std::string(40, '0'));
  } else {
    EXPECT_EQ(vx::buildinfo::Commit, head) << "rebuild after the last commit";
  }
}

}  // namespace
