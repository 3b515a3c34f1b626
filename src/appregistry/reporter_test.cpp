/*
 * Tests of the reporter against a fake registry server, most of them running single rounds through
 * sync() on the test thread rather than the worker, with a clock and a sign-in token that the test
 * controls. The fixture points the per-user data location at a temporary directory, answers each
 * operation with a status it looks up per test, and reads back requests, batches and the state
 * file. Later tests cover the update result file, damaged state, the HTTPS rule, event checks,
 * backoff, cancelling, timestamps, UUIDs and the OS version.
 */
#include "appregistry/reporter.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "common/text.h"
#include "platform/data_protection.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace vx::appregistry {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::JsonResponse;
using vx::testing::ReadFile;
using Clock = std::chrono::system_clock;

// Ops() and the fixture's handler take the operation as what follows this prefix; a request to
// kPrefix + "events" gives "events".
const std::string kPrefix = "/api/v1/apps/installations/";

// The mutex mu guards every field that the server's handler thread, the injected clock or the
// session callback read, so a test that changes them while the worker runs must hold it.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moves LOCALAPPDATA into the temporary directory and clears XDG_DATA_HOME, so anything placed
    // by those variables lands under tmp and is removed with it.
    env.Set("LOCALAPPDATA", (tmp.path() / "local").string()).Set("XDG_DATA_HOME", std::nullopt);
    dir = tmp.path() / "local" / "Vernalux";
    state = dir / "installation.json";
    // The status comes from statusFor by operation, 200 otherwise; for event batches a non-empty
    // eventStatuses wins and is used up front first. With {200, 500}, the first batch gets 200,
    // the second 500, and any later batch falls back to statusFor or 200.
    registry.SetHandler([this](const FakeRequest& r) {
      std::lock_guard l(mu);
      const std::string op = r.path.substr(kPrefix.size());
      auto it = statusFor.find(op);
      int status = it == statusFor.end() ? 200 : it->second;
      if (op == "events" && !eventStatuses.empty()) {
        status = eventStatuses.front();
        eventStatuses.erase(eventStatuses.begin());
      }
      return JsonResponse(status, "{}");
    });
  }

  // The clock returns the fixture's now under mu, so a test can move time (now += 30min) between
  // rounds. A fixed osVersion lets request bodies be compared byte for byte.
  ReporterOptions Options() {
    ReporterOptions o;
    o.now = [this] {
      std::lock_guard l(mu);
      return now;
    };
    o.osVersion = "6.1.0-test";
    return o;
  }

  Result<std::unique_ptr<Reporter>> Make(ReporterOptions o) {
    // The trailing "/" on the base is accepted by New. The session callback reads the token under
    // mu and fails with a decode error while sessionFails is set.
    return Reporter::New(registry.URL() + "/", state, [this]() -> Result<std::string> {
      std::lock_guard l(mu);
      if (sessionFails) return Fail("decode token file: invalid JSON");
      return session;
    }, std::move(o));
  }
  // Records a non-fatal failure and returns null, so callers that go on use ASSERT_TRUE on the
  // result.
  std::unique_ptr<Reporter> MakeOK() {
    auto r = Make(Options());
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }

  std::vector<std::string> Ops() {
    std::vector<std::string> out;
    for (const auto& r : registry.Requests()) out.push_back(r.path.substr(kPrefix.size()));
    return out;
  }
  // One entry per event request: the length of its "events" array.
  std::vector<size_t> BatchSizes() {
    std::vector<size_t> out;
    for (const auto& r : registry.Requests()) {
      if (r.path == kPrefix + "events") out.push_back(ParseJSON(r.body)->at("events").size());
    }
    return out;
  }
  // Falls back to the raw bytes when they cannot be unprotected, as for the plain JSON that
  // WriteState writes.
  std::string StateText() {
    auto raw = ReadFile(state);
    auto plain = platform::unprotectData(raw);
    return plain ? *plain : raw;
  }
  // A plain-JSON state file with n events, the first one occurring at `first`, one minute apart.
  void WriteState(size_t n, Clock::time_point first, const std::string& id = std::string(36, 'i'),
                  const std::string& token = std::string(64, 't')) {
    OrderedJson j = {{"installation_id", id}, {"installation_token", token}, {"events", OrderedJson::array()}};
    for (size_t i = 0; i < n; ++i) {
      // Ids are the zero-padded index, so with i = 1 the id ends in "000000000001", which is what
      // the offline test expects at the front once event 0 is dropped.
      Event e{.ID = fmt::format("00000000-0000-4000-8000-{:012}", i), .Type = "app_opened", .Version = "0.0.9",
              .OccurredAt = FormatTimestamp(Timestamp::At(first + std::chrono::minutes(i)))};
      j["events"].push_back(e.ToJSON());
    }
    std::filesystem::create_directories(dir);
    // Written as plain, unprotected JSON; the reporter still reads it, and its next save protects
    // it.
    std::ofstream(state) << j.dump();
  }
  // Success maps to "", so one EXPECT_EQ checks both the outcome and the message.
  static std::string Msg(const vx::Status& st) { return st ? std::string() : st.error().message(); }

  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
  std::filesystem::path dir, state;
  std::mutex mu;
  Clock::time_point now = Clock::now();
  std::string session;
  bool sessionFails = false;
  std::map<std::string, int> statusFor;
  std::vector<int> eventStatuses;
  FakeHttpServer registry;
};

