/*
 * Tests the folder and private-file helpers inside a fresh TempDir, with ScopedEnv setting HOME,
 * APPDATA, LOCALAPPDATA and the XDG variables. The folder tests check which variable wins and the
 * 0700 mode of created folders. The file tests check content, modes, how many entries remain in
 * the folder, and error kinds and wording.
 */
#include "platform/folders.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace vx::platform {
namespace {
namespace fs = std::filesystem;
using vx::testing::FileMode;
using vx::testing::ScopedEnv;
using vx::testing::TempDir;

// One row of the variable table; std::nullopt in an optional field is what Set receives for a
// variable the row leaves unset.
struct FolderCase {
  const char* name;
  std::optional<std::string> appdata, localappdata, xdgConfig, xdgData;
  std::string wantRoaming, wantLocal;  // relative to the temp folder, or absolute when starting with "/"
};

TEST(Folders, ChoosesTheFirstSetVariable) {
  TempDir t;
  const std::string root = t.path().string();
  // Rows go from the highest-priority variables down to the home fallback. The last row shows
  // relative XDG values falling back to HOME just as unset ones do.
  const FolderCase cases[] = {
      {"windows names win", root + "/ad", root + "/lad", root + "/xc", root + "/xd", "ad", "lad"},
      {"xdg when windows names unset", std::nullopt, std::nullopt, root + "/xc", root + "/xd", "xc", "xd"},
      {"empty counts as unset", "", "", root + "/xc", root + "/xd", "xc", "xd"},
      {"home defaults", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "home/.config", "home/.local/share"},
      {"relative xdg ignored", std::nullopt, std::nullopt, "rel/conf", "rel/data", "home/.config", "home/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // HOME is set in every row, so each fallback lands under root/home, for example
    // root/home/.config.
    env.Set("HOME", root + "/home")
        .Set("APPDATA", c.appdata)
        .Set("LOCALAPPDATA", c.localappdata)
        .Set("XDG_CONFIG_HOME", c.xdgConfig)
        .Set("XDG_DATA_HOME", c.xdgData);
    auto r = RoamingDir();
    auto l = LocalDir();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(l.has_value()) << l.error().message();
    EXPECT_EQ(*r, t.path() / c.wantRoaming);
    EXPECT_EQ(*l, t.path() / c.wantLocal);
  }
}

TEST(Folders, AppDirsAreCreatedOwnerOnlyWithParents) {
  TempDir t;
  ScopedEnv env;
  env.Set("HOME", (t.path() / "home").string())
      .Set("APPDATA", std::nullopt)
      .Set("LOCALAPPDATA", std::nullopt)
      .Set("XDG_CONFIG_HOME", std::nullopt)
      .Set("XDG_DATA_HOME", std::nullopt);
  // Only home exists beforehand, so .config and .local/share are created as parents. The 0700
  // check on home/.config shows parents get the same mode.
  fs::create_directory(t.path() / "home");
  auto r = RoamingAppDir();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, t.path() / "home/.config/Vernalux");
  EXPECT_EQ(FileMode(*r), 0700u);
  EXPECT_EQ(FileMode(t.path() / "home/.config"), 0700u);
  auto l = LocalAppDir();
  ASSERT_TRUE(l.has_value()) << l.error().message();
  EXPECT_EQ(*l, t.path() / "home/.local/share/Vernalux");
  EXPECT_EQ(FileMode(*l), 0700u);
  // A second call finds the folder and succeeds.
  EXPECT_TRUE(RoamingAppDir().has_value());
}

TEST(Folders, AppDirFailsWhenAFileIsInTheWay) {
  TempDir t;
  // A regular file at the APPDATA path makes MakePrivateDirs meet a component that is not a
  // folder. RoamingDir never consults HOME when APPDATA is set.
  std::ofstream(t.path() / "blocker") << "x";
  ScopedEnv env;
  env.Set("APPDATA", (t.path() / "blocker").string());
  auto r = RoamingAppDir();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("not a directory"), std::string::npos) << r.error().message();
}

