/*
 * Installs an update that the application prepared, described by a ticket file named on the
 * command line. Run parses the arguments, and ApplyTicket checks the ticket's location, content,
 * manifest, installer file, target program and parent pid before handing a Plan to the steps.
 * applyTransaction calls the Steps callbacks in a fixed order (wait, back up, install, verify,
 * launch, health check). On a failure after the back-up it restores the backup and restarts the
 * previous program, and it reports the outcome through the result file. LinuxSteps supplies those
 * callbacks with processes, file copies and a local HTTP check, and keeps the backup folder and
 * the launched child between calls.
 */
#include "updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "appregistry/reporter.h"
#include "buildinfo/buildinfo.h"
#include "common/env.h"
#include "common/json.h"
#include "common/syserror.h"
#include "common/text.h"
#include "net/http_client.h"
#include "platform/folders.h"

namespace vx::updater {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgramName = "vernalux-updater";
// The most of a ticket that is read; a longer one does not decode.
constexpr size_t kMaxTicketBytes = 65536;
// The most of the new application's version answer that is decoded.
constexpr size_t kMaxVersionAnswerBytes = 4096;

// The files backed up and restored, in this order.
std::string ApplicationName() { return "vernalux" + std::string(buildinfo::ExecutableSuffix); }
std::string UpdaterName() { return "vernalux-updater" + std::string(buildinfo::ExecutableSuffix); }

// Lexically normal, without trailing separators (the root keeps its one).
std::string Clean(const fs::path& p) {
  // For example "/a/./b/" becomes "/a/b" and "/" stays "/", so a trailing separator cannot make
  // two equal folders compare unequal.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string Malformed(std::string_view reason) { return fmt::format("{}\n{}", reason, Usage()); }

}  // namespace

// ---- command line

std::string Usage() {
  return fmt::format("Usage of {}:\n  -ticket string\n    \tpending update ticket\n", kProgramName);
}

// Accepts -ticket or --ticket, with the value after "=" or in the next argument, and a repeated
// flag keeps its last value. Parsing stops at the first argument that is not an option, including
// a lone "-", or at "--", and ignores whatever follows.
CommandLine ParseCommandLine(std::span<const std::string> args) {
  CommandLine out;
  std::string ticket;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first argument that is not an option
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string name = s.substr(dashes);
    // For example "---ticket" and "-=x" are rejected here as bad syntax.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {.outcome = CommandLine::Outcome::kMalformed, .message = Malformed("bad flag syntax: " + s)};
    }
    ++i;
    std::optional<std::string> value;
    // For "--ticket=a.json" the name becomes "ticket" and the value "a.json"; "-ticket=" gives an
    // empty value.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "ticket") {
      // -h and -help print only the usage text, still as a malformed line, so the exit status is
      // 2.
      if (name == "h" || name == "help") return {.outcome = CommandLine::Outcome::kMalformed, .message = Usage()};
      return {.outcome = CommandLine::Outcome::kMalformed,
              .message = Malformed("flag provided but not defined: -" + name)};
    }
    // Without "=", the next argument is taken as the value even when it starts with a dash.
    if (!value && i < args.size()) value = args[i++];
    if (!value) {
      return {.outcome = CommandLine::Outcome::kMalformed, .message = Malformed("flag needs an argument: -ticket")};
    }
    ticket = *value;
  }
  // With no ticket, or an empty one, the default CommandLine is returned, which Run turns into
  // exit 2 without output, as the program test expects.
  if (ticket.empty()) return out;
  return {.outcome = CommandLine::Outcome::kRun, .ticket = std::move(ticket)};
}

// ---- paths

Paths PathsUnder(const fs::path& local) {
  Paths p;
  p.updates = local / platform::kAppFolderName / "updates";
  p.install = local / "Programs" / "Vernalux";
  p.application = p.install / ApplicationName();
  p.updater = p.install / UpdaterName();
  p.resultFile = local / platform::kAppFolderName / "update-result.json";
  return p;
}

// Compares the cleaned paths with ASCII case folding, so "/x/Updates/" matches "/x/updates".
bool SamePathIgnoringCase(const fs::path& a, const fs::path& b) { return EqualFoldASCII(Clean(a), Clean(b)); }

// ---- the transaction

namespace {

// Puts the previous executables back and restarts them; the error to return.
Error rollBack(const Steps& s, const std::string& code, Error cause) {
  // The previous programs are put back first. If that fails, the report still goes out, the
  // restart is not tried, and the restore error is wrapped.
  if (auto st = s.restore(); !st) {
    s.report(false, code);
    return Error::Wrapping("update and rollback failed", st.error());
  }
  // The result is written before the restart is tried, and a failed restart replaces the original
  // cause in the returned error.
  s.report(false, code);
  if (auto st = s.restartPrevious(); !st) {
    return Error::Wrapping("previous app restored but could not restart", st.error());
  }
  return cause;
}

}  // namespace