TEST_F(ReporterTest, FirstStartRegistersAndDeliversEverything) {
  auto r = MakeOK();
  ASSERT_TRUE(r);
  const auto [id, token] = r->InstallationCredentials();
  // The id must be a version 4 UUID and the token 64 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))) << id;
  EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{64}$"))) << token;

  // The file exists before any round, protected and owner-only, with one "app_opened".
  const std::string raw = ReadFile(state);
  // The state is saved by New itself: protected, the token absent from the raw bytes, and mode
  // 0600 with no group or other bits.
  EXPECT_TRUE(platform::IsProtectedData(raw));
  EXPECT_EQ(raw.find(token), std::string::npos);
  struct stat sb {};
  ASSERT_EQ(::stat(state.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  auto queued = r->Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Type, "app_opened");
  // The queued event carries the build's version, which these tests expect to be 0.1.0.
  EXPECT_EQ(queued[0].Version, "0.1.0");

  ASSERT_EQ(Msg(r->sync()), "");
  // One round sends, in order, the registration, a heartbeat and a single batch holding the queue.
  EXPECT_THAT(Ops(), ElementsAre("register", "heartbeat", "events"));
  const auto reqs = registry.Requests();
  for (const auto& q : reqs) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(*q.Header("Content-Type"), "application/json");
    EXPECT_EQ(*q.Header("X-Installation-ID"), id);
    EXPECT_EQ(*q.Header("X-Installation-Token"), token);
    // No Authorization header is sent while the session token is empty.
    EXPECT_EQ(q.Header("Authorization"), nullptr);
  }
  const std::string meta = fmt::format(
      R"("architecture":"{}","build_commit":"{}","channel":"stable",)", buildinfo::Architecture, buildinfo::Commit);
  // Bodies are compared exactly, so key order matters. Registration adds app_id and the identity
  // to the metadata; the heartbeat sends only the metadata; an event leaves out the empty
  // previous_version and error_code.
  EXPECT_EQ(reqs[0].body, fmt::format(R"({{"app_id":"vernalux",{}"installation_id":"{}","installation_token":"{}",)"
                                      R"("os_version":"6.1.0-test","platform":"{}","version":"0.1.0"}})",
                                      meta, id, token, buildinfo::Platform));
  EXPECT_EQ(reqs[1].body, fmt::format(R"({{{}"os_version":"6.1.0-test","platform":"{}","version":"0.1.0"}})", meta,
                                      buildinfo::Platform));
  EXPECT_EQ(reqs[2].body, R"({"events":[{"event_id":")" + queued[0].ID +
                              R"(","event_type":"app_opened","version":"0.1.0","occurred_at":")" +
                              queued[0].OccurredAt + R"("}]})");

  EXPECT_TRUE(r->Queued().empty());
  EXPECT_THAT(StateText(), HasSubstr(R"("events":[])"));

  // A second round within 30 minutes: no register, no heartbeat, nothing to deliver.
  ASSERT_EQ(Msg(r->sync()), "");
  // Registration happens once per reporter and the heartbeat is not due again yet, so the second
  // round sends nothing. Exactly 30 minutes later a heartbeat is due again, with no new
  // registration.
  EXPECT_EQ(registry.RequestCount(), 3u);
  now += 30min;
  ASSERT_EQ(Msg(r->sync()), "");
  EXPECT_THAT(Ops(), ElementsAre("register", "heartbeat", "events", "heartbeat"));

  // The next start keeps the identity and registers again.
  r.reset();
  auto again = MakeOK();
  EXPECT_EQ(again->InstallationCredentials(), std::make_pair(id, token));
  ASSERT_EQ(again->Queued().size(), 1u);
}

