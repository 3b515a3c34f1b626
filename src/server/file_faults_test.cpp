// The files the server keeps, under faults:
// - damaged at start (token, data-protection key, installation state, update result): one clear
//   line, the program answers as before, and the damaged bytes are never lost;
// - the sign-in token on a full disk (a small tmpfs in the test's own user and mount namespace):
//   saving fails with a clear error, the previous file stays byte for byte, nothing half-written
//   and no temporary file is left, and the next save after space comes back works.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "server/auth_token.h"
#include "server/test_harness.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vx::testing::ReadFile;
using Internals = testing::ServerInternals;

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

// A damaged token file at start: one clear line, the program answers "signed out", and the next
// sign-in is saved while the damaged file is kept aside, not overwritten.
TEST(DamagedAtStart, TokenFile) {
  vx::testing::TempProfile profile;
  const fs::path file = profile.AppDir() / "auth_token.json";
  fs::create_directories(profile.AppDir());
  std::ofstream(file, std::ios::binary) << "VXDP\x01-damaged-by-a-crash";
  vx::testing::LogCapture log;
  testing::TestServer ts;
  ASSERT_EQ(log.Count("sign-in token unreadable, signed out until the next sign-in"), 1u);
  EXPECT_EQ(ts.Get("/api/restore-auth-token")->body, "{\"token\":\"\"}\n");
  ASSERT_EQ(ts.Do("POST", "/api/save-auth-token", R"({"token":"fresh"})")->status, 200);
  EXPECT_EQ(ts.Get("/api/restore-auth-token")->body, "{\"token\":\"fresh\"}\n");
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(profile.AppDir())) {
    if (e.path().filename().string().starts_with("auth_token.json.damaged")) {
      ++kept;
      EXPECT_EQ(ReadFile(e.path()), "VXDP\x01-damaged-by-a-crash");
    }
  }
  EXPECT_EQ(kept, 1u);

  // A readable file (or none) at start: no line.
  for (bool remove : {false, true}) {
    if (remove) fs::remove(file);
    vx::testing::LogCapture quiet;
    testing::TestServer again;
    EXPECT_EQ(quiet.Count("sign-in token"), 0u);
  }
}

// The reporter's files damaged when reporting starts (desktop mode): one line naming the file
// and what is wrong, the program answers as before, the state file is left byte for byte (no
// reporting this run), and an update result that is not one goes aside under a clear name while
// reporting goes on.
TEST(DamagedAtStart, ReporterFiles) {
  vx::testing::TempProfile profile;
  profile.Env().Set("VERNALUX_REPORTING_DISABLED", std::nullopt);
  vx::testing::FakeHttpServer registry([](const vx::testing::FakeRequest&) { return vx::testing::JsonResponse(200, "{}"); });
  const fs::path folder = profile.Local() / "Vernalux";
  const fs::path state = folder / "installation.json";
  const fs::path result = folder / "update-result.json";
  auto sealedState = [] {
    return *platform::protectData(R"({"installation_id":")" + std::string(36, 'i') + R"(","installation_token":")" +
                                  std::string(64, 't') + R"(","events":[]})");
  };
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string line;  // the one line expected
    bool reporting;    // whether reporting still runs
  } cases[] = {
      {"state not JSON", [&] { std::ofstream(state, std::ios::binary) << "{\"installation_id\":\"cut"; },
       "installation reporting unavailable: invalid installation state (" + state.string() +
           " is not a JSON object; left as it is)",
       false},
      {"state sealed, tampered",
       [&] {
         std::string s = sealedState();
         s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 1);
         std::ofstream(state, std::ios::binary) << s;
       },
       "installation reporting unavailable: invalid installation state (" + state.string() + " cannot be opened",
       false},
      {"key damaged",
       [&] {
         std::ofstream(state, std::ios::binary) << sealedState();
         std::ofstream(*platform::DataProtectionKeyPath(), std::ios::trunc) << "vernalux-data-protection-key v1\nxx\n";
       },
       "data-protection.key is damaged); left as it is)", false},
      {"update result not a result", [&] { std::ofstream(result, std::ios::binary) << "{\"success\":tru"; },
       "registry: update result file " + result.string() + " is damaged; kept as " + result.string() + ".damaged",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile.Local());
    fs::create_directories(folder);
    c.damage();
    std::map<fs::path, std::string> before;
    for (const auto& f : {state, result}) {
      if (fs::exists(f)) before[f] = ReadFile(f);
    }
    const size_t requests = registry.RequestCount();
    vx::testing::LogCapture log;
    config::Config cfg;
    cfg.AuthServiceURL = registry.URL();
    testing::TestServer ts(cfg);
    ts.server().StartReporting();
    EXPECT_EQ(Internals::reporter(ts.server()) != nullptr, c.reporting);
    if (c.reporting) {
      ASSERT_TRUE(log.WaitFor(c.line, 1, 10s));
      for (int i = 0; i < 1000 && registry.RequestCount() < requests + 3; ++i) std::this_thread::sleep_for(10ms);
    }
    ts.server().Close();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
    EXPECT_THAT(lines[0], HasSubstr(c.line));
    // The program still answers.
    EXPECT_EQ(ts.Get("/api/app-version")->status, 200);
    EXPECT_EQ(ts.Get("/api/app-update")->status, 200);
    if (!c.reporting) {
      EXPECT_EQ(registry.RequestCount(), requests);
      EXPECT_EQ(ReadFile(state), before[state]);  // byte for byte
      continue;
    }
    // The event queue still goes out; the damaged result waits under its new name.
    EXPECT_GE(registry.RequestCount(), requests + 3);
    EXPECT_FALSE(fs::exists(result));
    size_t kept = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (!e.path().filename().string().starts_with("update-result.json.damaged")) continue;
      ++kept;
      EXPECT_EQ(ReadFile(e.path()), before[result]);
    }
    EXPECT_EQ(kept, 1u);
  }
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
