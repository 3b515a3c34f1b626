/*
 * Exercises the update manager against fake HTTP servers for the feed and the artifact host, plus
 * a fake publisher checker and a fake process starter that the fixture supplies. ManagerTest cases
 * drive check() and the worker thread through disabled, checking, current, downloading, ready and
 * failed, and verify what reaches the feed, what lands in the updates folder and which events are
 * recorded. PrepareTest cases start from a ready update and drive PrepareInstaller through the
 * feed re-check, the ticket, the per-user folder rule, the publisher checks and the updater copy;
 * each refusal must return to ready with no helper folder left. RawServer serves hand-written HTTP
 * for the size-cap cases, and the last test calls StartDetached directly.
 */
#include "appupdate/manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "net/http_client.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/update_keys.h"
#include "appupdate/manager_test_fixture.h"

namespace vx::appupdate {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::GoodManifest;
using testing::Sha256Hex;
using testing::TestKey;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::JsonResponse;

// A server that writes raw HTTP: announced lengths it never sends, chunked bodies without a
// length. One thread per connection; the handler writes to the socket until told to stop.
class RawServer {
 public:
  using Handler = std::function<void(int fd, std::atomic<uint64_t>& sent)>;
  // Listens on loopback with port 0 left in the zeroed address, so the kernel picks a free port
  // and several servers can run at once.
  explicit RawServer(Handler h) : handler_(std::move(h)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 8);
    // getsockname writes back the address the kernel actually bound, and its port is converted
    // from network byte order for Port().
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A single thread accepts and serves connections one after another: it reads each request up
    // to the end of its headers, hands the socket to the handler, then closes it.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        // accept4 fails once the destructor shuts the listening socket down, and that failure is
        // what ends the loop.
        if (c < 0) return;
        std::string req;
        char buf[4096];
        // Only the blank line that ends the headers is awaited; the request itself is never
        // parsed, so the handler answers every request the same way.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          // On a closed or failed connection reading stops, but the handler still runs; its Send
          // calls then fail and it returns early.
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        // The one counter is shared across connections, so Sent() totals every byte any handler
        // counted over the server's life.
        handler_(c, sent_);
        ::close(c);
      }
    });
  }
  // shutdown wakes the thread blocked in accept4 so that join can return; the listening descriptor
  // is closed only after the thread is gone.
  ~RawServer() {
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  int Port() const { return port_; }
  // Read by the test thread while the server thread may still be adding to it, which is why the
  // counter is atomic.
  uint64_t Sent() const { return sent_.load(); }

  // Writes everything or fails (the peer went away).
  static bool Send(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  Handler handler_;
  int lfd_ = -1;
  int port_ = 0;
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};


// Three cases: no update key, no publisher identity, and the build's own values. Each manager's
// worker gets 50 ms and must still be disabled, and the feed must see no request over all three
// cases.
TEST_F(ManagerTest, DisabledWithoutBothTrustValuesSendsNothing) {
  for (int which = 0; which < 3; ++which) {
    ManagerOptions o = Options();
    if (which == 0) o.publicKey.clear();
    if (which == 1) o.publisherIdentity.clear();
    if (which == 2) {
      // When this build carries both values, trusting the build would enable updates, so that case
      // is skipped.
      if (!buildinfo::UpdatePublicKey.empty() && !BuildPublisherIdentity().empty()) continue;
      o.trustFromBuild = true;  // this build was given neither or only one
    }
    Make(o).Start();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(State(), "disabled");
    // latest_version and release_notes are absent because both are empty while disabled.
    EXPECT_EQ(EncodeJSON(manager->Status().ToJSON()), R"({"state":"disabled","current_version":"0.1.0","required":false})");
    manager->Close();
  }
  EXPECT_EQ(feed.RequestCount(), 0u);
}

// A build the system's package manager installs is updated by the package manager: whatever
// its trust values and whatever the feed offers, it stays "disabled", never asks the feed and
// never marks an update required (the same feed makes a self-updating build "ready" and
// "required").
TEST_F(ManagerTest, PackageManagedBuildNeverUpdatesItself) {
  // A minimum of 0.1.1 sits above the running 0.1.0, which is what makes the same offer required
  // for a self-updating build.
  Manifest needed = GoodManifest();
  needed.MinimumVersion = "0.1.1";  // running 0.1.0 is below it
  Offer(Signed(needed));
  struct Case {
    const char* name;
    bool packageManaged;
    const char* state;
    bool required;
    size_t feedRequests;
  };
  // The per-user case expects one feed request and a ready, required update; the package-managed
  // case expects no request and no requirement.
  for (const Case& c : {Case{"per-user install", false, "ready", true, 1},
                        Case{"package-managed", true, "disabled", false, 0}}) {
    SCOPED_TRACE(c.name);
    ManagerOptions o = Options();
    o.packageManaged = c.packageManaged;
    Manager& m = Make(o);
    const size_t before = feed.RequestCount();
    EXPECT_EQ(Msg(m.check()), "");
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(m.Status().Required, c.required);
    // Counted as a difference because the feed server lives on across cases while each case builds
    // a new manager.
    EXPECT_EQ(feed.RequestCount() - before, c.feedRequests);
    if (c.packageManaged) {
      // Nothing was kept, so preparing is refused with the same message as when no update was ever
      // found.
      EXPECT_EQ(Msg(m.PrepareInstaller()), "no update is ready");
      EXPECT_EQ(EncodeJSON(m.Status().ToJSON()), R"({"state":"disabled","current_version":"0.1.0","required":false})");
    }
    manager.reset();
  }
  // Only the per-user case downloaded and recorded an event; the package-managed case added
  // nothing.
  EXPECT_THAT(Events(), ElementsAre(Recorded{"update_downloaded", "0.1.0", ""}));
}

// A manager with both trust values starts in checking, and one check against a feed offering
// nothing makes it current. The request is a GET to the installations update path that carries the
// fixture's installation id and token as headers.
TEST_F(ManagerTest, NoUpdateIsCurrent) {
  Manager& m = Make();
  EXPECT_EQ(State(), "checking");
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(EncodeJSON(m.Status().ToJSON()), R"({"state":"current","current_version":"0.1.0","required":false})");
  auto r = feed.LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/v1/apps/installations/update");
  ASSERT_NE(r.Header("X-Installation-ID"), nullptr);
  EXPECT_EQ(*r.Header("X-Installation-ID"), "inst-id");
  ASSERT_NE(r.Header("X-Installation-Token"), nullptr);
  EXPECT_EQ(*r.Header("X-Installation-Token"), "inst-token");
}

// A server error and a redirect both count as rejected and leave the state unchanged, and a
// manifest signed by a different key is refused as untrusted.
TEST_F(ManagerTest, FeedFailuresLeaveTheStateAsItWas) {
  Manager& m = Make();
  feedStatus = 503;
  EXPECT_EQ(Msg(m.check()), "update feed rejected");
  EXPECT_EQ(State(), "checking");
  feedStatus = 302;
  EXPECT_EQ(Msg(m.check()), "update feed rejected");

  feedStatus = 200;
  TestKey other;
  Manifest foreign = GoodManifest();
  // URL and hash are copied from the trusted manifest, so the signing key is the only difference.
  foreign.URL = manifest.URL;
  foreign.SHA256 = manifest.SHA256;
  other.SignManifest(foreign);
  Offer(foreign);
  EXPECT_EQ(Msg(m.check()), "untrusted update signature");
  EXPECT_EQ(State(), "checking");

  Offer(std::nullopt);
  ASSERT_EQ(Msg(m.check()), "");
  // Once current, a reply whose update field is neither null nor a manifest fails the check, yet
  // the state stays current because a failed check keeps the last result.
  feed.SetHandler([](const FakeRequest&) { return JsonResponse(200, R"({"update":"soon"})"); });
  EXPECT_NE(Msg(m.check()), "");
  feed.SetHandler([](const FakeRequest&) {  // a reply cut at 65536 bytes does not decode
    return JsonResponse(200, R"({"update":null,"pad":")" + std::string(70000, 'p') + "\"}");
  });
  EXPECT_NE(Msg(m.check()), "");
  EXPECT_EQ(State(), "current");

  // With the feed server stopped the connection itself fails, which is reported as unavailable
  // rather than rejected.
  feed.Stop();
  EXPECT_EQ(Msg(m.check()), "update feed unavailable");
  EXPECT_EQ(State(), "current");
}

