// The Linux steps against real processes, files and a local HTTP server.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/process.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "updater.h"
#include "updater_test_util.h"

namespace vx::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePublisher;
using testing::Installation;
using testing::WriteText;
using vx::testing::FakeHttpServer;
using vx::testing::FakeResponse;
using vx::testing::ReadFile;
using vx::testing::WaitUntil;
using vx::testing::WriteExecutable;

// Signal 0 only checks that the process exists, so a zombie still counts as alive until it is
// reaped.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Kills and reaps a process this test started (directly or detached).
void KillAndReap(pid_t pid) {
  // Non-positive pids are skipped, because kill and waitpid treat such values as process groups or
  // as any child.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// An empty read gives -1; otherwise std::stol reads the leading number, so the shell's trailing
// newline does not matter.
pid_t ReadPid(const fs::path& file) {
  const std::string text = ReadFile(file);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Builds the plan a LinuxSteps needs from a test installation; without a publisher a FakePublisher
// is used, and localDir is left empty.
Plan PlanFor(const Installation& inst, std::shared_ptr<appupdate::PublisherChecker> publisher = nullptr) {
  return Plan{.ticket = inst.ticket,
              .ticketPath = inst.ticketPath,
              .paths = inst.paths,
              .localDir = {},
              .publisher = publisher ? publisher : std::make_shared<FakePublisher>()};
}

// Four cases: a reaped child, one that ends during the wait, one still running at the limit, and a
// thread id.
TEST(WaitStep, WaitsForTheApplicationToEnd) {
  // Already gone: a child that has ended and been reaped.
  auto gone = platform::Child::Spawn("true", {});
  ASSERT_TRUE(gone);
  const pid_t gonePid = gone->Pid();
  gone->Wait();
  // pidfd_open on a reaped pid fails with ESRCH, which waitForExit takes to mean the process is
  // already gone.
  EXPECT_TRUE(waitForExit(gonePid, 5min));

  // Ends while it is being waited for (a zombie counts as ended).
  auto ending = platform::Child::Spawn("sleep", {"0.3"});
  ASSERT_TRUE(ending);
  // The pidfd becomes readable when the child ends, before anyone reaps it.
  EXPECT_TRUE(waitForExit(ending->Pid(), 5min));
  EXPECT_TRUE(Alive(ending->Pid()));                 // a zombie: not reaped by the wait,
  EXPECT_TRUE(ending->WaitFor(0ms).has_value());     // but ended

  // Still running at the limit.
  auto running = platform::Child::Spawn("sleep", {"60"});
  ASSERT_TRUE(running);
  // With a 50 ms limit the poll times out and the step fails with the cancellation message and no
  // system error.
  auto st = waitForExit(running->Pid(), 50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "app did not exit; installation cancelled");

  // A thread of another process is not a process that can be watched.
  std::promise<pid_t> tid;
  std::promise<void> done;
  // The thread publishes its id and then blocks on done, so it is still alive while waitForExit
  // looks at it; pidfd_open refuses an id that is not a process leader.
  std::thread t([&] {
    tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
    done.get_future().wait();
  });
  st = waitForExit(tid.get_future().get(), 5min);
  done.set_value();
  t.join();
  ASSERT_FALSE(st);
  // Only the wrapping text is compared, not the pidfd_open cause inside it.
  EXPECT_EQ(st.error().message(), "could not confirm app exit");
}

TEST(BackUpAndRestore, KeepTheTwoProgramsAndTheirExecutableBits) {
  Installation inst;
  WriteExecutable(inst.paths.application, "#!/bin/sh\necho previous app\n");
  WriteExecutable(inst.paths.updater, "#!/bin/sh\necho previous updater\n");
  // notes.txt shows that the back-up copies only the two programs, not the whole install folder.
  WriteText(inst.paths.install / "notes.txt", "not backed up");
  LinuxSteps steps(PlanFor(inst));

  // backUp records the folder it made, and backupFolder reads it back for the checks below.
  ASSERT_TRUE(steps.backUp());
  const fs::path backup = steps.backupFolder();
  EXPECT_EQ(backup.parent_path(), inst.paths.updates);
  EXPECT_TRUE(backup.filename().string().starts_with("backup-")) << backup;
  EXPECT_EQ(ReadFile(backup / "vernalux"), "#!/bin/sh\necho previous app\n");
  EXPECT_EQ(ReadFile(backup / "vernalux-updater"), "#!/bin/sh\necho previous updater\n");
  EXPECT_FALSE(fs::exists(backup / "notes.txt"));

  // What an installer leaves: new content, and modes that do not matter to the restore.
  WriteText(inst.paths.application, "new app");
  WriteText(inst.paths.updater, "new updater");
  // Mode 0700 on the application shows that restore sets 0755 whatever mode it finds.
  fs::permissions(inst.paths.application, fs::perms::owner_all);
  ASSERT_TRUE(steps.restore());
  EXPECT_EQ(ReadFile(inst.paths.application), "#!/bin/sh\necho previous app\n");
  EXPECT_EQ(ReadFile(inst.paths.updater), "#!/bin/sh\necho previous updater\n");
  EXPECT_EQ(vx::testing::FileMode(inst.paths.application), 0755u);
  EXPECT_EQ(vx::testing::FileMode(inst.paths.updater), 0755u);
  int status = -1;
  // Running the restored script shows that the executable bit really works.
  EXPECT_EQ(vx::testing::RunOutput({inst.paths.application.string()}, &status), "previous app\n");
  EXPECT_EQ(status, 0);

  // A missing program fails the back-up with the copy's error.
  fs::remove(inst.paths.updater);
  LinuxSteps again(PlanFor(inst));
  auto st = again.backUp();
  ASSERT_FALSE(st);
  // The message comes from the copy of the updater, the second file, after the application was
  // copied without trouble.
  EXPECT_EQ(st.error().message(), "open " + inst.paths.updater.string() + ": no such file or directory");
}

TEST(InstallStep, RunsTheDownloadWithTheSilentSwitches) {
  Installation inst;
  const fs::path args = inst.profile.Root() / "args.txt";
  struct Case {
    std::string script;
    std::string want;  // "" = success
  };
  // The first script writes each of its arguments on its own line into args.txt; the other two
  // fail, one by exit status and one by SIGKILL.
  const Case cases[] = {
      {fmt::format("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > {}\nexit 0\n", args.string()), ""},
      {"#!/bin/sh\nexit 3\n", "installer: exit status 3"},
      {"#!/bin/sh\nkill -9 $$\n", "installer: killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // SetInstaller rewrites the artifact for each case, and install itself has to make it
    // executable.
    inst.SetInstaller(c.script);
    // Downloads are stored owner-only and not executable.
    fs::permissions(inst.ticket.Artifact, fs::perms::owner_read | fs::perms::owner_write);
    LinuxSteps steps(PlanFor(inst));
    auto st = steps.install();
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      // The silent switches come in this order, with the install folder last as /DIR=.
      EXPECT_EQ(ReadFile(args), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/DIR=" + inst.paths.install.string() + "\n");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.want);
    }
  }
  // A missing artifact fails at chmod, before anything is spawned.
  inst.ticket.Artifact = (inst.paths.updates / "missing.exe").string();
  LinuxSteps steps(PlanFor(inst));
  EXPECT_FALSE(steps.install());
}

TEST(VerifyStep, ChecksTheInstalledApplicationsPublisher) {
  Installation inst;
  auto refusing = std::make_shared<FakePublisher>(Fail("Windows publisher signature is invalid"));
  LinuxSteps steps(PlanFor(inst, refusing));
  // The refusing publisher's error is returned unchanged, and the publisher was asked about the
  // installed application, not the download.
  auto st = steps.verify();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Windows publisher signature is invalid");
  EXPECT_EQ(refusing->Checked(), std::vector<fs::path>{inst.paths.application});
}

// The health check asks the port VERNALUX_PORT names and accepts only status 200 with the
// expected version and commit, read from at most 4096 bytes, without following redirects.
TEST(HealthCheck, AcceptsOnlyTheExpectedVersionAndCommit) {
  // The comparison of the commit is exact, so the 40-character commit in upper case fails.
  const std::string version = "0.2.0", commit = std::string(40, 'b');
  const std::string right = fmt::format(R"({{"version":"{}","build_commit":"{}"}})", version, commit);
  struct Case {
    std::string name;
    FakeResponse answer;
    bool ok;
  };
  const Case cases[] = {
      {"expected answer", vx::testing::JsonResponse(200, right), true},
      {"more members and text after the value",
       vx::testing::JsonResponse(200, R"({"status":"ok","version":"0.2.0","build_commit":")" + commit + R"("} trailing)"),
       true},
      {"another commit",
       vx::testing::JsonResponse(200, fmt::format(R"({{"version":"{}","build_commit":"{}"}})", version,
                                                  std::string(40, 'c'))),
       false},
      {"another version",
       vx::testing::JsonResponse(200, fmt::format(R"({{"version":"0.1.0","build_commit":"{}"}})", commit)), false},
      {"commit in upper case",
       vx::testing::JsonResponse(200, fmt::format(R"({{"version":"{}","build_commit":"{}"}})", version,
                                                  ToUpperASCII(commit))),
       false},
      {"another status", vx::testing::JsonResponse(503, right), false},
      {"redirect to the right answer",
       FakeResponse{.status = 302, .headers = {{"Location", "/right"}}, .body = ""}, false},
      {"answer beyond the first 4096 bytes", vx::testing::JsonResponse(200, std::string(4096, ' ') + right), false},
      {"not JSON", vx::testing::TextResponse(200, "0.2.0 " + commit), false},
  };
  // Three attempts 10 ms apart keep the failing cases fast; the 10 s timeout only bounds a single
  // request.
  const Timings quick{.healthAttempts = 3, .healthInterval = 10ms, .healthTimeout = 10s};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server answers /right correctly, so the redirect case would pass only if the client
    // followed Location.
    FakeHttpServer server([&](const vx::testing::FakeRequest& r) {
      if (r.path == "/right") return vx::testing::JsonResponse(200, right);
      return c.answer;
    });
    vx::testing::ScopedEnv env;
    env.Set("VERNALUX_PORT", std::to_string(server.Port()));
    auto st = healthCheck(version, commit, quick);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!st) {
      EXPECT_EQ(st.error().message(), "new app failed startup");
    }
    const auto requests = server.Requests();
    // A good answer stops at the first request, while every failing case uses all three attempts.
    ASSERT_EQ(requests.size(), c.ok ? 1u : 3u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.target, "/api/app-version");
    }
  }

  // Nobody listening: every attempt fails, then the step does.
  int closedPort;
  {
    // The server is destroyed at the end of this block, leaving its port with nobody listening.
    FakeHttpServer gone;
    closedPort = gone.Port();
  }
  vx::testing::ScopedEnv env;
  env.Set("VERNALUX_PORT", std::to_string(closedPort));
  auto st = healthCheck(version, commit, quick);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "new app failed startup");
}