// With the server stopped, every round fails, and the queue grows by one "app_opened" per start,
// 1, 2, then 3, because each start reads the previous start's saved state.
TEST_F(ReporterTest, OfflineStartsAccumulateUpToTwoHundred) {
  registry.Stop();
  for (int i = 0; i < 3; ++i) {
    auto r = MakeOK();
    EXPECT_EQ(Msg(r->sync()), "registry unavailable");
    EXPECT_EQ(r->Queued().size(), static_cast<size_t>(i + 1));
  }
  // A full queue drops the oldest; a plain-JSON file is read and protected on saving.
  WriteState(200, now - 1h);
  auto r = MakeOK();
  auto q = r->Queued();
  ASSERT_EQ(q.size(), 200u);
  EXPECT_EQ(q.front().ID, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(q.back().Type, "app_opened");
  EXPECT_EQ(q.back().Version, "0.1.0");
  EXPECT_TRUE(platform::IsProtectedData(ReadFile(state)));
  EXPECT_EQ(r->InstallationCredentials().first, std::string(36, 'i'));
}

// One round over a stored queue (plus this start's "app_opened"), against the registry's
// answers: what is sent in which batches, what the round reports and what stays queued.
struct DeliveryCase {
  const char* name;
  size_t stored = 0;                    // events in the state file, one minute apart
  Clock::duration age{1h};              // how old the first of them is
  std::map<std::string, int> statusFor;  // the registry's answer per operation (200 otherwise)
  std::vector<int> eventStatuses;        // its answers to the event batches in turn (200 after them)
  std::string message;                   // the round's failure; "" for success
  std::vector<size_t> batches;           // sizes of the event batches sent
  size_t queued = 0;                     // events left afterwards
  std::string notSent;                   // an event id that no batch may carry
};

class ReporterDelivery : public ReporterTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(ReporterDelivery, Round) {
  const DeliveryCase& c = GetParam();
  // Stored events are written before the reporter is made, so it reads them and appends its
  // "app_opened": stored + 1 events in the queue.
  if (c.stored > 0) WriteState(c.stored, now - c.age);
  statusFor = c.statusFor;
  eventStatuses = c.eventStatuses;
  auto r = MakeOK();
  ASSERT_TRUE(r);
  EXPECT_EQ(Msg(r->sync()), c.message);
  EXPECT_EQ(BatchSizes(), c.batches);
  EXPECT_EQ(r->Queued().size(), c.queued);
  if (!c.notSent.empty()) {
    for (const auto& q : registry.Requests()) EXPECT_EQ(q.body.find(c.notSent), std::string::npos) << q.path;
  }
}

// Worked numbers: 119 stored plus "app_opened" make 120, sent as 50, 50 and 20. A 422 on the first
// batch drops those 50 and the round goes on, so the queue ends empty. With 60 stored, 61 go as 50
// accepted and 11 refused with 500, which stay queued. In the age case the second event is one
// minute younger, so 29 days minus 30 s old, and it goes with "app_opened" as one batch of 2.
INSTANTIATE_TEST_SUITE_P(
    Batches, ReporterDelivery,
    ::testing::Values(
        // 29 days and 30 s old, then 30 s younger than 29 days: the first is dropped, the
        // second goes with "app_opened".
        DeliveryCase{.name = "EventsOlderThan29DaysAreDropped", .stored = 2, .age = 24h * 29 + 30s,
                     .batches = {2}, .notSent = "00000000-0000-4000-8000-000000000000"},
        DeliveryCase{.name = "BatchesOfFifty", .stored = 119, .batches = {50, 50, 20}},
        DeliveryCase{.name = "RefusedWith422IsDroppedAndTheNextBatchSent", .stored = 119, .eventStatuses = {422},
                     .batches = {50, 50, 20}},
        DeliveryCase{.name = "OtherRefusalsEndTheRoundAndKeepTheEvents", .stored = 60, .eventStatuses = {200, 500},
                     .message = "registry HTTP 500", .batches = {50, 11}, .queued = 11},
        // Redirects are refusals too.
        DeliveryCase{.name = "RedirectedRegistrationEndsTheRound", .statusFor = {{"register", 302}},
                     .message = "registry HTTP 302", .queued = 1}),
    [](const ::testing::TestParamInfo<DeliveryCase>& i) { return std::string(i.param.name); });

// The session is read after the heartbeat, and a failure to read it ends the round before any
// batch, so "app_opened" stays queued.
TEST_F(ReporterTest, SessionFailureEndsTheRoundBeforeEvents) {
  auto r = MakeOK();
  sessionFails = true;
  EXPECT_THAT(Msg(r->sync()), HasSubstr("invalid JSON"));
  EXPECT_THAT(Ops(), ElementsAre("register", "heartbeat"));
  EXPECT_EQ(r->Queued().size(), 1u);
}

// Round one: register, heartbeat, a refused link, then events, which makes 4 requests. Round two
// sends only the link, for 5. Once linked for "tok-1", round three sends nothing, so the count
// stays at 5.
TEST_F(ReporterTest, LinkAccount) {
  auto r = MakeOK();
  session = "tok-1";
  statusFor["link-account"] = 401;
  // A refused link does not hold up the events, and is tried again next round.
  ASSERT_EQ(Msg(r->sync()), "");
  EXPECT_THAT(Ops(), ElementsAre("register", "heartbeat", "link-account", "events"));
  statusFor.clear();
  ASSERT_EQ(Msg(r->sync()), "");
  auto last = registry.LastRequest();
  EXPECT_EQ(last.path, kPrefix + "link-account");
  EXPECT_EQ(last.body, "{}");
  EXPECT_EQ(*last.Header("Authorization"), "Bearer tok-1");
  // Linked: not again for the same token.
  ASSERT_EQ(Msg(r->sync()), "");
  EXPECT_EQ(registry.RequestCount(), 5u);
}

// Signing in while running: the server saves the token and wakes the worker.
TEST_F(ReporterTest, WakeLinksTheNewSignInAtOnce) {
  // With an hour between rounds, every round after the first here is started by Wake or Record.
  ReporterOptions o = Options();
  o.syncInterval = 1h;
  auto r = Make(o);
  ASSERT_TRUE(r.has_value());
  auto& rep = **r;
  rep.Start();
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 500 && registry.RequestCount() < n; ++i) std::this_thread::sleep_for(10ms);
    return registry.RequestCount();
  };
  // The first round is register, heartbeat and events.
  ASSERT_EQ(waitFor(3), 3u);
  {
    // Changed under mu because the worker reads the token through the session callback on its own
    // thread.
    std::lock_guard l(mu);
    session = "tok-2";
  }
  rep.Wake();
  ASSERT_EQ(waitFor(4), 4u);
  EXPECT_EQ(*registry.LastRequest().Header("Authorization"), "Bearer tok-2");
  {
    std::lock_guard l(mu);
    session.clear();  // signed out: nothing is sent
  }
  rep.Wake();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(registry.RequestCount(), 4u);
  // Record wakes the worker too.
  ASSERT_EQ(Msg(rep.Record("update_downloaded", "0.1.0", "")), "");
  ASSERT_EQ(waitFor(5), 5u);
  // previous_version is Record's argument; version is the running build's.
  EXPECT_THAT(registry.LastRequest().body, HasSubstr(R"("event_type":"update_downloaded","version":"0.1.0","previous_version":"0.1.0")"));
  rep.Close();
}

