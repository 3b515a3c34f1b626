// The reporter under faults, with its real worker and state file: the registry offline across
// restarts of the program, and a full disk while the state is saved.
#include <sys/stat.h>

#include <condition_variable>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appregistry/reporter.h"
#include "platform/data_protection.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_env.h"

namespace vx::appregistry {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::JsonResponse;
using vx::testing::ReadFile;

// Entered before main, while the process has one thread (see mount_namespace.h).
const std::string kNoNamespace = vx::testing::EnterMountNamespace();

const std::string kPrefix = "/api/v1/apps/installations/";

// A registry that can go offline (connections dropped without an answer) and records the
// events it accepts, in the order it accepts them.
class Registry {
 public:
  Registry() {
    server_.SetHandler([this](const FakeRequest& r) {
      std::lock_guard l(mu_);
      ++attempts_;
      cv_.notify_all();
      if (offline_) return FakeResponse{.dropConnection = true};
      if (r.path == kPrefix + "events") {
        const auto body = ParseJSON(r.body);
        for (const auto& e : body->at("events")) delivered_.push_back(e.at("event_id").get<std::string>());
      }
      return JsonResponse(200, "{}");
    });
  }
  std::string URL() const { return server_.URL(); }
  void SetOffline(bool v) {
    std::lock_guard l(mu_);
    offline_ = v;
  }
  // Waits until `n` more requests than `since` have arrived.
  bool WaitAttempts(size_t since, size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, [&] { return attempts_ >= since + n; });
  }
  size_t Attempts() {
    std::lock_guard l(mu_);
    return attempts_;
  }
  std::vector<std::string> Delivered() {
    std::lock_guard l(mu_);
    return delivered_;
  }
  bool WaitDelivered(size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, [&] { return delivered_.size() >= n; });
  }

 private:
  FakeHttpServer server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool offline_ = false;
  size_t attempts_ = 0;
  std::vector<std::string> delivered_;
};

ReporterOptions FastRetries() {
  ReporterOptions o;
  o.osVersion = "6.1.0-test";
  o.firstRetry = 10ms;
  o.maxRetry = 50ms;
  o.requestTimeout = 5s;
  return o;
}

std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Three starts of the program with the registry offline, each start's worker retrying while
// events are recorded: nothing is lost below the bound of 200, the oldest go beyond it, and when
// the registry is back the next start delivers the queue in the order the events occurred.
TEST(ReporterOffline, ThreeRestartsThenDeliveredInOrder) {
  const struct {
    const char* name;
    int recordsPerStart;
  } cases[] = {{"below the bound", 5}, {"beyond the bound", 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::TempProfile profile;
    const auto state = profile.Local() / "Vernalux" / "installation.json";
    Registry registry;
    registry.SetOffline(true);
    std::vector<std::string> created;  // every event id, oldest first
    auto start = [&] {
      auto r = Reporter::New(registry.URL(), state, [] { return Result<std::string>(std::string()); }, FastRetries());
      EXPECT_TRUE(r.has_value()) << r.error().message();
      if (r) created.push_back((*r)->Queued().back().ID);  // this start's "app_opened"
      return r ? std::move(*r) : nullptr;
    };
    for (int run = 0; run < 3; ++run) {
      auto r = start();
      ASSERT_TRUE(r);
      const size_t before = registry.Attempts();
      r->Start();
      for (int i = 0; i < c.recordsPerStart; ++i) {
        ASSERT_TRUE(r->Record("update_downloaded", fmt::format("0.0.{}", run), "").has_value());
        created.push_back(r->Queued().back().ID);
      }
      // The worker has tried (and failed) a few rounds before the program stops.
      ASSERT_TRUE(registry.WaitAttempts(before, 3));
      r->Close();
      EXPECT_EQ(r->Queued().size(), std::min<size_t>(created.size(), 200));
    }
    EXPECT_EQ(registry.Delivered().size(), 0u);

    registry.SetOffline(false);
    auto r = start();
    ASSERT_TRUE(r);
    const std::vector<std::string> expected(created.end() - static_cast<std::ptrdiff_t>(std::min<size_t>(created.size(), 200)),
                                            created.end());
    r->Start();
    ASSERT_TRUE(registry.WaitDelivered(expected.size()));
    for (int i = 0; i < 3000 && !r->Queued().empty(); ++i) std::this_thread::sleep_for(10ms);
    r->Close();
    EXPECT_EQ(registry.Delivered(), expected);
    EXPECT_TRUE(r->Queued().empty());
    // The state file says so too: the next start finds only its own "app_opened".
    auto again = Reporter::New(registry.URL(), state, nullptr, FastRetries());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->Queued().size(), 1u);
  }
}

// A full disk while the state is saved: each save fails with a clear error, the previous state
// file stays byte for byte, no temporary file is left, and the events stay in memory until a
// save succeeds again.
TEST(ReporterDiskFull, SavesFailCleanlyAndThePreviousStateStays) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  vx::testing::SmallTmpfs disk(256 * 1024);
  if (!disk.error().empty()) GTEST_SKIP() << disk.error();
  vx::testing::ScopedEnv env;
  env.Set("LOCALAPPDATA", (disk.path() / "local").string()).Set("HOME", (disk.path() / "home").string());
  const auto folder = disk.path() / "local" / "Vernalux";
  const auto state = folder / "installation.json";
  Registry registry;
  auto made = Reporter::New(registry.URL(), state, nullptr, FastRetries());
  ASSERT_TRUE(made.has_value()) << made.error().message();
  auto& r = *made;
  const std::string before = ReadFile(state);
  const auto names = Names(folder);
  const auto keyNames = Names(disk.path() / "local" / "vernalux-keys");

  disk.Fill();
  auto unchanged = [&] {
    EXPECT_EQ(ReadFile(state), before);
    EXPECT_EQ(Names(folder), names);
    EXPECT_EQ(Names(disk.path() / "local" / "vernalux-keys"), keyNames);
  };
  auto rec = r->Record("update_failed", "0.0.9", "download_failed");
  ASSERT_FALSE(rec.has_value());
  EXPECT_THAT(rec.error().message(), HasSubstr("save installation state"));
  EXPECT_THAT(rec.error().message(), HasSubstr("No space left on device"));
  EXPECT_EQ(r->Queued().size(), 2u);
  unchanged();

  // A round delivers, then cannot save that the queue is empty: the round fails, the file stays.
  auto round = r->sync();
  ASSERT_FALSE(round.has_value());
  EXPECT_THAT(round.error().message(), HasSubstr("No space left on device"));
  EXPECT_EQ(registry.Delivered().size(), 2u);
  unchanged();

  // A start on the full disk cannot queue its "app_opened": no reporting this run, file intact.
  auto second = Reporter::New(registry.URL(), state, nullptr, FastRetries());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().message(), HasSubstr("No space left on device"));
  unchanged();

  disk.Free();
  ASSERT_TRUE(r->Record("update_downloaded", "0.0.9", "").has_value());
  auto third = Reporter::New(registry.URL(), state, nullptr, FastRetries());
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_EQ((*third)->Queued().size(), 2u);  // the last save's event and this start's
}

}  // namespace
}  // namespace vx::appregistry
