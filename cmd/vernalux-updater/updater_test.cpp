/*
 * Tests the updater's pieces one at a time against the rules the header promises: the
 * Go-flag-style command line, the path layout under the local folder, each ticket check
 * ApplyTicket makes, every row of applyTransaction's roll-back table, and the format and writing
 * of the result file. Table-driven tests build a fresh fixture for each case, so no case sees
 * another's files or links. The transaction is replaced by a counting stub or by steps that log
 * their names, so no real installation is touched. Ticket and transaction tests also check whether
 * a result file appears: a refused ticket must leave none, while the report step writes one.
 */
#include "updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "updater_test_util.h"

namespace vx::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakePublisher;
using testing::Installation;
using testing::WriteText;
using Outcome = CommandLine::Outcome;

// ---- command line

TEST(ParseCommandLine, FollowsTheFlagPackageRules) {
  // Both dash forms share this text: the reason names the option with a single dash whichever form
  // was typed, and the whole usage text follows.
  const std::string needsValue = "flag needs an argument: -ticket\n" + Usage();
  // One row gives the arguments and all three fields ParseCommandLine must return; fields that do
  // not belong to the row's outcome stay empty, so a stray ticket or message fails the row.
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string ticket;   // kRun
    std::string message;  // kMalformed
  };
  // An empty value, after "=" or as the next argument, is not malformed but counts as no ticket
  // (kMissing), which keeps a kRun ticket non-empty; "---ticket" and "-=/a" are syntax errors
  // rather than unknown options, and "--Ticket" shows that the option name is case-sensitive.
  const Case cases[] = {
      {{}, Outcome::kMissing, "", ""},
      {{"--ticket", "/t/p.json"}, Outcome::kRun, "/t/p.json", ""},
      {{"-ticket", "/t/p.json"}, Outcome::kRun, "/t/p.json", ""},
      {{"--ticket=/t/p.json"}, Outcome::kRun, "/t/p.json", ""},
      {{"-ticket=/t/p.json"}, Outcome::kRun, "/t/p.json", ""},
      {{"--ticket=a=b c"}, Outcome::kRun, "a=b c", ""},
      // The next argument is the value whatever it looks like.
      {{"-ticket", "-x"}, Outcome::kRun, "-x", ""},
      {{"--ticket", "/a", "--ticket", "/b"}, Outcome::kRun, "/b", ""},
      // Parsing stops at the first argument that is not an option, or after "--"; the rest is
      // ignored.
      {{"--ticket", "/a", "extra", "-x"}, Outcome::kRun, "/a", ""},
      {{"extra", "--ticket", "/a"}, Outcome::kMissing, "", ""},
      {{"-", "--ticket", "/a"}, Outcome::kMissing, "", ""},
      {{"--", "--ticket", "/a"}, Outcome::kMissing, "", ""},
      {{"--ticket="}, Outcome::kMissing, "", ""},
      {{"--ticket", ""}, Outcome::kMissing, "", ""},
      // Malformed: the reason and the usage text.
      {{"--ticket"}, Outcome::kMalformed, "", needsValue},
      {{"-ticket"}, Outcome::kMalformed, "", needsValue},
      {{"-x"}, Outcome::kMalformed, "", "flag provided but not defined: -x\n" + Usage()},
      {{"--ticket", "/a", "--x=1"}, Outcome::kMalformed, "", "flag provided but not defined: -x\n" + Usage()},
      {{"--Ticket", "/a"}, Outcome::kMalformed, "", "flag provided but not defined: -Ticket\n" + Usage()},
      {{"---ticket", "/a"}, Outcome::kMalformed, "", "bad flag syntax: ---ticket\n" + Usage()},
      {{"-=/a"}, Outcome::kMalformed, "", "bad flag syntax: -=/a\n" + Usage()},
      // A request for help is answered with the usage text alone.
      {{"-h"}, Outcome::kMalformed, "", Usage()},
      {{"--help", "--ticket", "/a"}, Outcome::kMalformed, "", Usage()},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the printed argument list is what tells which row failed.
    const std::string label = ::testing::PrintToString(c.args);
    const CommandLine got = ParseCommandLine(c.args);
    // All three fields are compared on every row, so a kMissing or kRun outcome must also leave
    // message empty.
    EXPECT_EQ(got.outcome, c.outcome) << label;
    EXPECT_EQ(got.ticket, c.ticket) << label;
    EXPECT_EQ(got.message, c.message) << label;
  }
  // The usage text is pinned byte for byte, since every malformed row above ends with it.
  EXPECT_EQ(Usage(), "Usage of vernalux-updater:\n  -ticket string\n    \tpending update ticket\n");
}

