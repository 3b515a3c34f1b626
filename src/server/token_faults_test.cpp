// The sign-in token on a full disk (a small tmpfs in the test's own user and mount namespace):
// saving fails with a clear error, the previous file stays byte for byte, nothing half-written
// and no temporary file is left, and the next save after space comes back works.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "server/auth_token.h"
#include "server/test_harness.h"
#include "tests/support/files.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vx::testing::ReadFile;

// Entered before main, while the process has one thread (see mount_namespace.h).
const std::string kNoNamespace = vx::testing::EnterMountNamespace();

// Every file below `root` with its content (the filler left out).
std::map<fs::path, std::string> Snapshot(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != ".filler") out[e.path()] = ReadFile(e.path());
  }
  return out;
}

TEST(TokenDiskFull, SavingFailsCleanly) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  // The routes that save the token, and a sign-in that is the very first (no key yet either).
  const struct {
    const char* name;
    bool signedInBefore;
    const char* target;
    const char* body;
  } cases[] = {
      {"save route", true, "/api/save-auth-token", R"({"token":"second"})"},
      {"sign-out", true, "/api/save-auth-token", R"({"token":""})"},
      {"deep link", true, "/api/deep-link", R"({"url":"vernalux://auth/success?token=second"})"},
      {"first sign-in", false, "/api/save-auth-token", R"({"token":"second"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::SmallTmpfs disk(128 * 1024);
    if (!disk.error().empty()) GTEST_SKIP() << disk.error();
    vx::testing::ScopedEnv env;
    env.Set("APPDATA", (disk.path() / "roaming").string())
        .Set("LOCALAPPDATA", (disk.path() / "local").string())
        .Set("HOME", (disk.path() / "home").string());
    testing::TestServer ts;
    if (c.signedInBefore) {
      ASSERT_EQ(ts.Do("POST", "/api/save-auth-token", R"({"token":"first"})")->status, 200);
    }
    fs::create_directories(disk.path() / "roaming" / "Vernalux");
    const auto before = Snapshot(disk.path());

    disk.Fill();
    auto r = ts.Do("POST", c.target, c.body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 500);
    EXPECT_THAT(r->body, HasSubstr("save auth token: "));
    EXPECT_THAT(r->body, HasSubstr("No space left on device"));
    EXPECT_EQ(Snapshot(disk.path()), before);  // nothing changed, nothing added
    EXPECT_EQ(ts.Get("/api/restore-auth-token")->body,
              c.signedInBefore ? "{\"token\":\"first\"}\n" : "{\"token\":\"\"}\n");

    disk.Free();
    ASSERT_EQ(ts.Do("POST", c.target, c.body)->status, 200);
    EXPECT_EQ(loadAuthToken().value_or("?"), std::string(c.body).find("second") != std::string::npos ? "second" : "");
  }
}

}  // namespace
}  // namespace vx::server
