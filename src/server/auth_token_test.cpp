/*
 * Checks the sign-in token file end to end against a fresh temporary folder. It covers a sealed,
 * owner-only round trip, a missing file read as signed out, and a plain JSON file that is read and
 * then sealed. It also checks which contents load and which fail without quoting the token, how an
 * unreadable file is kept aside before the next save, and what happens when no folder can be made.
 * The fixture points APPDATA, LOCALAPPDATA and HOME into the test's own TempDir, so the functions
 * under test find only that test's file.
 */
#include "server/auth_token.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <vector>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {
namespace fs = std::filesystem;
using vx::testing::ScopedEnv;
using vx::testing::FileMode;
using vx::testing::ReadFile;
using vx::testing::TempDir;

class TokenFile : public ::testing::Test {
 protected:
  // All three variables are redirected so the folder lookup lands inside tmp_ whichever of them
  // the platform reads; Set returns the ScopedEnv, which lets the calls chain.
  void SetUp() override {
    env_.Set("APPDATA", (tmp_.path() / "roaming").string())
        .Set("LOCALAPPDATA", (tmp_.path() / "local").string())
        .Set("HOME", (tmp_.path() / "home").string());
  }
  // Built by hand rather than through authTokenPath, so the tests also check that the code picks
  // this exact location.
  fs::path File() const { return tmp_.path() / "roaming" / "Vernalux" / "auth_token.json"; }
  // Writes the bytes as given, unsealed, truncating earlier content, so a table case never sees
  // the remains of a previous one; binary mode keeps the bytes unchanged.
  void WriteRaw(const std::string& content) {
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << content;
  }
  TempDir tmp_;
  ScopedEnv env_;
};

TEST_F(TokenFile, RoundTripsSealedAndOwnerOnly) {
  auto path = saveToken("tok-123/secret");
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(*path, File());
  EXPECT_EQ(FileMode(File()), 0600u);
  EXPECT_EQ(FileMode(File().parent_path()), 0700u);
  const std::string raw = ReadFile(File());
  EXPECT_TRUE(platform::IsProtectedData(raw));
  // Neither the token nor the key name appears in the raw bytes, so the JSON is sealed and not
  // merely framed.
  EXPECT_EQ(raw.find("tok-123"), std::string::npos);
  EXPECT_EQ(raw.find("token"), std::string::npos);
  // The sealed content is the compact form, with no spaces.
  EXPECT_EQ(platform::unprotectData(raw).value_or(""), R"({"token":"tok-123/secret"})");
  EXPECT_EQ(loadAuthToken().value_or("?"), "tok-123/secret");

  // Signing out saves the empty token.
  ASSERT_TRUE(saveToken("").has_value());
  auto empty = loadAuthToken();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  // Only the token file is in the folder (no temporary files left).
  int entries = 0;
  // One entry means the replace-at-once write left no temporary file behind.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(File().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(TokenFile, MissingFileIsSignedOut) {
  auto t = loadAuthToken();
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(*t, "");
}

TEST_F(TokenFile, PlainJsonIsReadAndSealedOnTheNextWrite) {
  WriteRaw(R"({"token":"plain-one"})");
  EXPECT_EQ(loadAuthToken().value_or("?"), "plain-one");
  ASSERT_TRUE(saveToken("next").has_value());
  EXPECT_TRUE(platform::IsProtectedData(ReadFile(File())));
  EXPECT_EQ(loadAuthToken().value_or("?"), "next");
}