// ---- paths

TEST(Paths, AreTheLinuxFormsUnderTheLocalFolder) {
  // The local folder need not exist; the expected values show each path is fixed names appended to
  // it, with the install folder under "Programs" and the result file beside the updates folder,
  // not inside it.
  const Paths p = PathsUnder("/home/u/.local/share");
  EXPECT_EQ(p.updates, "/home/u/.local/share/Vernalux/updates");
  EXPECT_EQ(p.install, "/home/u/.local/share/Programs/Vernalux");
  EXPECT_EQ(p.application, "/home/u/.local/share/Programs/Vernalux/vernalux");
  EXPECT_EQ(p.updater, "/home/u/.local/share/Programs/Vernalux/vernalux-updater");
  EXPECT_EQ(p.resultFile, "/home/u/.local/share/Vernalux/update-result.json");

  // Letter case and a trailing separator do not count.
  EXPECT_TRUE(SamePathIgnoringCase("/a/Vernalux/Updates", "/a/vernalux/UPDATES/"));
  // "x/..", a doubled separator and a trailing "." all drop out under lexical normalisation, so
  // the two paths match without the disk being consulted.
  EXPECT_TRUE(SamePathIgnoringCase("/a/x/../Vernalux//updates/.", "/a/Vernalux/updates"));
  // A shared prefix is not a match: "updates2" is a different folder.
  EXPECT_FALSE(SamePathIgnoringCase("/a/Vernalux/updates", "/a/Vernalux/updates2"));
  // An absolute and a relative path do not match, even when their names are the same.
  EXPECT_FALSE(SamePathIgnoringCase("/a/Vernalux/updates", "a/Vernalux/updates"));
}

// ---- ticket checks

struct TicketFixture {
  // inst supplies the signing key, the ticket and its path, and the installation paths that each
  // case changes.
  Installation inst;
  std::shared_ptr<FakePublisher> publisher = std::make_shared<FakePublisher>();
  std::optional<std::string> raw;  // ticket file content instead of the encoded ticket
  // false leaves the ticket file as the case arranged it: absent for the missing-ticket case, or
  // written once by a test that then tries several paths.
  bool writeTicket = true;
  // The stub transaction records its calls and the plan it was given here, and returns
  // transactionAnswer (success unless a test sets it).
  int transactions = 0;
  std::optional<Plan> plan;
  Status transactionAnswer;

  // localDir stays unset, so ApplyTicket falls back to its default local folder; the trust key is
  // the fixture's own key, so a correctly signed ticket passes.
  Options MakeOptions() {
    Options o;
    o.trustKey = inst.key.PublicBase64();
    o.publisher = publisher;
    // The stub captures this, so the fixture must outlive the options; the plan is copied so the
    // test can inspect what ApplyTicket built after it returns.
    o.transaction = [this](const Plan& p) {
      ++transactions;
      plan = p;
      return transactionAnswer;
    };
    return o;
  }

  // The ticket is written at apply time, after the case's change, so edits to inst.ticket reach
  // the file; raw bypasses encoding to supply content that is not a valid ticket.
  Status Apply(Options o) {
    if (writeTicket) {
      if (raw) {
        WriteText(inst.ticketPath, *raw);
      } else {
        inst.WriteTicket();
      }
    }
    return ApplyTicket(inst.ticketPath, std::move(o));
  }
};

