/*
 * Tests the Linux data-protection backend through its public functions only. Each test gets a
 * fresh temporary folder, so every test starts without a key file and the first seal creates one.
 * The cases cover the sealed layout and the key file's modes, tampered and truncated input, data
 * sealed under a replaced key, a damaged key file, and concurrent first use.
 */
#include "platform/data_protection.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace vx::platform {
namespace {
namespace fs = std::filesystem;
using vx::testing::ScopedEnv;
using vx::testing::FileMode;
using vx::testing::ReadFile;
using vx::testing::TempDir;

class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables point into the temporary folder before the key path is read, so the key never
    // lands in the real user's folders; the first test expects it under "local".
    env_.Set("LOCALAPPDATA", (tmp_.path() / "local").string()).Set("HOME", (tmp_.path() / "home").string());
    keyPath_ = *DataProtectionKeyPath();
  }
  TempDir tmp_;
  ScopedEnv env_;
  fs::path keyPath_;
};

TEST_F(DataProtection, RoundTripsAndCreatesAPrivateKeyFile) {
  const std::string plain = R"({"token":"secret-bearer-value"})";
  EXPECT_EQ(keyPath_, tmp_.path() / "local" / "vernalux-keys" / "data-protection.key");
  auto sealed = protectData(plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_TRUE(IsProtectedData(*sealed));
  EXPECT_TRUE(sealed->starts_with(std::string("VXDP\x01", 5)));
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  // Header 5 + nonce 12 + ciphertext + tag 16; this 31-byte plain text gives 64 bytes, since GCM
  // adds no padding.
  EXPECT_EQ(sealed->size(), 5 + 12 + plain.size() + 16);

  auto opened = unprotectData(*sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, plain);

  EXPECT_EQ(FileMode(keyPath_), 0600u);
  EXPECT_EQ(FileMode(keyPath_.parent_path()), 0700u);
  std::string key;
  std::getline(std::ifstream(keyPath_), key);
  EXPECT_EQ(key, "vernalux-data-protection-key v1");
  // Only the key file remains in its folder (no temporary files).
  int entries = 0;
  // One entry means the temporary file that was linked into place was also unlinked.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(keyPath_.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A fresh nonce each time; the empty text seals too.
  EXPECT_NE(*protectData(plain), *sealed);
  auto empty = protectData("");
  ASSERT_TRUE(empty.has_value());
  // value_or("x") turns a failed open into a mismatch instead of a silent empty match.
  EXPECT_EQ(unprotectData(*empty).value_or("x"), "");
}

TEST_F(DataProtection, RejectsTamperedTruncatedAndPlainData) {
  const std::string sealed = *protectData("{\"token\":\"abc\"}");
  const struct {
    const char* what;
    size_t at;
  } flips[] = {{"version", 4}, {"nonce", 6}, {"ciphertext", 18}, {"tag", sealed.size() - 1}};
  for (const auto& f : flips) {
    SCOPED_TRACE(f.what);
    std::string bad = sealed;
    bad[f.at] = static_cast<char>(bad[f.at] ^ 0x01);
    EXPECT_FALSE(unprotectData(bad).has_value());
  }
  // One byte short moves the tag boundary, so authentication fails; 20 bytes is under the 33-byte
  // minimum of header, nonce and tag, so it fails as truncated.
  EXPECT_FALSE(unprotectData(sealed.substr(0, sealed.size() - 1)).has_value());
  EXPECT_FALSE(unprotectData(sealed.substr(0, 20)).has_value());
  EXPECT_FALSE(unprotectData("{\"token\":\"abc\"}").has_value());
  EXPECT_FALSE(IsProtectedData("{\"token\":\"abc\"}"));
  EXPECT_FALSE(IsProtectedData(""));
}

TEST_F(DataProtection, DataSealedUnderAnotherKeyDoesNotOpen) {
  const std::string sealed = *protectData("payload");
  // Without a key file, unprotectData fails before decrypting and must not create one.
  fs::remove(keyPath_);
  // Opening never makes a key.
  auto noKey = unprotectData(sealed);
  ASSERT_FALSE(noKey.has_value());
  EXPECT_FALSE(fs::exists(keyPath_));
  ASSERT_TRUE(protectData("other").has_value());  // a new key
  auto r = unprotectData(sealed);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("authentication failed"), std::string::npos) << r.error().message();
}

// A damaged key opens nothing and is never overwritten: opening leaves it as it is; sealing keeps
// it aside under a clear name (its bytes intact), says so in one log line and goes on under a
// fresh key, so signing in still works.
TEST_F(DataProtection, DamagedKeyFileIsKeptAsideAndSealingGoesOn) {
  auto old = protectData("x");
  ASSERT_TRUE(old.has_value());
  const std::string damaged = "vernalux-data-protection-key v1\nnot-hex\n";
  // The header is correct but the length and hex are wrong, so DecodeKeyFile reports damage.
  std::ofstream(keyPath_, std::ios::trunc) << damaged;
  vx::testing::LogCapture log;

  auto r = unprotectData(*old);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("is damaged"), std::string::npos) << r.error().message();
  // Opening reads the key without create, so the damaged file must be left byte for byte.
  EXPECT_EQ(ReadFile(keyPath_), damaged);

  auto sealed = protectData("y");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_EQ(*unprotectData(*sealed), "y");
  EXPECT_NE(ReadFile(keyPath_), damaged);
  EXPECT_EQ(FileMode(keyPath_), 0600u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(keyPath_.parent_path())) {
    if (e.path() != keyPath_) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].filename().string().starts_with("data-protection.key.damaged")) << aside[0];
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  ASSERT_EQ(log.Count("is damaged; kept as"), 1u);
  EXPECT_EQ(log.Count(aside[0].string()), 1u);
  // The next seal uses the fresh key: nothing more is set aside or logged.
  ASSERT_TRUE(protectData("z").has_value());
  // The single line is the one checked above, so this seal neither sets a file aside nor logs.
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(DataProtection, ConcurrentFirstUseAgreesOnOneKey) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    // All eight threads race to create the key; the link step lets one win, so every result must
    // open afterwards. value_or("") makes a failed seal show up as a failed open.
    threads.emplace_back([&, i] { sealed[i] = protectData("n" + std::to_string(i)).value_or(""); });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto r = unprotectData(sealed[i]);
    ASSERT_TRUE(r.has_value()) << i << ": " << r.error().message();
    EXPECT_EQ(*r, "n" + std::to_string(i));
  }
}

}  // namespace
}  // namespace vx::platform
