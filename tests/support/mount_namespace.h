// A private user and mount namespace for tests that mount a file system of their own — a small
// tmpfs filled to the last byte stands for a full disk — without root and without touching the
// machine's mounts.
//
// Entering needs a process with one thread: call EnterMountNamespace() from a namespace-scope
// initialiser of the test's source (it runs before main), and keep the result:
//
//   const std::string kNoNamespace = vx::testing::EnterMountNamespace();
//   ...
//   if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
//
// Only binaries made for this should do it: inside, the process holds every capability over its
// own files, so tests of permission refusals do not belong in the same binary.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vx::testing {

// Enters a new user namespace (this user mapped to itself) and a mount namespace whose mounts
// are private. "" on success, else why not.
std::string EnterMountNamespace();

// A tmpfs of `bytes` mounted on a fresh temporary folder, unmounted and removed when it goes.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  // "" when mounted, else why not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // Fills the file system to the last byte with the file ".filler" in path(), then gives back
  // `leave` bytes (rounded down to whole pages) so that only that much still fits; Free
  // removes the filler.
  void Fill(size_t leave = 0);
  void Free();

 private:
  std::filesystem::path path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace vx::testing