// Each check of the ticket, in order, with its own text. A refused ticket never reaches the
// transaction and leaves no result file.
TEST(ApplyTicket, ChecksTheTicketFromScratch) {
  struct Case {
    std::string name;
    std::function<void(TicketFixture&, Options&)> change;
    std::string want;  // "" = accepted
  };
  // Returns the updates folder as reached through the link; the cases that use it expect these
  // paths to be accepted.
  const auto inOtherCase = [](TicketFixture& f) {
    // The same folder reached under other letter case (a link, as a case-blind file system
    // would have it).
    fs::create_directory_symlink(f.inst.profile.Local() / "Vernalux", f.inst.profile.Local() / "VERNALUX");
    return f.inst.profile.Local() / "VERNALUX" / "updates";
  };
  // Parent process ids are refused when 0, negative, the updater's own id, or too large for any
  // process id; the "..." rows reach the updates folder lexically and are accepted.
  const std::vector<Case> cases = {
      {"accepted", [](TicketFixture&, Options&) {}, ""},
      {"no local folder",
       [](TicketFixture&, Options& o) { o.localDir = [] { return Result<fs::path>(Fail("$HOME is not defined")); }; },
       "$HOME is not defined"},
      {"ticket in another folder",
       [](TicketFixture& f, Options&) {
         // The folder is created so the ticket can be written there; only its location makes this
         // case fail.
         fs::create_directories(f.inst.profile.Local() / "elsewhere");
         f.inst.ticketPath = f.inst.profile.Local() / "elsewhere" / "pending-update.json";
       },
       "invalid update ticket location"},
      {"ticket in a folder below the updates folder",
       [](TicketFixture& f, Options&) {
         // One folder below the updates folder is refused: the ticket must sit in the updates
         // folder itself.
         fs::create_directories(f.inst.paths.updates / "helper-1");
         f.inst.ticketPath = f.inst.paths.updates / "helper-1" / "pending-update.json";
       },
       "invalid update ticket location"},
      {"ticket reached through '..' into the updates folder",
       [](TicketFixture& f, Options&) {
         fs::create_directories(f.inst.paths.updates / "helper-1");
         // "helper-1/.." normalises back to the updates folder, so this path is accepted.
         f.inst.ticketPath = f.inst.paths.updates / "helper-1" / ".." / "pending-update.json";
       },
       ""},
      {"updates folder in other letter case",
       [&](TicketFixture& f, Options&) { f.inst.ticketPath = inOtherCase(f) / "pending-update.json"; }, ""},
      {"ticket missing",
       [](TicketFixture& f, Options&) {
         // With writeTicket false nothing is written, so opening fails; "{updates}" in the
         // expected text is replaced below with the real folder.
         f.writeTicket = false;
         f.inst.ticketPath = f.inst.paths.updates / "none.json";
       },
       "open {updates}/none.json: no such file or directory"},
      {"ticket not JSON", [](TicketFixture& f, Options&) { f.raw = "not a ticket"; },
       "decode update ticket: invalid JSON"},
      {"ticket not an object", [](TicketFixture& f, Options&) { f.raw = "[1]"; },
       "decode update ticket: not a JSON object"},
      {"ticket longer than 64 KiB",
       [](TicketFixture& f, Options&) {
         // Release notes are not signed: only the length makes this ticket unreadable.
         f.inst.ticket.Manifest.Notes = std::string(70000, 'n');
       },
       "decode update ticket: invalid JSON"},
      {"bytes after the ticket beyond 64 KiB are never read",
       [](TicketFixture& f, Options&) {
         // The stray "{" lies past 64 KiB (the ticket plus 70000 spaces), so it is never read; the
         // spaces within the limit are JSON whitespace, and the ticket decodes.
         f.raw = appupdate::EncodeTicket(f.inst.ticket) + std::string(70000, ' ') + "{";
       },
       ""},
      {"no trust key", [](TicketFixture&, Options& o) { o.trustKey = ""; }, "update trust key is not configured"},
      {"manifest altered after signing", [](TicketFixture& f, Options&) { f.inst.ticket.Manifest.Version = "0.3.0"; },
       "untrusted update signature"},
      {"manifest signed by another key",
       [](TicketFixture& f, Options&) {
         // A fresh key re-signs the manifest, so its signature is well formed but does not match
         // the trust key.
         vx::testing::TestKey other;
         other.SignManifest(f.inst.ticket.Manifest);
       },
       "untrusted update signature"},
      {"not newer than the running version", [](TicketFixture& f, Options&) { f.inst.ticket.CurrentVersion = "0.2.0"; },
       "update is not newer"},
      {"newer running version", [](TicketFixture& f, Options&) { f.inst.ticket.CurrentVersion = "1.0.0"; },
       "update is not newer"},
      {"installer in another folder",
       [](TicketFixture& f, Options&) {
         // The installer has the right "<SHA256>.exe" name but lies in the local folder rather
         // than the updates folder.
         f.inst.ticket.Artifact = (f.inst.profile.Local() / (f.inst.ticket.Manifest.SHA256 + ".exe")).string();
       },
       "invalid artifact location"},
      {"installer under another name",
       [](TicketFixture& f, Options&) { f.inst.ticket.Artifact = (f.inst.paths.updates / "setup.exe").string(); },
       "invalid artifact location"},
      {"installer path in other letter case",
       [&](TicketFixture& f, Options&) {
         // Through the link, the artifact path differs from the expected one only in letter case
         // and is accepted.
         f.inst.ticket.Artifact = (inOtherCase(f) / (f.inst.ticket.Manifest.SHA256 + ".exe")).string();
       },
       ""},
      {"application outside the install folder",
       [](TicketFixture& f, Options&) { f.inst.ticket.Executable = "/usr/bin/vernalux"; },
       "install the official per-user package before using updates"},
      {"application under another name",
       [](TicketFixture& f, Options&) { f.inst.ticket.Executable = (f.inst.paths.install / "vernalux2").string(); },
       "install the official per-user package before using updates"},
      {"application path in other letter case",
       [](TicketFixture& f, Options&) {
         // No link is made for these folders, so acceptance comes from comparing the names without
         // regard to case.
         f.inst.ticket.Executable = (f.inst.profile.Local() / "programs" / "VERNALUX" / "Vernalux").string();
       },
       ""},
      {"installer changed after download",
       [](TicketFixture& f, Options&) { WriteText(f.inst.ticket.Artifact, "#!/bin/sh\nrm -rf ~\n"); },
       "update hash mismatch"},
      {"installer not signed by the publisher",
       [](TicketFixture& f, Options& o) {
         // Replacing the checker in both places keeps f.publisher pointing at the one ApplyTicket
         // actually uses.
         f.publisher = std::make_shared<FakePublisher>(Fail("Windows publisher signature is invalid"));
         o.publisher = f.publisher;
       },
       "Windows publisher signature is invalid"},
      {"parent process 0", [](TicketFixture& f, Options&) { f.inst.ticket.ParentPID = 0; }, "invalid parent process"},
      {"parent process negative", [](TicketFixture& f, Options&) { f.inst.ticket.ParentPID = -4; },
       "invalid parent process"},
      {"parent process is the updater itself",
       [](TicketFixture& f, Options&) { f.inst.ticket.ParentPID = ::getpid(); }, "invalid parent process"},
      {"parent process beyond any process id",
       [](TicketFixture& f, Options&) { f.inst.ticket.ParentPID = int64_t{1} << 40; }, "invalid parent process"},
      // The first failing check decides.
      {"installer elsewhere and parent process 0",
       [](TicketFixture& f, Options&) {
         // Both the artifact and the parent process are wrong; the artifact check comes first, so
         // its text is the one returned.
         f.inst.ticket.Artifact = "/tmp/setup.exe";
         f.inst.ticket.ParentPID = 0;
       },
       "invalid artifact location"},
      {"not newer and application elsewhere",
       [](TicketFixture& f, Options&) {
         // The version check comes before the executable check, so "update is not newer" wins.
         f.inst.ticket.CurrentVersion = "0.2.0";
         f.inst.ticket.Executable = "/usr/bin/vernalux";
       },
       "update is not newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case, so the link and written files of one case never reach another.
    TicketFixture f;
    Options o = f.MakeOptions();
    // The change runs before Apply writes the ticket, so edits to inst.ticket end up in the file.
    c.change(f, o);
    const Status got = f.Apply(std::move(o));
    std::string want = c.want;
    // 9 is the length of "{updates}"; only its first occurrence is replaced.
    if (auto at = want.find("{updates}"); at != std::string::npos) want.replace(at, 9, f.inst.paths.updates.string());
    if (want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      EXPECT_EQ(f.transactions, 1);
      // plan is filled whenever the stub ran; it must hold the ticket path as given and the same
      // folder layout.
      if (f.plan) {
        EXPECT_EQ(f.plan->ticketPath, f.inst.ticketPath);
        EXPECT_EQ(f.plan->paths.updates, f.inst.paths.updates);
        EXPECT_EQ(f.plan->ticket.Manifest.Payload(), f.inst.ticket.Manifest.Payload());
        EXPECT_EQ(f.plan->ticket.Artifact, f.inst.ticket.Artifact);
      }
      // The installer is checked with the publisher check the options name.
      EXPECT_EQ(f.publisher->Checked(), std::vector<fs::path>{f.inst.ticket.Artifact});
    } else {
      // ASSERT stops the case here, so error() is never read from a successful Status.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), want);
      EXPECT_EQ(f.transactions, 0);
    }
    // Checked for accepted cases too: with the transaction stubbed nothing reports, so a result
    // file here could only come from ApplyTicket itself.
    EXPECT_FALSE(fs::exists(f.inst.paths.resultFile));
  }
}

// The transaction's answer is ApplyTicket's.
TEST(ApplyTicket, ReturnsTheTransactionsFailure) {
  TicketFixture f;
  // The ticket is valid, so this failure can only come from the stub transaction; ApplyTicket must
  // return it unchanged.
  f.transactionAnswer = Fail("update and rollback failed");
  const Status got = f.Apply(f.MakeOptions());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update and rollback failed");
}

// A relative ticket path is taken from the working folder: inside the updates folder it is
// accepted, anywhere else it is refused even when a ticket of that name lies in the updates
// folder.
TEST(ApplyTicket, RelativeTicketPathsResolveAgainstTheWorkingFolder) {
  // Restores the working folder when the test ends, even after a failed ASSERT, so later tests do
  // not run from a temporary folder.
  struct WorkingFolder {
    fs::path saved = fs::current_path();
    ~WorkingFolder() { fs::current_path(saved); }
  } restore;
  TicketFixture f;
  // The ticket is written once here; writeTicket false keeps Apply from writing it again at each
  // relative path tried.
  f.inst.WriteTicket();
  f.writeTicket = false;

  // From inside the updates folder the bare name resolves to the ticket there.
  fs::current_path(f.inst.paths.updates);
  f.inst.ticketPath = "pending-update.json";
  EXPECT_TRUE(f.Apply(f.MakeOptions()));
  ASSERT_TRUE(f.plan);
  EXPECT_EQ(f.plan->ticketPath, "pending-update.json");  // kept as given

  fs::current_path(f.inst.profile.Local());
  // A valid ticket also lies in the local folder, so the first refusal below comes from the
  // location check, not from a missing file.
  WriteText(f.inst.profile.Local() / "pending-update.json", appupdate::EncodeTicket(f.inst.ticket));
  // These resolve to the local folder or to Vernalux (the third through "updates/.."), never to
  // the updates folder; the location is refused whether or not a file exists there.
  for (const char* path : {"pending-update.json", "./Vernalux/pending-update.json", "Vernalux/updates/../pending-update.json"}) {
    f.inst.ticketPath = path;
    const Status got = f.Apply(f.MakeOptions());
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), "invalid update ticket location") << path;
  }
  // Only the first Apply, from inside the updates folder, reached the transaction.
  EXPECT_EQ(f.transactions, 1);
  // The same folder named by a relative path that goes through it directly is accepted.
  f.inst.ticketPath = "Vernalux/updates/pending-update.json";
  EXPECT_TRUE(f.Apply(f.MakeOptions()));
  EXPECT_EQ(f.transactions, 2);
}