// Register fails with 503 on every round, so the delay doubles from 1 until it is capped at 300
// (arms 10 and 11). At the 11th arm the handler recovers, the next round succeeds and arms the 60
// s interval; at that 12th arm, batches start failing. Record then wakes the worker, its batch
// fails, and the delay starts again at 1, then 2.
TEST_F(ReporterTest, BackOffDoublesToFiveMinutesAndResetsAfterSuccess) {
  // Milliseconds stand for seconds: 1, 2, 4 … 256, 300, 300.
  std::mutex amu;
  std::condition_variable cv;
  std::vector<int64_t> arms;
  statusFor["register"] = 503;
  ReporterOptions o = Options();
  o.firstRetry = 1ms;
  o.maxRetry = 300ms;
  o.syncInterval = 60s;  // long enough that only the wake below runs the next round
  // Runs on the worker thread; it takes amu, then mu, and the handler takes only mu, so the two
  // cannot wait on each other.
  o.onArm = [&](std::chrono::milliseconds d) {
    {
      std::lock_guard l(amu);
      arms.push_back(d.count());
      if (arms.size() == 11) {
        std::lock_guard g(mu);
        statusFor.clear();  // the service comes back
      }
      if (arms.size() == 12) {
        std::lock_guard g(mu);
        statusFor["events"] = 503;
        eventStatuses.clear();
      }
    }
    cv.notify_all();
  };
  auto r = Make(o);
  ASSERT_TRUE(r.has_value());
  (*r)->Start();
  std::unique_lock l(amu);
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return arms.size() >= 12; }));
  l.unlock();
  ASSERT_EQ(Msg((*r)->Record("update_failed", "0.0.9", "install_failed")), "");
  l.lock();
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return arms.size() >= 14; }));
  std::vector<int64_t> got(arms.begin(), arms.begin() + 14);
  l.unlock();
  (*r)->Close();
  EXPECT_THAT(got, ElementsAre(1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 60000, 1, 2));
}