// The new application runs in a session of its own; stopping it kills and reaps it, and
// finding it already gone is no failure.
TEST(LaunchAndStopNew, StartAndEndTheNewApplication) {
  Installation inst;
  // exec makes sleep the launched process itself, so its pid is the one stopNew has to kill.
  WriteExecutable(inst.paths.application, "#!/bin/sh\nexec sleep 60\n");
  LinuxSteps steps(PlanFor(inst));
  ASSERT_TRUE(steps.launch());
  const pid_t pid = steps.launchedPid();
  ASSERT_GT(pid, 0);
  // A session leader's session id equals its own pid.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_TRUE(steps.stopNew());
  EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", pid)));  // reaped, not a zombie
  // A second stop finds nothing running and still succeeds.
  EXPECT_TRUE(steps.stopNew());

  // Ended on its own before the stop.
  WriteExecutable(inst.paths.application, "#!/bin/sh\nexit 0\n");
  LinuxSteps early(PlanFor(inst));
  ASSERT_TRUE(early.launch());
  const pid_t earlyPid = early.launchedPid();
  // Waits until /proc shows state Z, so the stop meets a child that has ended but has not yet been
  // reaped.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(fmt::format("/proc/{}/stat", earlyPid)).find(") Z ") != std::string::npos; },
                        30s));
  EXPECT_TRUE(early.stopNew());
  EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", earlyPid)));

  fs::remove(inst.paths.application);
  LinuxSteps missing(PlanFor(inst));
  auto st = missing.launch();
  ASSERT_FALSE(st);
  // The error quotes the path and keeps the system's text for the failed spawn.
  EXPECT_EQ(st.error().message(), "spawn \"" + inst.paths.application.string() + "\": No such file or directory");
}