// ---- the transaction

// Every row of the failure table: which steps fail → the steps run in order, what the result
// file says, and the error returned.
TEST(ApplyTransaction, FollowsTheRollBackRules) {
  struct Expected {
    bool success;
    std::string code;
  };
  struct Case {
    std::string name;
    std::map<std::string, std::string> failing;  // step → its failure text
    std::vector<std::string> calls;
    std::optional<Expected> result;  // nullopt: no result file
    std::string want;                // "" = success
  };
  // The forward steps up to launching the new application; calls appends a row's tail to such a
  // head.
  const std::vector<std::string> upToLaunch = {"wait", "backUp", "install", "verify", "launch"};
  const auto calls = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<std::string> all = calls(upToLaunch, {"healthCheck"});
  // The rows encode these rules: a failing wait returns at once with no result file; from backUp
  // on, failures report install_failed up to verify and restart_failed from launch on; report
  // comes after restore and before restartPrevious; a failed stopNew or restore skips the rest and
  // replaces the step's text with a fixed one; a failed restartPrevious after a failed backUp
  // keeps the backup's text; cleanUp runs only on success.
  const std::vector<Case> cases = {
      {"success", {}, calls(all, {"report", "cleanUp"}), Expected{true, ""}, ""},
      {"application does not exit",
       {{"wait", "app did not exit; installation cancelled"}},
       {"wait"},
       std::nullopt,
       "app did not exit; installation cancelled"},
      {"application exit cannot be confirmed",
       {{"wait", "could not confirm app exit"}},
       {"wait"},
       std::nullopt,
       "could not confirm app exit"},
      {"back-up fails",
       {{"backUp", "open vernalux: permission denied"}},
       {"wait", "backUp", "report", "restartPrevious"},
       Expected{false, "install_failed"},
       "open vernalux: permission denied"},
      {"back-up fails and so does the restart",
       {{"backUp", "open vernalux: permission denied"}, {"restartPrevious", "spawn: no"}},
       {"wait", "backUp", "report", "restartPrevious"},
       Expected{false, "install_failed"},
       "open vernalux: permission denied"},
      {"installer fails",
       {{"install", "installer: exit status 1"}},
       {"wait", "backUp", "install", "restore", "report", "restartPrevious"},
       Expected{false, "install_failed"},
       "installer: exit status 1"},
      {"new executable not signed",
       {{"verify", "Windows publisher signature is invalid"}},
       {"wait", "backUp", "install", "verify", "restore", "report", "restartPrevious"},
       Expected{false, "install_failed"},
       "Windows publisher signature is invalid"},
      {"new application does not start",
       {{"launch", "spawn: exec format error"}},
       calls(upToLaunch, {"restore", "report", "restartPrevious"}),
       Expected{false, "restart_failed"},
       "spawn: exec format error"},
      {"new application does not answer",
       {{"healthCheck", "new app failed startup"}},
       calls(all, {"stopNew", "restore", "report", "restartPrevious"}),
       Expected{false, "restart_failed"},
       "new app failed startup"},
      {"new application cannot be killed",
       {{"healthCheck", "new app failed startup"}, {"stopNew", "kill: operation not permitted"}},
       calls(all, {"stopNew", "report"}),
       Expected{false, "restart_failed"},
       "new process could not stop; rollback deferred"},
      {"restore fails after the installer",
       {{"install", "installer: exit status 1"}, {"restore", "open backup: gone"}},
       {"wait", "backUp", "install", "restore", "report"},
       Expected{false, "install_failed"},
       "update and rollback failed"},
      {"restore fails after the health check",
       {{"healthCheck", "new app failed startup"}, {"restore", "open backup: gone"}},
       calls(all, {"stopNew", "restore", "report"}),
       Expected{false, "restart_failed"},
       "update and rollback failed"},
      {"previous application cannot restart after the installer",
       {{"install", "installer: exit status 1"}, {"restartPrevious", "spawn: no"}},
       {"wait", "backUp", "install", "restore", "report", "restartPrevious"},
       Expected{false, "install_failed"},
       "previous app restored but could not restart"},
      {"previous application cannot restart after the health check",
       {{"healthCheck", "new app failed startup"}, {"restartPrevious", "spawn: no"}},
       calls(all, {"stopNew", "restore", "report", "restartPrevious"}),
       Expected{false, "restart_failed"},
       "previous app restored but could not restart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation per row, so a result file found afterwards can only come from that
    // row's report.
    Installation inst;
    std::vector<std::string> log;
    // Each operation logs its name and fails with the row's text when the row names it; name is
    // copied into the lambda, while the log and the row are captured by reference.
    const auto step = [&](const std::string& name) {
      return [&, name]() -> Status {
        log.push_back(name);
        if (auto it = c.failing.find(name); it != c.failing.end()) return Fail(it->second);
        return {};
      };
    };
    Steps s{.wait = step("wait"),
            .backUp = step("backUp"),
            .install = step("install"),
            .verify = step("verify"),
            .launch = step("launch"),
            .healthCheck = step("healthCheck"),
            .stopNew = step("stopNew"),
            .restore = step("restore"),
            .restartPrevious = step("restartPrevious"),
            .report =
                [&](bool success, const std::string& code) {
                  // report writes the real result file through the default local folder, so the
                  // file read back below shows what each row left.
                  log.push_back("report");
                  result(success, code, inst.ticket);
                },
            .cleanUp = [&] { log.push_back("cleanUp"); }};
    const Status got = applyTransaction(s);
    EXPECT_EQ(log, c.calls);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
    }
    // A row with nullopt expects no file at all, as when the wait fails before anything is
    // reported.
    const auto file = inst.ResultFile();
    ASSERT_EQ(file.has_value(), c.result.has_value());
    if (file) {
      EXPECT_EQ((*file)["success"], c.result->success);
      EXPECT_EQ((*file)["error_code"], c.result->code);
      // The versions come from inst.ticket: the manifest's version becomes expected_version and
      // CurrentVersion becomes previous_version.
      EXPECT_EQ((*file)["expected_version"], "0.2.0");
      EXPECT_EQ((*file)["previous_version"], "0.1.0");
    }
  }
}

