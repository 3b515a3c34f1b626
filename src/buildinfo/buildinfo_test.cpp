#include "buildinfo/buildinfo.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "common/env.h"
#include "tests/support/child_process.h"

namespace {

std::string GitHead() {
  const std::string src = vx::GetEnv("VX_SOURCE_DIR");
  if (src.empty()) return {};
  vx::testing::ChildProcess git({"git", "-C", src, "rev-parse", "HEAD"}, {.pipeOut = true, .err = -1});
  std::string out = git.ReadAll();
  if (git.Wait() != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The platform and architecture are filled in, and the commit id is 40 lower-case hex digits:
// the updater's health check compares it with the manifest's.
TEST(BuildInfo, TargetAndCommitFormat) {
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
