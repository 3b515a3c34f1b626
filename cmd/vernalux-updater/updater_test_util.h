// A scratch installation for the updater's tests: a private profile (LOCALAPPDATA), the
// updates and install folders, an installer with its signed manifest and a ticket for it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appupdate/manifest.h"
#include "common/json.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/update_keys.h"
#include "updater.h"

namespace vx::updater::testing {

// A publisher check that answers as told and remembers what it was asked about.
class FakePublisher final : public appupdate::PublisherChecker {
 public:
  explicit FakePublisher(Status answer = {}) : answer_(std::move(answer)) {}
  Status Check(const std::filesystem::path& file) override {
    std::lock_guard l(mu_);
    checked_.push_back(file);
    return answer_;
  }
  std::vector<std::filesystem::path> Checked() const {
    std::lock_guard l(mu_);
    return checked_;
  }

 private:
  mutable std::mutex mu_;
  Status answer_;
  std::vector<std::filesystem::path> checked_;
};

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

struct Installation {
  vx::testing::TempProfile profile;
  vx::testing::TestKey key;
  Paths paths = PathsUnder(profile.Local());
  std::string installerContent = "#!/bin/sh\nexit 0\n";
  appupdate::Ticket ticket;
  std::filesystem::path ticketPath = paths.updates / "pending-update.json";

  Installation() {
    std::filesystem::create_directories(paths.updates);
    std::filesystem::create_directories(paths.install);
    SetInstaller(installerContent);
    ticket.Executable = paths.application.string();
    ticket.ParentPID = static_cast<int64_t>(::getppid());
    ticket.CurrentVersion = "0.1.0";
  }

  // Writes the installer, signs a manifest for it and points the ticket at both.
  void SetInstaller(const std::string& content) {
    installerContent = content;
    appupdate::Manifest m = vx::testing::GoodManifest();
    m.SHA256 = vx::testing::Sha256Hex(content);
    key.SignManifest(m);
    ticket.Manifest = m;
    ticket.Artifact = (paths.updates / (m.SHA256 + ".exe")).string();
    WriteText(ticket.Artifact, content);
  }

  void WriteTicket() { WriteText(ticketPath, appupdate::EncodeTicket(ticket)); }

  std::optional<Json> ResultFile() const {
    if (!std::filesystem::exists(paths.resultFile)) return std::nullopt;
    auto j = ParseJSON(vx::testing::ReadFile(paths.resultFile));
    if (!j) return Json();
    return *j;
  }
};

}  // namespace vx::updater::testing