// ---- the result file

TEST(ResultFile, TimeIsRfc3339InUtcWithTheFractionTrimmed) {
  using namespace std::chrono;
  // 2026-12-17 06:58:31 UTC, built from calendar fields, so no time zone enters.
  const sys_time<nanoseconds> base = sys_days(year(2026) / December / 17) + hours(6) + minutes(58) + seconds(31);
  // 250 ms prints as ".25" and 100 µs as ".0001", because only trailing zeros are dropped; the
  // last row crosses midnight, 06:58:31 + 18:01:29 = 01:00:00 the next day, and prints no
  // fraction.
  const struct {
    nanoseconds after;
    std::string want;
  } cases[] = {
      {0ns, "2026-12-17T06:58:31Z"},
      {250ms, "2026-12-17T06:58:31.25Z"},
      {100us, "2026-12-17T06:58:31.0001Z"},
      {1ns, "2026-12-17T06:58:31.000000001Z"},
      {123456789ns, "2026-12-17T06:58:31.123456789Z"},
      {999999999ns, "2026-12-17T06:58:31.999999999Z"},
      {hours(18) + minutes(1) + seconds(29), "2026-12-18T01:00:00Z"},
  };
  for (const auto& c : cases) {
    // time_point_cast truncates to system_clock's own tick, the type FormatResultTime takes; the
    // nine-digit rows expect that tick to be a nanosecond.
    EXPECT_EQ(FormatResultTime(time_point_cast<system_clock::duration>(base + c.after)), c.want);
  }
  appupdate::Ticket t;
  t.Manifest.Version = "0.2.0";
  t.CurrentVersion = "0.1.0";
  // Keys come out in ascending order, and 5 ms prints as ".005": the leading zeros stay.
  EXPECT_EQ(ResultJSON(false, "restart_failed", t, time_point_cast<system_clock::duration>(base + 5ms)),
            R"({"error_code":"restart_failed","expected_version":"0.2.0","occurred_at":"2026-12-17T06:58:31.005Z",)"
            R"("previous_version":"0.1.0","success":false})");
}

