// The built program: exit codes and what it prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "updater.h"
#include "updater_test_util.h"

namespace vx::updater {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs the built updater with the given arguments, capturing standard output and standard error
// through pipes, and reads them to the end before waiting for the exit status.
ProgramRun RunUpdater(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VERNALUX_UPDATER_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  vx::testing::ChildProcess child(argv, {.pipeOut = true, .pipeErr = true});
  EXPECT_TRUE(child.Started());
  ProgramRun r;
  r.output = child.ReadAll();
  r.status = child.Wait();
  return r;
}

TEST(UpdaterProgram, ExitCodesAndOutput) {
  testing::Installation inst;  // the child inherits the private profile
  // A valid ticket placed outside the updates folder, so the location check refuses it with status
  // 1 and no output.
  const fs::path elsewhere = inst.profile.Local() / "pending-update.json";
  testing::WriteText(elsewhere, appupdate::EncodeTicket(inst.ticket));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // An empty argument list and an empty -ticket= value both exit 2 silently; the last case passes
  // the location check, then fails to open its missing file and exits 1.
  const Case cases[] = {
      {{}, 2, ""},
      {{"--ticket="}, 2, ""},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + Usage()},
      {{"--ticket"}, 2, "flag needs an argument: -ticket\n" + Usage()},
      {{"--ticket", elsewhere.string()}, 1, ""},
      {{"-ticket=" + (inst.paths.updates / "none.json").string()}, 1, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun r = RunUpdater(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.output, c.output) << ::testing::PrintToString(c.args);
  }
  // No case gets past the checks, so no result file is written and the misplaced ticket stays
  // where it was.
  EXPECT_FALSE(fs::exists(inst.paths.resultFile));
  EXPECT_TRUE(fs::exists(elsewhere));
}

}  // namespace
}  // namespace vx::updater