TEST_F(ReporterTest, CloseCancelsARequestInFlight) {
  // Every answer is held back for 20 s, longer than the 10 s default request timeout, so a return
  // from Close within 5 s shows the request was cancelled, not timed out.
  registry.SetHandler([](const FakeRequest&) { return FakeResponse{.status = 200, .delay = 20s}; });
  auto r = MakeOK();
  r->Start();
  for (int i = 0; i < 300 && registry.RequestCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  const auto t0 = std::chrono::steady_clock::now();
  r->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Closing a reporter that never started is fine too.
  auto idle = MakeOK();
  idle->Close();
}

// The test's prediction of the event id for a result file: the first 16 bytes of the SHA-256 of
// its bytes, in hex, grouped 8-4-4-4-12. The same bytes always give the same id, which is why
// consuming one file twice leaves one event.
std::string ResultID(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  const std::string h = HexEncode(std::string_view(reinterpret_cast<const char*>(md), 16));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

TEST_F(ReporterTest, UpdateResultConsumedTwiceGivesOneEvent) {
  // With the server stopped the round fails after the file is consumed, so the result's event can
  // be inspected in the queue.
  registry.Stop();  // nothing gets delivered: the event stays queued
  auto r = MakeOK();
  // expected_version equals the running version and success is true, hence "update_succeeded"; the
  // empty error_code stays empty.
  const std::string bytes =
      R"({"error_code":"","expected_version":"0.1.0","occurred_at":"2026-12-01T10:00:00.250+02:00","previous_version":"0.0.9","success":true})";
  std::ofstream(dir / "update-result.json") << bytes;
  EXPECT_EQ(Msg(r->sync()), "registry unavailable");
  EXPECT_FALSE(std::filesystem::exists(dir / "update-result.json"));
  // The process stopped before deleting it: the same file comes back.
  std::ofstream(dir / "update-result.json") << bytes;
  EXPECT_EQ(Msg(r->sync()), "registry unavailable");
  EXPECT_FALSE(std::filesystem::exists(dir / "update-result.json"));
  auto q = r->Queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].ID, ResultID(bytes));
  EXPECT_EQ(q[1].Type, "update_succeeded");
  EXPECT_EQ(q[1].ErrorCode, "");
  EXPECT_EQ(q[1].PreviousVersion, "0.0.9");
  EXPECT_EQ(q[1].Version, "0.1.0");
  // The fraction is kept as a value, so ".250" comes back as ".25", and the +02:00 zone is kept.
  EXPECT_EQ(q[1].OccurredAt, "2026-12-01T10:00:00.25+02:00");
  // It is in the saved state as well.
  EXPECT_THAT(StateText(), HasSubstr(ResultID(bytes)));
}

