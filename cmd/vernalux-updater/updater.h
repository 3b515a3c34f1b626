// The updater program: installs an update the application has downloaded and verified, starts
// the new application, checks that it answers with the expected version and build commit, and
// rolls back to the previous executables when anything after the backup goes wrong. Every
// outcome once the application has ended leaves "update-result.json" for the application's
// next run to report.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "appupdate/manifest.h"
#include "common/error.h"
#include "platform/process.h"

namespace vx::updater {

// ---- command line

// What the command line asks for. The parser follows the rules of Go's flag package, which
// the program's command line has always had:
//  - the one option `ticket`, written "-ticket" or "--ticket", its value after "=" or as the
//    next argument (whatever that argument looks like, "-x" included); given twice, the last
//    one counts;
//  - parsing stops at the first argument that is not an option ("-" and anything not starting
//    with "-") and after "--"; the arguments left over are ignored, so "--ticket x extra" runs
//    with "x" while "extra --ticket x" has no ticket;
//  - an unknown option, "---ticket" and the like, or "-ticket" without a value is malformed:
//    the reason and the usage text are printed and the exit code is 2;
//  - "-h", "-help" (either dash form) ask for the usage text: printed, exit code 2 (no ticket).
struct CommandLine {
  enum class Outcome { kRun, kMissing, kMalformed };
  Outcome outcome = Outcome::kMissing;
  std::string ticket;   // kRun: the ticket path, never empty
  std::string message;  // kMalformed: what to print on standard error (ends with a newline)
};
CommandLine ParseCommandLine(std::span<const std::string> args);

// The usage text, Go-flag style.
std::string Usage();

// ---- paths

// The locations the updater works with, all under the user's local application-data folder.
struct Paths {
  std::filesystem::path updates;      // local/"Vernalux"/"updates"
  std::filesystem::path install;      // local/"Programs"/"Vernalux"
  std::filesystem::path application;  // install/"vernalux"
  std::filesystem::path updater;      // install/"vernalux-updater"
  std::filesystem::path resultFile;   // local/"Vernalux"/"update-result.json"
};
Paths PathsUnder(const std::filesystem::path& local);

// The same path, letters compared without regard to case, after lexical normalisation
// (".", "..", repeated and trailing separators do not count).
bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- the transaction

// The eleven steps, each an operation of its own so that the order and the roll-back rules
// can be checked without touching a real installation. report never fails.
struct Steps {
  std::function<Status()> wait;
  std::function<Status()> backUp;
  std::function<Status()> install;
  std::function<Status()> verify;
  std::function<Status()> launch;
  std::function<Status()> healthCheck;
  std::function<Status()> stopNew;
  std::function<Status()> restore;
  std::function<Status()> restartPrevious;
  std::function<void(bool success, const std::string& code)> report;
  std::function<void()> cleanUp;
};

// Runs the steps in order with the roll-back rules; the error says why the update did not
// happen.
Status applyTransaction(const Steps& steps);

// ---- the result file

// The time as the result file writes it: RFC 3339 in UTC, up to nine fraction digits with
// trailing zeros dropped (no "." when there is no fraction), "Z".
std::string FormatResultTime(std::chrono::system_clock::time_point t);

// The result file's JSON text (keys in ascending order).
std::string ResultJSON(bool success, std::string_view code, const appupdate::Ticket& ticket,
                       std::chrono::system_clock::time_point at);

using LocalDirFunc = std::function<Result<std::filesystem::path>()>;

// Writes the result file in local/"Vernalux" (created owner-only with its parents): a
// temporary ".update-result-" file in the same folder renamed over the old one. Every failure
// is silent: nothing is written then.
void result(bool success, std::string_view code, const appupdate::Ticket& ticket, const LocalDirFunc& localDir = {});

// ---- the steps on Linux

// What the steps act on: the ticket as checked, the path it was given as, and the locations.
struct Plan {
  appupdate::Ticket ticket;
  std::filesystem::path ticketPath;  // as given on the command line
  Paths paths;
  LocalDirFunc localDir;
  std::shared_ptr<appupdate::PublisherChecker> publisher;
};

// Timings of the steps that wait; the defaults are the production ones.
struct Timings {
  std::chrono::milliseconds exitWait{std::chrono::minutes(5)};
  int healthAttempts = 30;
  std::chrono::milliseconds healthInterval{std::chrono::seconds(1)};
  std::chrono::milliseconds healthTimeout{std::chrono::seconds(1)};
};

// Waits until the process `pid` has ended: at once when it no longer exists, "could not confirm
// app exit" when it cannot be watched, "app did not exit; installation cancelled" when it is
// still running after `limit` or the wait fails.
Status waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Asks http://127.0.0.1:$VERNALUX_PORT (default 8004)/api/app-version up to `attempts` times
// for the expected version and build commit; "new app failed startup" when it never answers so.
Status healthCheck(std::string_view version, std::string_view commit, const Timings& timings);

// The steps of one update on this system. Holds the backup folder and the new application's
// process between the steps; the process is released (left running) by the clean-up, killed
// and reaped otherwise.
class LinuxSteps {
 public:
  explicit LinuxSteps(Plan plan, Timings timings = {});
  LinuxSteps(const LinuxSteps&) = delete;
  LinuxSteps& operator=(const LinuxSteps&) = delete;

  Status wait();
  Status backUp();
  Status install();
  Status verify();
  Status launch();
  Status healthCheck();
  Status stopNew();
  Status restore();
  Status restartPrevious();
  void report(bool success, const std::string& code);
  void cleanUp();

  // The eleven operations bound to this object (which must outlive them).
  Steps Bind();

  const std::filesystem::path& backupFolder() const { return backup_; }
  pid_t launchedPid() const { return launched_.Pid(); }

 private:
  Plan plan_;
  Timings timings_;
  std::filesystem::path backup_;
  platform::Child launched_;
};

// ---- the program

struct Options {
  std::optional<std::string> trustKey;                     // default: buildinfo::UpdatePublicKey
  std::shared_ptr<appupdate::PublisherChecker> publisher;  // default: DefaultPublisher()
  LocalDirFunc localDir;                                   // default: platform::LocalDir
  // Runs the transaction for a checked ticket; default: LinuxSteps with default timings.
  std::function<Status(const Plan&)> transaction;
};

// This platform's publisher check as the build configures it.
std::shared_ptr<appupdate::PublisherChecker> DefaultPublisher();

// Checks the ticket from scratch, then runs the transaction.
Status ApplyTicket(const std::filesystem::path& ticketPath, Options options = {});

// The whole program: its exit code (0 updated, 1 update failed, 2 no or malformed command line).
int Run(std::span<const std::string> args);

}  // namespace vx::updater
