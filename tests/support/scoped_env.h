// Test helpers: environment variables set for one scope, and a private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vx::testing {

// Sets (or, with nullopt, unsets) variables and puts the old values back when destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnv& Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
    return *this;
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vx-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A private user profile for one test: APPDATA (the roaming folder), LOCALAPPDATA (the local
// folder, where the data-protection key lives) and HOME point into a temporary folder.
class TempProfile {
 public:
  TempProfile() {
    env_.Set("APPDATA", Roaming().string()).Set("LOCALAPPDATA", Local().string()).Set("HOME", (tmp_.path() / "home").string());
  }
  std::filesystem::path Roaming() const { return tmp_.path() / "roaming"; }
  std::filesystem::path Local() const { return tmp_.path() / "local"; }
  // The program's own folder in the roaming folder.
  std::filesystem::path AppDir() const { return Roaming() / "Vernalux"; }
  const std::filesystem::path& Root() const { return tmp_.path(); }
  ScopedEnv& Env() { return env_; }

 private:
  TempDir tmp_;
  ScopedEnv env_;
};

}  // namespace vx::testing