// A result without "occurred_at" is dated the zero time, year 1, and the state that holds its
// event reads back at the next start.
TEST_F(ReporterTest, UpdateResultWithoutTimeIsDatedYearOne) {
  // Three events at the next start: the first "app_opened", the year-one result event, and the new
  // "app_opened".
  registry.Stop();
  auto r = MakeOK();
  std::ofstream(dir / "update-result.json") << R"({"success":false,"expected_version":"0.2.0","error_code":""})";
  EXPECT_EQ(Msg(r->sync()), "registry unavailable");
  auto q = r->Queued();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].OccurredAt, "0001-01-01T00:00:00Z");
  r.reset();
  auto again = MakeOK();
  ASSERT_EQ(again->Queued().size(), 3u);
  EXPECT_EQ(again->Queued()[1].OccurredAt, "0001-01-01T00:00:00Z");
}

// success true with an expected_version other than the running one counts as "install_failed";
// "disk_full" is not an accepted code and becomes "install_failed". Unreadable results queue
// nothing and are moved aside under a name starting "update-result.json.damaged".
TEST_F(ReporterTest, UpdateResultKinds) {
  struct Case {
    const char* body;
    const char* type;  // null: nothing queued, the file is kept aside
    const char* code;
  } cases[] = {
      {R"({"success":true,"expected_version":"0.1.0","error_code":"","previous_version":"0.0.9","occurred_at":"2026-12-01T10:00:00Z"})",
       "update_succeeded", ""},
      {R"({"success":true,"expected_version":"0.2.0","error_code":"","previous_version":"0.0.9","occurred_at":"2026-12-01T10:00:00Z"})",
       "update_failed", "install_failed"},
      {R"({"success":false,"expected_version":"0.2.0","error_code":"restart_failed","previous_version":"0.1.0","occurred_at":"2026-12-01T10:00:00Z"})",
       "update_failed", "restart_failed"},
      {R"({"success":false,"expected_version":"0.2.0","error_code":"disk_full","previous_version":"0.1.0","occurred_at":"2026-12-01T10:00:00Z"})",
       "update_failed", "install_failed"},
      {R"({"success":"yes"})", nullptr, nullptr},
      {R"({"success":false,"occurred_at":"yesterday"})", nullptr, nullptr},
      {"not json", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Removing the state gives each case a fresh identity and queue; the server stays up, so the
    // round's last request is the event batch.
    std::filesystem::remove(state);
    auto r = MakeOK();
    std::ofstream(dir / "update-result.json") << c.body;
    vx::testing::LogCapture log;
    ASSERT_EQ(Msg(r->sync()), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "update-result.json"));
    auto reqs = registry.Requests();
    const std::string& last = reqs.back().body;
    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("update-result.json.damaged")) aside.push_back(e.path());
    }
    if (c.type == nullptr) {
      EXPECT_EQ(last.find("update_"), std::string::npos) << last;
      // A damaged result is never silently lost: one line, and its bytes under a clear name.
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(ReadFile(aside[0]), c.body);
      EXPECT_EQ(log.Count("update result file " + (dir / "update-result.json").string() + " is damaged; kept as"), 1u);
      std::filesystem::remove(aside[0]);
      continue;
    }
    EXPECT_TRUE(aside.empty());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_THAT(last, HasSubstr(fmt::format(R"("event_type":"{}")", c.type)));
    if (*c.code) {
      EXPECT_THAT(last, HasSubstr(fmt::format(R"("error_code":"{}")", c.code)));
    } else {
      EXPECT_EQ(last.find("error_code"), std::string::npos) << last;
    }
  }
}