// The result folder is made owner-only with its parents, an older result is replaced through
// a temporary file, and nothing is left behind; a failure writes nothing and says nothing.
TEST(ResultFile, IsWrittenPrivatelyAndReplacedWhole) {
  Installation inst;
  // Two levels below the profile's local folder that do not exist yet, so result must create local
  // as well as local/Vernalux.
  const fs::path local = inst.profile.Local() / "deeper" / "local";
  const LocalDirFunc localDir = [&] { return Result<fs::path>(local); };
  const fs::path folder = local / "Vernalux";
  const auto before = std::chrono::system_clock::now();

  result(false, "install_failed", inst.ticket, localDir);
  // Both the created result folder and its created parent are owner-only, and the file is owner
  // read and write.
  EXPECT_EQ(vx::testing::FileMode(folder), 0700u);
  EXPECT_EQ(vx::testing::FileMode(local), 0700u);
  EXPECT_EQ(vx::testing::FileMode(folder / "update-result.json"), 0600u);
  // The second call must replace the first file whole: success true with an empty code.
  result(true, "", inst.ticket, localDir);
  auto j = ParseJSON(vx::testing::ReadFile(folder / "update-result.json"));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["success"], true);
  EXPECT_EQ((*j)["error_code"], "");
  const std::string at = (*j)["occurred_at"];
  // The first 19 characters are "YYYY-MM-DDTHH:MM:SS"; fixed-width text of this form sorts in time
  // order, so this checks, to the second, that the time was taken no earlier than the call.
  EXPECT_GE(at, FormatResultTime(before).substr(0, 19));
  EXPECT_EQ(at.back(), 'Z');
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  // Only the result file is left, so the temporary ".update-result-" file did not survive the
  // rename.
  EXPECT_EQ(names, std::set<std::string>{"update-result.json"});

  // A file where the result folder should be, or no local folder: nothing, silently.
  const fs::path blocked = inst.profile.Local() / "blocked";
  fs::create_directories(blocked);
  // A plain file named Vernalux stands where the folder belongs; result must leave it untouched
  // and report nothing.
  WriteText(blocked / "Vernalux", "a file");
  result(true, "", inst.ticket, [&] { return Result<fs::path>(blocked); });
  EXPECT_EQ(vx::testing::ReadFile(blocked / "Vernalux"), "a file");
  // A failing local-folder lookup is silent as well; the test only requires that the call returns.
  result(true, "", inst.ticket, [] { return Result<fs::path>(Fail("$HOME is not defined")); });

  // The default is the user's local folder.
  result(true, "", inst.ticket);
  // With no localDir, the file lands in the same folder inst.ResultFile reads, as in the
  // transaction test above.
  EXPECT_TRUE(inst.ResultFile().has_value());
}

}  // namespace
}  // namespace vx::updater