TEST(PrivateFile, ReplacesContentOwnerOnlyAndLeavesNoTemporaryFile) {
  TempDir t;
  const fs::path p = t.path() / "state.json";
  std::ofstream(p) << "old content that is longer";
  ::chmod(p.c_str(), 0644);
  // With the umask cleared, the 0600 seen afterwards comes from the code's own mode bits. The
  // file's former 0644 does not carry over.
  const mode_t old = ::umask(0);
  auto st = WritePrivateFile(p, "new", ".state-");
  ::umask(old);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(FileMode(p), 0600u);
  auto got = ReadWholeFile(p);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "new");
  int entries = 0;
  // One entry means state.json alone, so the temporary .state- file was renamed away.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(PrivateFile, FailureLeavesNothingBehind) {
  TempDir t;
  // Renaming over a non-empty folder fails after the temporary file was written.
  fs::create_directories(t.path() / "target" / "inner");
  // The temporary file is written beside target before the rename fails, so the single entry
  // expected afterwards is target itself.
  auto st = WritePrivateFile(t.path() / "target", "data", ".target-");
  ASSERT_FALSE(st.has_value());
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // A missing folder is an error too.
  EXPECT_FALSE(WritePrivateFile(t.path() / "missing" / "f", "data", ".f-").has_value());
}

TEST(PrivateFile, ExecutableIsOwnerOnlyAndRunnable) {
  TempDir t;
  const fs::path p = t.path() / "tool";
  std::ofstream(p) << "an older, longer tool";
  // The longer old content checks that the file is replaced, not overwritten in place, so no
  // trailing bytes remain.
  ASSERT_TRUE(WritePrivateExecutable(p, "#!/bin/sh\n", ".tool-").has_value());
  EXPECT_EQ(FileMode(p), 0700u);
  EXPECT_EQ(*ReadWholeFile(p), "#!/bin/sh\n");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A log opened at start: a new file is owner-only; an existing one is emptied.
TEST(PrivateFile, CreateEmptiesAnExistingFile) {
  TempDir t;
  const fs::path fresh = t.path() / "new.log";
  auto f = CreatePrivateFile(fresh);
  ASSERT_TRUE(f.has_value()) << f.error().message();
  std::fputs("line\n", *f);
  std::fclose(*f);
  EXPECT_EQ(FileMode(fresh), 0600u);
  // Reopening truncates the existing file, so the line written before is gone.
  auto again = CreatePrivateFile(fresh);
  ASSERT_TRUE(again.has_value());
  std::fclose(*again);
  EXPECT_EQ(*ReadWholeFile(fresh), "");
  // open does not create the missing folder, so this call fails.
  EXPECT_FALSE(CreatePrivateFile(t.path() / "missing" / "x.log").has_value());
}

TEST(PrivateFile, MissingFileIsNotFound) {
  TempDir t;
  auto r = ReadWholeFile(t.path() / "none");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrorKind::kNotFound));
  // Other failures are not "not found".
  auto d = ReadWholeFile(t.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_FALSE(d.error().Is(ErrorKind::kNotFound));
}

// A damaged file set aside keeps its bytes under a name that tells what it is, and a second one
// set aside never replaces the first.
TEST(PrivateFile, KeepDamagedFileNeverReplacesAnEarlierCopy) {
  TempDir t;
  const fs::path p = t.path() / "state.json";
  std::ofstream(p) << "first damage";
  auto a = KeepDamagedFile(p);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  // p is recreated, so the second call finds state.json.damaged taken and moves on to the -2 name.
  std::ofstream(p) << "second damage";
  auto b = KeepDamagedFile(p);
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(*a, t.path() / "state.json.damaged");
  EXPECT_EQ(*b, t.path() / "state.json.damaged-2");
  EXPECT_EQ(*ReadWholeFile(*a), "first damage");
  EXPECT_EQ(*ReadWholeFile(*b), "second damage");
  // A missing source fails the rename with ENOENT, whose C library wording contains "No such
  // file".
  auto missing = KeepDamagedFile(t.path() / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos) << missing.error().message();
}

}  // namespace
}  // namespace vx::platform