TEST_F(ReporterTest, DamagedStateFile) {
  // Sealed correctly but holding a 63-character token, one short of what is required.
  auto protectedWith63 = [&] {
    auto sealed = platform::protectData(fmt::format(
        R"({{"installation_id":"{}","installation_token":"{}","events":[]}})", std::string(36, 'i'), std::string(63, 't')));
    return *sealed;
  };
  auto goodSealed = [&] {
    auto sealed = platform::protectData(fmt::format(
        R"({{"installation_id":"{}","installation_token":"{}","events":[]}})", std::string(36, 'i'), std::string(64, 't')));
    std::string s = *sealed;
    // Flipping one bit in the middle of the sealed bytes makes the protection check fail, though
    // the text inside would be valid.
    s[s.size() / 2] = static_cast<char>(s[s.size() / 2] ^ 0x40);
    return s;
  };
  const std::string cases[] = {
      "garbage",
      "",
      fmt::format(R"({{"installation_id":"{}","installation_token":"{}"}})", std::string(36, 'i'), std::string(63, 't')),
      fmt::format(R"({{"installation_id":"{}","installation_token":"{}"}})", std::string(35, 'i'), std::string(64, 't')),
      fmt::format(R"({{"installation_id":"{}","installation_token":"{}","events":[{{"event_id":1}}]}})",
                  std::string(36, 'i'), std::string(64, 't')),
      fmt::format(R"({{"installation_id":"{}","installation_token":"{}","events":[{{"occurred_at":"x"}}]}})",
                  std::string(36, 'i'), std::string(64, 't')),
      protectedWith63(),
      goodSealed(),
  };
  // Every case, the empty file included, makes New fail with one message, leaves the file byte for
  // byte and sends nothing.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::filesystem::create_directories(dir);
    std::ofstream(state, std::ios::binary | std::ios::trunc) << text;
    auto r = Make(Options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid installation state");
    EXPECT_EQ(ReadFile(state), text);  // left untouched
  }
  EXPECT_EQ(registry.RequestCount(), 0u);
}

TEST_F(ReporterTest, RegistryMustBeHTTPSUnlessLocal) {
  struct Case {
    const char* base;
    bool ok;
  } cases[] = {
      {"https://auth.example.com", true},   {"HTTPS://auth.example.com/", true},
      {"http://localhost:8080", true},      {"http://127.0.0.1", true},
      {"http://[::1]:9000/", true},         {"http://auth.example.com", false},
      {"http://localhost.example.com", false}, {"ftp://auth.example.com", false},
      {"https://", false},                  {"auth.example.com", false},
      {"", false},                          {"http://127.0.0.2", false},
  };
  for (const auto& c : cases) {
    auto r = Reporter::New(c.base, state, nullptr, Options());
    EXPECT_EQ(r.has_value(), c.ok) << c.base;
    // Only refused cases are checked for the message; accepted ones just create the reporter.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().message(), "registry requires HTTPS") << c.base;
    }
  }
}

