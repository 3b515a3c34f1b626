// The update ticket on a full disk (a small tmpfs in the test's own user and mount namespace):
// preparing the installer fails with a clear error and goes back to "ready", the previous ticket
// stays byte for byte, and no temporary file or helper folder is left behind.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appupdate/manager_test_fixture.h"
#include "tests/support/files.h"
#include "tests/support/mount_namespace.h"

namespace vx::appupdate {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Entered before main, while the process has one thread (see mount_namespace.h).
const std::string kNoNamespace = vx::testing::EnterMountNamespace();

// Every file and folder below `root`, with the files' content (the filler left out).
std::map<fs::path, std::string> Snapshot(const fs::path& root) {
  std::map<fs::path, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == ".filler") continue;
    out[e.path()] = e.is_regular_file() ? vx::testing::ReadFile(e.path()) : "(folder)";
  }
  return out;
}

class TicketDiskFull : public PrepareTest {};

TEST_F(TicketDiskFull, PreparingFailsCleanly) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  const struct {
    const char* name;
    size_t leave;     // bytes left free after filling
    const char* error;  // part of the failure
    bool ticketKept;  // the previous ticket is still the one in place
    size_t updaterBytes;  // the updater program's size (0: the fixture's)
  } cases[] = {
      {"no room for the ticket", 0, "write update ticket: ", true, 0},
      // The new ticket fits in the page left (and the old one's page comes free when it is
      // replaced); the copy of a three-page updater program does not.
      {"no room for the updater's copy", 4096, "/vernalux-updater: ", false, 3 * 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::SmallTmpfs disk(1024 * 1024);
    if (!disk.error().empty()) GTEST_SKIP() << disk.error();
    updates = disk.path() / "updates";
    if (c.updaterBytes > 0) std::ofstream(install / "vernalux-updater") << std::string(c.updaterBytes, 'u');
    bool refuseStart = true;
    ManagerOptions o = Options();
    o.startProcess = [&](const fs::path&, const std::vector<std::string>&) -> vx::Status {
      if (refuseStart) return Fail("start refused");
      return {};
    };
    Manager& m = Make(std::move(o));
    ASSERT_EQ(Msg(m.check()), "");
    ASSERT_EQ(State(), "ready");
    // An earlier attempt left its ticket behind (its updater did not start).
    ASSERT_EQ(Msg(m.PrepareInstaller()), "start refused");
    const fs::path ticket = updates / "pending-update.json";
    ASSERT_TRUE(fs::exists(ticket));
    const auto before = Snapshot(disk.path());

    disk.Fill(c.leave);
    auto st = m.PrepareInstaller();
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message(), HasSubstr(c.error));
    EXPECT_THAT(st.error().message(), HasSubstr("space left on device"));
    EXPECT_EQ(State(), "ready");
    auto after = Snapshot(disk.path());
    if (!c.ticketKept) {
      // A whole new ticket, never a cut one.
      auto t = DecodeTicket(after[ticket]);
      ASSERT_TRUE(t.has_value()) << after[ticket];
      EXPECT_EQ(t->ParentPID, ::getpid());
      after[ticket] = before.at(ticket);
    }
    EXPECT_EQ(after, before);  // no temporary file, no helper folder, the rest untouched

    disk.Free();
    refuseStart = false;
    ASSERT_EQ(Msg(m.PrepareInstaller()), "");
    EXPECT_TRUE(DecodeTicket(vx::testing::ReadFile(ticket)).has_value());
    manager.reset();
  }
}

}  // namespace
}  // namespace vx::appupdate