// A 20 ms first delay and a 40 ms retry give roughly ten attempts in 400 ms against a failing
// feed; at least four are required, which leaves room for slow machines. After a success the
// hour-long interval allows only the first check within 300 ms.
TEST_F(ManagerTest, WorkerRetriesAfterAFailureSoonerThanAfterSuccess) {
  ManagerOptions o = Options();
  o.firstCheckDelay = 20ms;
  o.retryInterval = 40ms;
  o.checkInterval = 1h;
  feedStatus = 503;
  Make(o).Start();
  std::this_thread::sleep_for(400ms);
  manager->Close();
  EXPECT_GE(feed.RequestCount(), 4u);
  EXPECT_EQ(State(), "checking");

  // The count before the second manager starts, so only its own requests are measured.
  const size_t before = feed.RequestCount();
  feedStatus = 200;
  Make(o).Start();
  std::this_thread::sleep_for(300ms);
  manager->Close();
  EXPECT_EQ(feed.RequestCount() - before, 1u);
  EXPECT_EQ(State(), "current");
}

// A minimum of 0.1.1 makes the update required. After one check the installer is stored under its
// hash plus .exe, the updates folder is owner-only (0700), and a single update_downloaded event
// carries the running version.
TEST_F(ManagerTest, DownloadsVerifiesAndKeepsTheReadyUpdate) {
  Manifest m2 = manifest;
  m2.MinimumVersion = "0.1.1";  // running 0.1.0 is below it
  key.SignManifest(m2);
  Offer(m2);
  Manager& m = Make();
  ASSERT_EQ(Msg(m.check()), "");
  auto st = m.Status();
  EXPECT_EQ(st.State, "ready");
  EXPECT_EQ(st.LatestVersion, "0.2.0");
  EXPECT_EQ(st.Notes, "Faster start-up.");
  EXPECT_TRUE(st.Required);
  EXPECT_EQ(EncodeJSON(st.ToJSON()),
            R"({"state":"ready","current_version":"0.1.0","latest_version":"0.2.0","release_notes":"Faster start-up.","required":true})");
  EXPECT_THAT(Files(updates), ElementsAre(m2.SHA256 + ".exe"));
  EXPECT_THAT(Events(), ElementsAre(Recorded{"update_downloaded", "0.1.0", ""}));
  struct stat sb {};
  ASSERT_EQ(::stat(updates.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // Offered again while ready: no second download, no second event.
  ASSERT_EQ(Msg(m.check()), "");
  // Still a single artifact request: an update that is already ready is not downloaded again.
  EXPECT_EQ(artifacts.RequestCount(), 1u);
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(State(), "ready");

  // The feed withdraws it: current, and the kept manifest is gone.
  Offer(std::nullopt);
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(State(), "current");
  EXPECT_EQ(Msg(m.PrepareInstaller()), "no update is ready");
}

// A minimum equal to the running version does not make the update required; only a minimum above
// it does.
TEST_F(ManagerTest, NotRequiredWithoutAMinimumAboveTheRunningVersion) {
  Manifest m2 = manifest;
  m2.MinimumVersion = "0.1.0";
  key.SignManifest(m2);
  Offer(m2);
  Manager& m = Make();
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_FALSE(m.Status().Required);
}

// A file already named by the expected hash is used as it is: no artifact request is made, yet the
// downloaded event is still recorded.
TEST_F(ManagerTest, InstallerAlreadyPresentIsNotDownloadedAgain) {
  std::filesystem::create_directories(updates);
  std::ofstream(updates / (manifest.SHA256 + ".exe"), std::ios::binary) << installer;
  Offer(manifest);
  Manager& m = Make();
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(State(), "ready");
  EXPECT_EQ(artifacts.RequestCount(), 0u);
  EXPECT_THAT(Events(), ElementsAre(Recorded{"update_downloaded", "0.1.0", ""}));
}

// A tampered body fails the hash, a 404 and a 302 are both rejected because the redirect is not
// followed, and a dropped connection is unavailable. Each case must end in failed with the latest
// version still shown, one update_failed event with download_failed, and an empty updates folder.
TEST_F(ManagerTest, FailedDownloadsAreReportedAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* want;
  } cases[] = {
      {"hash mismatch", [this] { std::lock_guard l(mu); installer += "tampered"; }, "update hash mismatch"},
      {"not found", [this] { artifacts.SetHandler([](const FakeRequest&) { return FakeResponse{.status = 404}; }); },
       "download rejected"},
      {"redirect", [this] {
         artifacts.SetHandler([](const FakeRequest&) {
           return FakeResponse{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/x"}}};
         });
       }, "download rejected"},
      {"dropped", [this] { artifacts.SetHandler([](const FakeRequest&) { return FakeResponse{.dropConnection = true}; }); },
       "download unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown and SetUp are called by hand so that each case gets fresh servers and folders; the
    // recorded events are then cleared.
    TearDown();
    SetUp();
    events.clear();
    c.arrange();
    Offer(manifest);
    Manager& m = Make();
    EXPECT_EQ(Msg(m.check()), c.want);
    EXPECT_EQ(State(), "failed");
    EXPECT_EQ(m.Status().LatestVersion, "0.2.0");
    EXPECT_THAT(Events(), ElementsAre(Recorded{"update_failed", "0.1.0", "download_failed"}));
    EXPECT_THAT(Files(updates), ElementsAre());
  }
}

// A failed download is tried again by the next check, and once the artifact host serves the
// installer the state recovers to ready.
TEST_F(ManagerTest, FailedIsRetriedAndRecovers) {
  artifacts.SetHandler([](const FakeRequest&) { return FakeResponse{.status = 500}; });
  Offer(manifest);
  Manager& m = Make();
  EXPECT_EQ(Msg(m.check()), "download rejected");
  EXPECT_EQ(State(), "failed");
  artifacts.SetHandler([this](const FakeRequest&) { return FakeResponse{.status = 200, .body = installer}; });
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(State(), "ready");
}

// A refused connection to the artifact host counts as unavailable, not rejected, and still moves
// the state to failed.
TEST_F(ManagerTest, UnreachableArtifactServer) {
  artifacts.Stop();
  Offer(manifest);
  EXPECT_EQ(Msg(Make().check()), "download unavailable");
  EXPECT_EQ(State(), "failed");
}

// The server announces 600,000,000 bytes, over the default cap, and then keeps writing 64 KiB
// chunks; the client must refuse on the header alone.
TEST_F(ManagerTest, AnnouncedLengthOverTheCapIsRefusedBeforeTheBody) {
  RawServer raw([](int fd, std::atomic<uint64_t>& sent) {
    if (!RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 600000000\r\n\r\n")) return;
    const std::string chunk(1 << 16, 'x');
    for (uint64_t n = 0; n < 600000000ULL; n += chunk.size()) {
      if (!RawServer::Send(fd, chunk)) return;
      sent += chunk.size();
    }
  });
  Offer(manifest);
  ManagerOptions o = Options();
  // artifactSource redirects only where the bytes come from; the signed manifest and its URL stay
  // as the feed offered them.
  o.artifactSource = [&](const std::string&) { return "http://127.0.0.1:" + std::to_string(raw.Port()) + "/setup.exe"; };
  Manager& m = Make(o);
  EXPECT_EQ(Msg(m.check()), "download rejected");
  // Sent counts only chunks whose send succeeded, so staying under 64 MiB shows that the client
  // hung up long before the 600 MB body ended.
  EXPECT_LT(raw.Sent(), 64u << 20);  // only what the socket buffers took before the client hung up
  EXPECT_THAT(Files(updates), ElementsAre());
}

// No length is announced: 200 chunks of 16 KiB (hex 4000) add up to about 3.2 MB against a 1 MiB
// cap, so the client must stop partway through the body, and that is reported as incomplete rather
// than rejected.
TEST_F(ManagerTest, UnannouncedBodyOverTheCapIsIncompleteAndLeavesNoFile) {
  RawServer raw([](int fd, std::atomic<uint64_t>& sent) {
    if (!RawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk(1 << 14, 'x');
    for (int i = 0; i < 200; ++i) {  // 3.2 MB against a 1 MiB cap
      if (!RawServer::Send(fd, "4000\r\n" + chunk + "\r\n")) return;
      sent += chunk.size();
    }
    RawServer::Send(fd, "0\r\n\r\n");
  });
  Offer(manifest);
  ManagerOptions o = Options();
  o.maxArtifactBytes = 1 << 20;
  o.artifactSource = [&](const std::string&) { return "http://127.0.0.1:" + std::to_string(raw.Port()) + "/setup.exe"; };
  Manager& m = Make(o);
  EXPECT_EQ(Msg(m.check()), "download incomplete");
  EXPECT_EQ(State(), "failed");
  EXPECT_THAT(Files(updates), ElementsAre());
}

// The artifact host holds its reply for 10 s. Close must cancel the request in flight and return
// in well under 5 s, turning downloading into failed with one failure event and no partial file.
TEST_F(ManagerTest, CloseDuringADownloadReportsItAsFailed) {
  artifacts.SetHandler([this](const FakeRequest&) { return FakeResponse{.status = 200, .body = installer, .delay = 10s}; });
  Offer(manifest);
  Make().Start();
  // Polls for up to 2 s until the worker's first artifact request arrives, by which time the state
  // is downloading.
  for (int i = 0; i < 200 && artifacts.RequestCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(State(), "downloading");
  const auto t0 = std::chrono::steady_clock::now();
  manager->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(State(), "failed");
  EXPECT_THAT(Events(), ElementsAre(Recorded{"update_failed", "0.1.0", "download_failed"}));
  EXPECT_THAT(Files(updates), ElementsAre());
}


// From a ready update, preparing writes an owner-only (0600) ticket with the signed manifest, the
// installer path, the running executable, this process's id and its version. It then starts a copy
// of the updater from a fresh helper- folder under the updates folder, passing --ticket and the
// ticket path.
TEST_F(PrepareTest, WritesTheTicketAndStartsAVerifiedCopyOfTheUpdater) {
  Manager& m = Ready();
  ASSERT_EQ(Msg(m.PrepareInstaller()), "");
  EXPECT_EQ(State(), "installing");

  const auto ticketPath = updates / "pending-update.json";
  struct stat sb {};
  ASSERT_EQ(::stat(ticketPath.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::ifstream in(ticketPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto ticket = DecodeTicket(text);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(ticket->Manifest.Payload(), manifest.Payload());
  EXPECT_EQ(ticket->Manifest.Signature, manifest.Signature);
  EXPECT_EQ(ticket->Artifact, (updates / (manifest.SHA256 + ".exe")).string());
  EXPECT_EQ(ticket->Executable, exe.string());
  EXPECT_EQ(ticket->ParentPID, ::getpid());
  EXPECT_EQ(ticket->CurrentVersion, "0.1.0");

  ASSERT_EQ(started.size(), 1u);
  const auto& [program, args] = started[0];
  EXPECT_EQ(program.filename(), "vernalux-updater");
  EXPECT_EQ(program.parent_path().parent_path(), updates);
  EXPECT_TRUE(program.parent_path().filename().string().starts_with("helper-"));
  EXPECT_THAT(args, ElementsAre("--ticket", ticketPath.string()));
  std::ifstream copy(program);
  std::string copied((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, "updater program");
  // The publisher checker sees the installer first, then the installed updater, then the copy that
  // is actually started.
  EXPECT_THAT(publisher->checked, ElementsAre(updates / (manifest.SHA256 + ".exe"), install / "vernalux-updater", program));

  // While installing, checks do nothing.
  const size_t asked = feed.RequestCount();
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(feed.RequestCount(), asked);
  EXPECT_EQ(Msg(m.PrepareInstaller()), "no update is ready");
}

// A link planted at the ticket's name is replaced by the ticket, never written through.
TEST_F(PrepareTest, TicketReplacesALinkAtItsName) {
  // The victim lies outside the updates folder, so a ticket written through the link would
  // overwrite it.
  Manager& m = Ready();
  const auto victim = root / "victim.txt";
  std::ofstream(victim) << "keep me";
  const auto ticketPath = updates / "pending-update.json";
  std::filesystem::create_symlink(victim, ticketPath);

  ASSERT_EQ(Msg(m.PrepareInstaller()), "");
  std::ifstream v(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>()), "keep me");
  struct stat sb {};
  // lstat rather than stat, so a link still in place would show up as a link instead of as its
  // target.
  ASSERT_EQ(::lstat(ticketPath.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::ifstream in(ticketPath);
  auto ticket = DecodeTicket(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(ticket->Executable, exe.string());
  // No temporary file is left beside it.
  for (const auto& f : Files(updates)) EXPECT_FALSE(f.starts_with(".")) << f;
}

// Preparing asks the feed again. A withdrawal, a different hash, a changed signed field or a feed
// error each refuse with the same message and keep the state ready, while a change to the notes
// alone, which is not re-signed, still starts the updater.
TEST_F(PrepareTest, ReleaseChangedOnTheFeed) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* want;
  } cases[] = {
      {"withdrawn", [this] { Offer(std::nullopt); }, "update is no longer available"},
      {"replaced", [this] {
         Manifest m2 = manifest;
         m2.SHA256 = Sha256Hex("another installer");
         key.SignManifest(m2);
         Offer(m2);
       }, "update is no longer available"},
      {"signed field changed", [this] {
         Manifest m2 = manifest;
         m2.MinimumVersion = "0.1.0";
         key.SignManifest(m2);
         Offer(m2);
       }, "update is no longer available"},
      {"feed down", [this] { std::lock_guard l(mu); feedStatus = 503; }, "update is no longer available"},
      {"notes only", [this] {
         Manifest m2 = manifest;
         m2.Notes = "Now with more notes.";
         Offer(m2);
       }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    started.clear();
    // Put back to 200 because the feed-down case sets it to 503.
    feedStatus = 200;
    Manager& m = Ready();
    c.change();
    EXPECT_EQ(Msg(m.PrepareInstaller()), c.want);
    // An empty want means success: the state moves to installing and exactly one start is
    // recorded.
    EXPECT_EQ(State(), *c.want ? "ready" : "installing");
    EXPECT_EQ(started.size(), *c.want ? 0u : 1u);
  }
}

// The installer is hashed again when preparing, so a file swapped after the download is refused
// and the state stays ready.
TEST_F(PrepareTest, InstallerChangedOnDisk) {
  Manager& m = Ready();
  std::ofstream(updates / (manifest.SHA256 + ".exe"), std::ios::binary) << "swapped";
  EXPECT_EQ(Msg(m.PrepareInstaller()), "update hash mismatch");
  EXPECT_EQ(State(), "ready");
}

// Preparing is refused both before any check and while the worker is still downloading, with the
// artifact reply held for 10 s.
TEST_F(PrepareTest, NotReady) {
  Manager& m = Make();
  EXPECT_EQ(Msg(m.PrepareInstaller()), "no update is ready");
  artifacts.SetHandler([this](const FakeRequest&) { return FakeResponse{.status = 200, .body = installer, .delay = 10s}; });
  m.Start();
  for (int i = 0; i < 200 && State() != "downloading"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(State(), "downloading");
  EXPECT_EQ(Msg(m.PrepareInstaller()), "no update is ready");
  m.Close();
}

// Another folder, another file name inside the install folder, or a relative path are each refused
// before anything is started.
TEST_F(PrepareTest, ExecutableOutsideThePerUserInstallFolder) {
  for (auto where : {root / "elsewhere" / "vernalux", install / "other-name", std::filesystem::path("vernalux")}) {
    SCOPED_TRACE(where);
    exe = where;
    Manager& m = Ready();
    EXPECT_EQ(Msg(m.PrepareInstaller()), "install the official per-user package before updating");
    EXPECT_EQ(State(), "ready");
    EXPECT_TRUE(started.empty());
  }
  // Letter case does not matter.
  auto upper = install.parent_path() / "VERNALUX" / "Vernalux";
  exe = upper;
  Manager& m = Ready();
  // The case-varied folder needs an updater of its own because the updater is taken from beside
  // the executable.
  std::filesystem::create_directories(upper.parent_path());
  std::ofstream(upper.parent_path() / "vernalux-updater") << "updater program";
  EXPECT_EQ(Msg(m.PrepareInstaller()), "");
}

// A fake publisher that rejects either the downloaded installer or the installed updater makes
// preparing fail with the publisher error; the state stays ready, nothing starts and no helper
// folder is left.
TEST_F(PrepareTest, SignatureChecks) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"installer", [this] { publisher->reject = manifest.SHA256 + ".exe"; }},
      {"updater", [this] { publisher->rejectPath = install / "vernalux-updater"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // A new fake for each case, so a rejection set in one case does not carry over into the next.
    publisher = std::make_shared<FakePublisher>();
    c.arrange();
    Manager& m = Ready();
    EXPECT_EQ(Msg(m.PrepareInstaller()), "Windows publisher signature is invalid");
    EXPECT_EQ(State(), "ready");
    EXPECT_TRUE(started.empty());
    for (const auto& f : Files(updates)) EXPECT_FALSE(f.starts_with("helper-")) << f;
  }
}

// Accepts every file except one inside a helper- folder, so only the check of the updater's copy
// fails.
class RejectCopies final : public PublisherChecker {
 public:
  vx::Status Check(const std::filesystem::path& file) override {
    if (file.parent_path().filename().string().starts_with("helper-")) return Fail("Windows publisher signature is invalid");
    return {};
  }
};

// The copy is checked after it has been made, and refusing it must still remove its helper folder.
TEST_F(PrepareTest, RefusedCopyRemovesTheHelperFolder) {
  ManagerOptions o = Options();
  o.publisher = std::make_shared<RejectCopies>();
  Manager& m = Make(o);
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(Msg(m.PrepareInstaller()), "Windows publisher signature is invalid");
  EXPECT_EQ(State(), "ready");
  EXPECT_TRUE(started.empty());
  for (const auto& f : Files(updates)) EXPECT_FALSE(f.starts_with("helper-")) << f;
}

// Even when the copy passes and only the start fails, the helper folder is removed and the state
// returns to ready.
TEST_F(PrepareTest, StartFailureRemovesTheHelperFolder) {
  ManagerOptions o = Options();
  o.startProcess = [](const std::filesystem::path&, const std::vector<std::string>&) -> vx::Status {
    return Fail("start failed");
  };
  Manager& m = Make(o);
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(Msg(m.PrepareInstaller()), "start failed");
  EXPECT_EQ(State(), "ready");
  for (const auto& f : Files(updates)) EXPECT_FALSE(f.starts_with("helper-")) << f;
}

// The platform checker built with an empty identity refuses every install as not configured, even
// though the check found a ready update.
TEST_F(PrepareTest, NoPublisherKeyRefusesEveryInstall) {
  ManagerOptions o = Options();
  o.publisher = NewPublisherChecker("");  // the platform's own check, without a key
  Manager& m = Make(o);
  ASSERT_EQ(Msg(m.check()), "");
  EXPECT_EQ(Msg(m.PrepareInstaller()), "Windows publisher is not configured");
  EXPECT_EQ(State(), "ready");
}

// The platform's own publisher check, with a publisher key: the installer and the updater must
// both carry a signature trailer by that key.
TEST_F(PrepareTest, PublisherKeyChecksTheInstallerAndTheUpdater) {
  TestKey stranger;
  // Appends k's signature over the publisher message for the raw SHA-256 of the content (the hex
  // digest decoded to bytes first), followed by the trailer magic.
  auto withTrailer = [](const TestKey& k, std::string content) {
    std::string sig = k.Sign(PublisherMessage(*HexDecode(Sha256Hex(content))));
    return content + sig + std::string(kPublisherTrailerMagic);
  };
  struct Case {
    const char* name;
    const TestKey* installerKey;  // nullptr: unsigned
    const TestKey* updaterKey;
    bool tamperInstaller;         // a byte of the signed installer changed (and the manifest made for it)
    const char* want;
  } cases[] = {
      {"both signed", &publisherKey, &publisherKey, false, ""},
      {"installer unsigned", nullptr, &publisherKey, false, "Windows publisher signature is invalid"},
      {"installer signed by another key", &stranger, &publisherKey, false, "Windows publisher signature is invalid"},
      {"installer tampered after signing", &publisherKey, &publisherKey, true, "Windows publisher signature is invalid"},
      {"updater unsigned", &publisherKey, nullptr, false, "Windows publisher signature is invalid"},
      {"updater signed by another key", &publisherKey, &stranger, false, "Windows publisher signature is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    started.clear();
    {
      std::lock_guard l(mu);
      // The literal is split after \x7f because a hex escape would otherwise swallow the following
      // E, which is itself a hex digit.
      const std::string plain = "\x7f" "ELF installer " + std::string(50000, 'i');
      installer = c.installerKey ? withTrailer(*c.installerKey, plain) : plain;
      // Flipping one bit changes the bytes the trailer signed. The manifest is signed afterwards
      // over the tampered bytes, so only the publisher check can catch the change.
      if (c.tamperInstaller) installer[10] = static_cast<char>(installer[10] ^ 0x01);
    }
    manifest = Signed(GoodManifest());
    Offer(manifest);
    const std::string updater = "\x7f" "ELF updater program";
    std::ofstream(install / "vernalux-updater", std::ios::binary | std::ios::trunc)
        << (c.updaterKey ? withTrailer(*c.updaterKey, updater) : updater);
    ManagerOptions o = Options();
    o.publisher = nullptr;  // NewPublisherChecker(publisherIdentity)
    Manager& m = Make(o);
    ASSERT_EQ(Msg(m.check()), "");
    ASSERT_EQ(State(), "ready");
    EXPECT_EQ(Msg(m.PrepareInstaller()), c.want);
    EXPECT_EQ(State(), *c.want ? "ready" : "installing");
    EXPECT_EQ(started.size(), *c.want ? 0u : 1u);
    // Helper folders are checked only on failure, since a successful start leaves its copy in
    // place.
    if (*c.want) {
      for (const auto& f : Files(updates)) EXPECT_FALSE(f.starts_with("helper-")) << f;
    }
  }
}

// The child is /bin/sh with 'sh' as $0: it exits with 3 if the descriptor number given as $2 is
// open in its own /proc entry, and otherwise with $1. An exit of 7 therefore shows that the
// arguments arrived and the descriptor did not.
TEST(StartDetached, StartsTheProgramWithItsArgumentsAndNoDescriptorOfOurs) {
  // A descriptor opened without close-on-exec (as libraries do with their sockets) must not
  // reach the updater: it would outlive this process in it.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD takes the lowest free number at or above 40 and does not set close-on-exec, giving an
  // inheritable descriptor well clear of the standard ones.
  const int leaky = ::fcntl(opened, F_DUPFD, 40);
  ::close(opened);
  ASSERT_GE(leaky, 40);
  auto pid = StartDetached("/bin/sh", {"-c", "[ -e /proc/$$/fd/$2 ] && exit 3; exit $1", "sh", "7", std::to_string(leaky)});
  ::close(leaky);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  int status = 0;
  // The program is still a direct child of this process, so it can be reaped here and its exit
  // status read.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // A missing program must fail in the call itself, not in a child that exits later.
  EXPECT_FALSE(StartDetached("/nonexistent/updater", {}).has_value());
}

}  // namespace
}  // namespace vx::appupdate