// Each step runs only if the one before it succeeded. Failures from install on go through
// rollBack, while a failed wait returns as it is, with no report and no restart.
Status applyTransaction(const Steps& s) {
  if (auto st = s.wait(); !st) return st;
  // Nothing has been replaced yet, so there is nothing to restore: the previous program is only
  // restarted, and a failure to restart it is ignored.
  if (auto st = s.backUp(); !st) {
    s.report(false, "install_failed");
    (void)s.restartPrevious();
    return st;
  }
  if (auto st = s.install(); !st) return Fail(rollBack(s, "install_failed", st.error()));
  if (auto st = s.verify(); !st) return Fail(rollBack(s, "install_failed", st.error()));
  if (auto st = s.launch(); !st) return Fail(rollBack(s, "restart_failed", st.error()));
  // The new process is stopped before the restore copies the previous programs over its files. If
  // it cannot be stopped, the rollback is left undone and only restart_failed is reported.
  if (auto health = s.healthCheck(); !health) {
    if (auto st = s.stopNew(); !st) {
      s.report(false, "restart_failed");
      return Fail(Error::Wrapping("new process could not stop; rollback deferred", st.error()));
    }
    return Fail(rollBack(s, "restart_failed", health.error()));
  }
  // Cleanup runs only on success, so a failed update keeps its ticket, installer and backup for
  // another try.
  s.report(true, "");
  s.cleanUp();
  return {};
}

// ---- the result file

std::string FormatResultTime(std::chrono::system_clock::time_point t) {
  return appregistry::FormatTimestamp(appregistry::Timestamp::At(t));
}

std::string ResultJSON(bool success, std::string_view code, const appupdate::Ticket& ticket,
                       std::chrono::system_clock::time_point at) {
  Json j = Json::object();  // std::map keys: ascending order
  j["error_code"] = std::string(code);
  j["expected_version"] = ticket.Manifest.Version;
  j["occurred_at"] = FormatResultTime(at);
  j["previous_version"] = ticket.CurrentVersion;
  j["success"] = success;
  return EncodeJSON(j);
}

// Failures to find the folder, create it or write the file are all silent, so reporting can never
// fail a step.
void result(bool success, std::string_view code, const appupdate::Ticket& ticket, const LocalDirFunc& localDir) {
  auto local = localDir ? localDir() : platform::LocalDir();
  if (!local) return;
  const fs::path folder = *local / platform::kAppFolderName;
  if (!platform::MakePrivateDirs(folder)) return;
  const std::string text = ResultJSON(success, code, ticket, std::chrono::system_clock::now());
  (void)platform::WritePrivateFile(folder / "update-result.json", text, ".update-result-");
}

// ---- the steps on Linux

Status waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  // pidfd_open fails with ESRCH when no such process exists, including one already reaped. Other
  // failures, such as an id that names only a thread, leave the exit unconfirmed.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return {};  // already gone
    return Fail(Error::Wrapping("could not confirm app exit", ErrnoError("pidfd_open", errno)));
  }
  platform::UniqueFd pidfd(fd);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is recomputed after each interrupted poll and rounded up, so 0.3 ms left
    // becomes a 1 ms poll rather than 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{pidfd.Get(), POLLIN, 0};
    // A pidfd becomes readable once the process ends, even before it is reaped, so n > 0 means it
    // has exited, and n == 0 means the limit passed.
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max())));
    if (n > 0) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::Wrapping("app did not exit; installation cancelled", ErrnoError("poll", errno)));
    return Fail("app did not exit; installation cancelled");
  }
}

Status healthCheck(std::string_view version, std::string_view commit, const Timings& timings) {
  // The port comes from VERNALUX_PORT, or is 8004 when that is unset, and the request only ever
  // goes to 127.0.0.1.
  const std::string port = GetEnvOr("VERNALUX_PORT", "8004");
  net::HttpClient client;
  net::HttpRequest req;
  req.url = fmt::format("http://127.0.0.1:{}/api/app-version", port);
  net::RequestOptions ro;
  ro.timeout = timings.healthTimeout;
  // A redirect is not followed, so a 302 counts as a failed attempt; at most 4096 body bytes are
  // decoded, so an answer placed after them is never seen.
  ro.followRedirects = false;
  ro.maxBodyBytes = kMaxVersionAnswerBytes;
  for (int attempt = 0; attempt < timings.healthAttempts; ++attempt) {
    if (auto resp = client.Do(req, ro)) {
      std::string gotVersion, gotCommit;
      // A body that does not parse, or does not parse to an object, leaves both strings empty, so
      // the comparison below fails.
      if (auto j = ParseJSON(resp->body); j && j->is_object()) {
        BodyReader r(*j);
        r.Field("version", gotVersion).Field("build_commit", gotCommit);
      }
      // The match is exact: status 200, the same version, and the same commit including its letter
      // case.
      if (resp->status == 200 && gotVersion == version && gotCommit == commit) return {};
    }
    // Every failed attempt waits healthInterval, the last one included; for example 3 attempts at
    // 10 ms add about 30 ms.
    std::this_thread::sleep_for(timings.healthInterval);
  }
  return Fail("new app failed startup");
}