// Whole updates with the real steps: a previous installation of two scripts, an installer
// script that replaces them, and a local server standing in for the new application's API.
TEST(LinuxTransaction, InstallsOrRollsBack) {
  struct Case {
    std::string name;
    int installerExit;
    std::string answeredCommit;  // "" = the manifest's
    std::string want;            // "" = success
    std::string code;
  };
  // A failed installer reports install_failed; a wrong commit fails the health check after launch
  // and reports restart_failed.
  const Case cases[] = {
      {"success", 0, "", "", ""},
      {"installer fails", 1, "", "installer: exit status 1", "install_failed"},
      {"new application answers another commit", 0, std::string(40, 'c'), "new app failed startup", "restart_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    const fs::path marks = inst.profile.Root();
    // Each program script records its pid in the profile root, which shows which program was
    // started.
    const std::string previousApp =
        fmt::format("#!/bin/sh\necho $$ > {}/previous.pid\nexec sleep 60\n", marks.string());
    WriteExecutable(inst.paths.application, previousApp);
    WriteExecutable(inst.paths.updater, "#!/bin/sh\nexit 0\n");
    // The installer writes the new programs into /DIR= even when it then fails.
    inst.SetInstaller(fmt::format(
        "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in /DIR=*) dir=\"${{a#/DIR=}}\";; esac; done\n"
        "printf '#!/bin/sh\\necho $$ > {0}/new.pid\\nexec sleep 60\\n' > \"$dir/vernalux\"\n"
        "printf 'new updater' > \"$dir/vernalux-updater\"\n"
        "chmod 755 \"$dir/vernalux\" \"$dir/vernalux-updater\"\nexit {1}\n",
        marks.string(), c.installerExit));
    // The installer set above takes the folder from /DIR=, writes the new application and updater
    // there and exits with installerExit; its mode starts owner-only, as a download's would.
    fs::permissions(inst.ticket.Artifact, fs::perms::owner_read | fs::perms::owner_write);
    // ParentPID names a child that has already ended and been reaped, so the wait step passes at
    // once.
    auto previous = platform::Child::Spawn("true", {});  // the application, ended
    ASSERT_TRUE(previous);
    inst.ticket.ParentPID = previous->Pid();
    previous->Wait();
    // Written after ParentPID changes, so the ticket file matches inst.ticket.
    inst.WriteTicket();

    // The fake API reports the manifest's version and either the manifest's commit or the case's
    // other commit.
    const std::string commit = c.answeredCommit.empty() ? inst.ticket.Manifest.Commit : c.answeredCommit;
    FakeHttpServer api([&](const vx::testing::FakeRequest&) {
      return vx::testing::JsonResponse(
          200, fmt::format(R"({{"version":"{}","build_commit":"{}"}})", inst.ticket.Manifest.Version, commit));
    });
    vx::testing::ScopedEnv env;
    env.Set("VERNALUX_PORT", std::to_string(api.Port()));

    Options o;
    o.trustKey = inst.key.PublicBase64();
    o.publisher = std::make_shared<FakePublisher>();
    fs::path backup;
    pid_t newPid = -1;
    // The hook runs the real steps with short health timings; it wraps launch to record the pid,
    // and copies out the backup folder before steps goes away.
    o.transaction = [&](const Plan& p) {
      LinuxSteps steps(p, Timings{.healthAttempts = 3, .healthInterval = 10ms, .healthTimeout = 10s});
      Steps s = steps.Bind();
      s.launch = [&, launch = s.launch] {
        auto st = launch();
        newPid = steps.launchedPid();
        return st;
      };
      auto st = applyTransaction(s);
      backup = steps.backupFolder();
      return st;
    };
    const Status got = ApplyTicket(inst.ticketPath, o);
    const auto file = inst.ResultFile();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ((*file)["success"], c.want.empty());
    EXPECT_EQ((*file)["error_code"], c.code);

    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      // Cleaned up; the new application keeps running after the updater let go of it.
      EXPECT_FALSE(fs::exists(backup));
      EXPECT_FALSE(fs::exists(inst.ticketPath));
      EXPECT_FALSE(fs::exists(inst.ticket.Artifact));
      ASSERT_TRUE(WaitUntil([&] { return ReadPid(marks / "new.pid") > 0; }, 30s));
      EXPECT_EQ(ReadPid(marks / "new.pid"), newPid);  // the script execs: one process
      EXPECT_TRUE(Alive(newPid));
      EXPECT_EQ(::getsid(newPid), newPid);
      // The previous application is never restarted after a successful update.
      EXPECT_FALSE(fs::exists(marks / "previous.pid"));
      EXPECT_EQ(ReadFile(inst.paths.updater), "new updater");
      // The test kills the new application itself, because the updater released it.
      KillAndReap(newPid);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
      // Restored and restarted; ticket, installer and backup stay for another try.
      EXPECT_EQ(ReadFile(inst.paths.application), previousApp);
      EXPECT_EQ(ReadFile(inst.paths.updater), "#!/bin/sh\nexit 0\n");
      EXPECT_TRUE(fs::exists(backup));
      EXPECT_TRUE(fs::exists(inst.ticketPath));
      EXPECT_TRUE(fs::exists(inst.ticket.Artifact));
      // The restored previous application was restarted detached and records its own pid.
      ASSERT_TRUE(WaitUntil([&] { return ReadPid(marks / "previous.pid") > 0; }, 30s));
      const pid_t previousPid = ReadPid(marks / "previous.pid");
      EXPECT_TRUE(Alive(previousPid));
      KillAndReap(previousPid);
      if (c.code == "restart_failed") {
        // The new application was started, then killed and reaped.
        EXPECT_GT(newPid, 0);
        EXPECT_FALSE(fs::exists(fmt::format("/proc/{}", newPid)));
      } else {
        // The installer failed before launch, so the hook never recorded a pid.
        EXPECT_EQ(newPid, -1);
      }
    }
  }
}

}  // namespace
}  // namespace vx::updater
