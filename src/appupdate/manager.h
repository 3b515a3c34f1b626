// The update manager: asks the update feed for a newer signed release, downloads and checks
// its installer, reports progress as a Status, and hands a ready update to the updater
// program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appupdate/manifest.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace vx::net {
class HttpClient;
}

namespace vx::appupdate {

struct Status {
  std::string State;           // "state"
  std::string CurrentVersion;  // "current_version"
  std::string LatestVersion;   // "latest_version", left out when empty
  std::string Notes;           // "release_notes", left out when empty
  bool Required = false;       // "required"

  OrderedJson ToJSON() const;
};

// Event callback: event type, previous version, error code.
using RecordFunc = std::function<vx::Status(const std::string&, const std::string&, const std::string&)>;

// Starts a program with arguments and does not wait for it.
using StartProcessFunc = std::function<vx::Status(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args)>;

// Everything the manager takes from its surroundings. The defaults are the production ones;
// tests shorten the timings and replace the parts that touch the installation.
struct ManagerOptions {
  std::string publicKey;   // default: buildinfo::UpdatePublicKey
  // This platform's publisher identity; default: BuildPublisherIdentity() (the publisher key on
  // Linux, the certificate thumbprint on Windows).
  std::string publisherIdentity;
  // Installed and updated by the system's package manager: the manager stays "disabled"
  // whatever the trust values say. Default: buildinfo::PackageManaged.
  bool packageManaged = false;
  bool trustFromBuild = true;  // take the three values above from the build
  std::string currentVersion;  // default: buildinfo::Version
  std::string channel;         // default: buildinfo::Channel

  std::chrono::milliseconds firstCheckDelay{std::chrono::seconds(15)};
  std::chrono::milliseconds checkInterval{std::chrono::hours(1)};
  std::chrono::milliseconds retryInterval{std::chrono::seconds(60)};
  std::chrono::milliseconds fetchTimeout{std::chrono::seconds(15)};
  std::chrono::milliseconds downloadTimeout{std::chrono::seconds(1800)};
  uint64_t maxArtifactBytes = kMaxArtifactBytes;

  // The publisher check; default: NewPublisherChecker(publisherIdentity).
  std::shared_ptr<PublisherChecker> publisher;
  // The running program's own executable; default: the kernel's record of it.
  std::function<Result<std::filesystem::path>()> executablePath;
  // The per-user install folder the executable must live in; default: "Programs/Vernalux" in
  // the user's local application-data folder.
  std::function<Result<std::filesystem::path>()> installFolder;
  // Starts the updater; default: a detached child process.
  StartProcessFunc startProcess;
  // Tests only: where the installer of a verified https artifact URL is fetched from (a
  // plain-HTTP test server). Production leaves it empty and fetches the URL itself.
  std::function<std::string(const std::string& url)> artifactSource;
};

class Manager {
 public:
  // In state "disabled" unless both the update key and the publisher identity are set and the
  // build is not package-managed, else "checking". No thread yet.
  static std::unique_ptr<Manager> New(std::string base, std::filesystem::path directory, std::string id,
                                      std::string token, RecordFunc record, ManagerOptions options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void Start();
  // Cancels every request in flight and waits for the worker to end.
  void Close();
  appupdate::Status Status() const;
  // Re-confirms the ready update with the feed, writes the ticket and starts the updater.
  vx::Status PrepareInstaller();

  // One check of the feed (what the worker runs); does nothing while "disabled" or
  // "installing". Exposed for tests.
  vx::Status check();
  // Asks the feed: a validated manifest, nullopt for "no update", or the failure.
  Result<std::optional<Manifest>> fetch();

 private:
  Manager(std::string base, std::filesystem::path directory, std::string id, std::string token, RecordFunc record,
          ManagerOptions options);
  void run();
  vx::Status launchHelper(const std::filesystem::path& ticket, const std::filesystem::path& executable,
                          const std::filesystem::path& installer);
  void backToReady();

  mutable std::mutex mu_;
  const std::string base_;
  const std::filesystem::path directory_;
  const std::string id_;
  const std::string token_;
  appupdate::Status status_;
  std::optional<Manifest> manifest_;
  std::filesystem::path artifact_;
  std::unique_ptr<net::HttpClient> client_;
  const RecordFunc record_;
  const ManagerOptions opts_;
  Context ctx_;
  CancelFunc cancel_;
  std::thread worker_;
  std::once_flag startOnce_;
};

// Downloads the manifest's installer into `folder` (named by its SHA-256 plus ".exe") unless
// a verified copy is already there; returns the installer's path.
Result<std::filesystem::path> Download(const Context& ctx, net::HttpClient& client, const std::filesystem::path& folder,
                                       const Manifest& manifest, uint64_t maxBytes = kMaxArtifactBytes,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(1800),
                                       const std::string& source = {});

// Starts a program detached from this one (platform::SpawnDetached): standard descriptors on
// /dev/null and no other descriptor, default signal handling, a session of its own. The caller
// neither waits for nor watches it. Returns the child's process id.
Result<int> StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace vx::appupdate