LinuxSteps::LinuxSteps(Plan plan, Timings timings) : plan_(std::move(plan)), timings_(timings) {}

Status LinuxSteps::wait() { return waitForExit(static_cast<pid_t>(plan_.ticket.ParentPID), timings_.exitWait); }

Status LinuxSteps::backUp() {
  // mkdtemp replaces the six X characters and creates the folder, so each back-up gets a new
  // folder of its own.
  std::string tmpl = (plan_.paths.updates / "backup-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail(PathError("mkdir", tmpl, errno));
  // Recorded before copying, so restore and cleanUp can find the folder even when a copy fails.
  backup_ = tmpl;
  for (const std::string& name : {ApplicationName(), UpdaterName()}) {
    // The application is copied first, then the updater, and the first failed copy ends the step.
    if (auto st = appupdate::copyFile(plan_.paths.install / name, backup_ / name); !st) return st;
  }
  return {};
}

Status LinuxSteps::install() {
  const std::string installer = plan_.ticket.Artifact;
  // The download is stored owner-only and not executable; it was verified before this step.
  if (::chmod(installer.c_str(), 0700) != 0) return Fail(PathError("chmod", installer, errno));
  auto child = platform::Child::Spawn(
      installer, {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR=" + plan_.paths.install.string()});
  if (!child) return Fail(child.error());
  const int status = child->Wait();
  // For example a script ending with "exit 3" gives "installer: exit status 3", and one killed by
  // SIGKILL gives "installer: killed by signal 9".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return Fail(fmt::format("installer: killed by signal {}", WTERMSIG(status)));
  return Fail(fmt::format("installer: exit status {}", WEXITSTATUS(status)));
}

Status LinuxSteps::verify() { return plan_.publisher->Check(plan_.paths.application); }

Status LinuxSteps::launch() {
  // A session of its own: the new application outlives this program.
  auto child = platform::Child::Spawn(plan_.ticket.Executable, {}, {}, {.newSession = true});
  if (!child) return Fail(child.error());
  // Kept so that stopNew can kill and reap it, and cleanUp can release it.
  launched_ = std::move(*child);
  return {};
}

Status LinuxSteps::healthCheck() {
  return updater::healthCheck(plan_.ticket.Manifest.Version, plan_.ticket.Manifest.Commit, timings_);
}

Status LinuxSteps::stopNew() {
  // When Running reports false there is nothing to stop, so calling stopNew a second time
  // succeeds.
  if (!launched_.Running()) return {};
  // ESRCH means the process is already gone, which still leads on to the reaping Wait below.
  if (::kill(launched_.Pid(), SIGKILL) != 0 && errno != ESRCH) {
    const int err = errno;
    launched_.Release();  // it cannot be stopped: never wait for it
    return Fail(ErrnoError("kill", err));
  }
  launched_.Wait();
  return {};
}

Status LinuxSteps::restore() {
  for (const std::string& name : {ApplicationName(), UpdaterName()}) {
    const fs::path target = plan_.paths.install / name;
    if (auto st = appupdate::copyFile(backup_ / name, target); !st) return st;
    // The copy is owner-only (0600); the programs must stay runnable.
    if (::chmod(target.c_str(), 0755) != 0) return Fail(PathError("chmod", target, errno));
  }
  return {};
}

Status LinuxSteps::restartPrevious() {
  // Detached, and its pid is not kept, so nothing later waits for or stops the previous program.
  auto pid = platform::SpawnDetached(plan_.ticket.Executable, {});
  if (!pid) return Fail(pid.error());
  return {};
}

void LinuxSteps::report(bool success, const std::string& code) { result(success, code, plan_.ticket, plan_.localDir); }

void LinuxSteps::cleanUp() {
  std::error_code ec;
  // Errors from removing the backup and from unlinking the ticket and the installer are ignored.
  if (!backup_.empty()) fs::remove_all(backup_, ec);
  ::unlink(plan_.ticketPath.c_str());
  ::unlink(plan_.ticket.Artifact.c_str());
  launched_.Release();  // the new application keeps running
}

// Each callback captures this, so the returned Steps must not outlive this LinuxSteps.
Steps LinuxSteps::Bind() {
  return Steps{
      .wait = [this] { return wait(); },
      .backUp = [this] { return backUp(); },
      .install = [this] { return install(); },
      .verify = [this] { return verify(); },
      .launch = [this] { return launch(); },
      .healthCheck = [this] { return healthCheck(); },
      .stopNew = [this] { return stopNew(); },
      .restore = [this] { return restore(); },
      .restartPrevious = [this] { return restartPrevious(); },
      .report = [this](bool success, const std::string& code) { report(success, code); },
      .cleanUp = [this] { cleanUp(); },
  };
}

// ---- the program

std::shared_ptr<appupdate::PublisherChecker> DefaultPublisher() {
  return appupdate::NewPublisherChecker(appupdate::BuildPublisherIdentity());
}

Status ApplyTicket(const fs::path& ticketPath, Options options) {
  // Options left unset fall back to the real local folder, the build's publisher checker and the
  // build's update key.
  if (!options.localDir) options.localDir = [] { return platform::LocalDir(); };
  if (!options.publisher) options.publisher = DefaultPublisher();
  const std::string trustKey = options.trustKey.value_or(std::string(buildinfo::UpdatePublicKey));

  // 1. The local folder.
  auto local = options.localDir();
  if (!local) return Fail(local.error());
  const Paths paths = PathsUnder(*local);

  // 2. The ticket lies in the updates folder.
  std::error_code ec;
  // The absolute, cleaned path is the one that is compared and opened; a path that cannot be made
  // absolute, and an empty one, are refused.
  const fs::path absolute = Clean(fs::absolute(ticketPath, ec));
  if (ec || ticketPath.empty() || !SamePathIgnoringCase(absolute.parent_path(), paths.updates)) {
    return Fail("invalid update ticket location");
  }

  // 3. At most the first 64 KiB of it, one JSON value; the file stays open until the end.
  platform::UniqueFd file(::open(absolute.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return Fail(PathError("open", absolute, errno));
  std::string text;
  text.resize(kMaxTicketBytes);
  size_t got = 0;
  // Reads until end of file or 65536 bytes, retrying interrupted reads; anything beyond the limit
  // stays unread, so the decode sees a cut-off text.
  while (got < text.size()) {
    const ssize_t n = ::read(file.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", absolute, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  auto ticket = appupdate::DecodeTicket(text);
  if (!ticket) return Fail(ticket.error());

  // 4. The manifest, as the application checked it.
  if (auto st = ticket->Manifest.Validate(trustKey, ticket->CurrentVersion, buildinfo::Channel); !st) return st;

  // 5. The installer the application downloaded.
  if (!SamePathIgnoringCase(ticket->Artifact, paths.updates / (ticket->Manifest.SHA256 + ".exe"))) {
    // The installer must be named by its manifest digest, as <updates>/<SHA256>.exe, directly
    // inside the updates folder.
    return Fail("invalid artifact location");
  }

  // 6. The application it replaces.
  if (!SamePathIgnoringCase(ticket->Executable, paths.application)) {
    return Fail("install the official per-user package before using updates");
  }

  // 7. The installer's content and publisher.
  if (auto st = appupdate::VerifyFile(ticket->Artifact, ticket->Manifest.SHA256); !st) return st;
  if (auto st = options.publisher->Check(ticket->Artifact); !st) return st;

  // 8. The application that wrote the ticket.
  if (ticket->ParentPID <= 0 || ticket->ParentPID > std::numeric_limits<pid_t>::max() ||
      ticket->ParentPID == static_cast<int64_t>(::getpid())) {
    // The parent must be a positive pid that fits in pid_t and is not this process, so the wait
    // step never watches the updater itself.
    return Fail("invalid parent process");
  }

  // 9. The update itself.
  Plan plan{.ticket = std::move(*ticket),
            .ticketPath = ticketPath,
            .paths = paths,
            .localDir = options.localDir,
            .publisher = options.publisher};
  // A transaction hook, as the tests use, receives the plan in place of the real LinuxSteps.
  if (options.transaction) return options.transaction(plan);
  LinuxSteps steps(std::move(plan));
  return applyTransaction(steps.Bind());
}

int Run(std::span<const std::string> args) {
  const CommandLine cl = ParseCommandLine(args);
  // A malformed line prints its message to standard error; both it and a missing ticket exit with
  // 2.
  switch (cl.outcome) {
    case CommandLine::Outcome::kMalformed:
      std::fputs(cl.message.c_str(), stderr);
      return 2;
    case CommandLine::Outcome::kMissing:
      return 2;
    case CommandLine::Outcome::kRun:
      break;
  }
  // The real local folder, publisher and key are used, and any failure, whatever its kind, exits
  // with 1.
  return ApplyTicket(cl.ticket) ? 0 : 1;
}

}  // namespace vx::updater