TEST_F(TokenFile, ContentCases) {
  const struct {
    const char* name;
    std::string content;
    bool ok;
    std::string token;
  } cases[] = {
      {"object without token", "{}", true, ""},
      {"other keys ignored", R"({"token":"t","x":1})", true, "t"},
      {"null token", R"({"token":null})", true, ""},
      {"not JSON", "definitely not json", false, ""},
      {"trailing garbage", R"({"token":"leak-me"}xyz)", false, ""},
      {"token not a string", R"({"token":42})", false, ""},
      {"array", R"(["leak-me"])", false, ""},
      {"string", R"("leak-me")", false, ""},
      {"empty file", "", false, ""},
      {"sealed header only", std::string("VXDP\x01", 5), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(c.content);
    auto got = loadAuthToken();
    // On a mismatch the message shows the token that was read or the error text.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message());
    if (c.ok) {
      EXPECT_EQ(*got, c.token);
    } else {
      // Content carrying "leak-me" must fail without quoting it, and every failure carries the
      // "load auth token: " prefix.
      EXPECT_EQ(got.error().message().find("leak-me"), std::string::npos) << got.error().message();
      EXPECT_TRUE(got.error().message().starts_with("load auth token: ")) << got.error().message();
    }
  }
}

TEST_F(TokenFile, DamagedOrForeignSealedFileFails) {
  ASSERT_TRUE(saveToken("sealed-secret").has_value());
  std::string raw = ReadFile(File());
  // Flipping one bit of the middle byte damages the sealed content; the error must still not name
  // the token.
  raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x20);
  WriteRaw(raw);
  auto damaged = loadAuthToken();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().message().find("sealed-secret"), std::string::npos);

  // Sealed under a key that is gone: fails, the file stays.
  ASSERT_TRUE(saveToken("sealed-secret").has_value());
  // Removing the protection key leaves sealed content that cannot be opened; loading fails but the
  // file stays in place.
  fs::remove(*platform::DataProtectionKeyPath());
  EXPECT_FALSE(loadAuthToken().has_value());
  EXPECT_TRUE(fs::exists(File()));
}

// A token file that does not read back is never overwritten: the next save keeps it aside under
// a clear name, bytes intact, with one log line, and then writes the new token. A readable file
// is simply replaced.
TEST_F(TokenFile, UnreadableFileIsKeptAsideBeforeTheNextSave) {
  // Collects every kept-aside copy, whether it is named ".damaged" or carries a number suffix.
  auto damagedFiles = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(File().parent_path())) {
      if (e.path().filename().string().starts_with("auth_token.json.damaged")) out.push_back(e.path());
    }
    return out;
  };
  const struct {
    const char* name;
    std::function<void()> damage;  // leaves File() unreadable
  } cases[] = {
      {"not JSON", [&] { WriteRaw("{\"tok"); }},
      {"JSON of another shape", [&] { WriteRaw(R"({"token":5})"); }},
      {"sealed, tampered",
       [&] {
         ASSERT_TRUE(saveToken("old-secret").has_value());
         std::string raw = ReadFile(File());
         raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x20);
         WriteRaw(raw);
       }},
      {"sealed under a key that is gone",
       [&] {
         ASSERT_TRUE(saveToken("old-secret").has_value());
         fs::remove(*platform::DataProtectionKeyPath());
       }},
  };
  fs::create_directories(File().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier copies are removed so each case expects exactly one new one.
    for (const auto& f : damagedFiles()) fs::remove(f);
    c.damage();
    // The bytes before saving, compared later with the copy kept aside.
    const std::string before = ReadFile(File());
    ASSERT_FALSE(loadAuthToken().has_value());
    // The capture starts after the failing load, so only lines from the save and the load after it
    // are counted; exactly one is expected.
    vx::testing::LogCapture log;
    ASSERT_TRUE(saveToken("new-token").has_value());
    EXPECT_EQ(loadAuthToken().value_or("?"), "new-token");
    auto aside = damagedFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), before);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("sign-in token file was unreadable"), std::string::npos) << log.Lines()[0];
    // The log line names the copy's path but never the old token.
    EXPECT_NE(log.Lines()[0].find(aside[0].string()), std::string::npos) << log.Lines()[0];
    EXPECT_EQ(log.Lines()[0].find("old-secret"), std::string::npos) << log.Lines()[0];
  }
  // With no damaged copies left and a readable file in place, the save replaces it with no copy
  // and no log line.
  for (const auto& f : damagedFiles()) fs::remove(f);
  vx::testing::LogCapture log;
  ASSERT_TRUE(saveToken("newer").has_value());
  EXPECT_TRUE(damagedFiles().empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(TokenFile, PathErrors) {
  // APPDATA names a regular file, so the folder cannot be created there, and the path, the save
  // and the load all fail.
  fs::create_directories(tmp_.path());
  std::ofstream(tmp_.path() / "file") << "x";
  env_.Set("APPDATA", (tmp_.path() / "file").string());
  EXPECT_FALSE(authTokenPath().has_value());
  EXPECT_FALSE(saveToken("t").has_value());
  EXPECT_FALSE(loadAuthToken().has_value());
}

}  // namespace
}  // namespace vx::server