// "app_opened" and "update_started" cannot be recorded, and "disk_full" is refused as a code.
// Accepted: one "update_downloaded", six "update_failed" (an empty code included) and one
// "update_succeeded", plus the first "app_opened": 9 events.
TEST_F(ReporterTest, RecordChecksTypeAndCode) {
  auto r = MakeOK();
  EXPECT_EQ(Msg(r->Record("app_opened", "", "")), "unsupported event");
  EXPECT_EQ(Msg(r->Record("update_started", "", "")), "unsupported event");
  EXPECT_EQ(Msg(r->Record("update_failed", "0.1.0", "disk_full")), "unsupported error code");
  EXPECT_EQ(r->Queued().size(), 1u);
  EXPECT_EQ(Msg(r->Record("update_downloaded", "0.1.0", "restart_failed")), "");
  for (const char* code : {"network_error", "download_failed", "signature_invalid", "install_failed", "restart_failed", ""}) {
    EXPECT_EQ(Msg(r->Record("update_failed", "0.1.0", code)), "") << code;
  }
  EXPECT_EQ(Msg(r->Record("update_succeeded", "0.0.9", "")), "");
  EXPECT_EQ(r->Queued().size(), 9u);
  EXPECT_EQ(r->Queued()[1].ErrorCode, "restart_failed");
}

// Trailing fraction zeros are dropped (".500000000" becomes ".5"), "+00:00" is written "Z", and
// other offsets are kept. a and b show the offset is taken off to get utc. Refused: a date alone,
// no zone, 30 February, a space for "T", an empty fraction, hour 25, and an offset without its
// colon.
TEST(Timestamp, RoundTrip) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-12-16T11:29:24Z", "2026-12-16T11:29:24Z"},
      {"2026-12-16T11:29:24.500000000Z", "2026-12-16T11:29:24.5Z"},
      {"2026-12-16T11:29:24.123456789-05:30", "2026-12-16T11:29:24.123456789-05:30"},
      {"2026-12-16T11:29:24+00:00", "2026-12-16T11:29:24Z"},
      {"2024-02-29T00:00:00.000001Z", "2024-02-29T00:00:00.000001Z"},
      // Far from 1970: past what nanoseconds in 64 bits can count.
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1600-03-01T12:00:00.5-08:00", "1600-03-01T12:00:00.5-08:00"},
      {"9999-12-31T23:59:59.999999999+14:00", "9999-12-31T23:59:59.999999999+14:00"},
  };
  for (const auto& c : cases) {
    auto t = ParseTimestamp(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(FormatTimestamp(*t), c.out);
  }
  auto a = ParseTimestamp("2026-12-16T12:00:00+01:00"), b = ParseTimestamp("2026-12-16T11:00:00Z");
  EXPECT_EQ(a->utc, b->utc);
  for (const char* bad : {"2026-12-16", "2026-12-16T11:29:24", "2026-02-30T00:00:00Z", "2026-12-16 11:29:24Z",
                          "2026-12-16T11:29:24.Z", "2026-12-16T25:00:00Z", "2026-12-16T11:29:24+0100"}) {
    EXPECT_FALSE(ParseTimestamp(bad).has_value()) << bad;
  }
}

// 100 draws must all match the version 4 form and all differ.
TEST(UUID, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = uuid();
    ASSERT_TRUE(u.has_value());
    EXPECT_TRUE(std::regex_match(*u, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Compared with the kernel's own release string; when that file cannot be read, nothing is
// checked.
TEST(OSVersion, KernelRelease) {
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string release;
  std::getline(in, release);
  if (!release.empty()) {
    EXPECT_EQ(OSVersion(), release);
  }
}

}  // namespace
}  // namespace vx::appregistry
