/*
 * Tests the update and version routes of the control server against two fake HTTP servers. One
 * plays the auth service and answers the update check with the fixture's current offer; the other
 * serves the installer bytes. The fixture points the per-user data folders at a temporary
 * directory and signs a manifest whose hash matches the installer. Ready then gives the server a
 * reporter and an update manager through the test seam and waits until the manager reports
 * "ready". Raw drives the install route in process with a chosen remote address and headers, so
 * each access check can be tested on its own.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appregistry/reporter.h"
#include "appupdate/manager.h"
#include "buildinfo/buildinfo.h"
#include "common/log.h"
#include "pipeline/pipeline.h"
#include "server/auth_token.h"
#include "server/server.h"
#include "server/test_harness.h"
#include "tests/support/fake_audio.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/update_keys.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::JsonResponse;
using Internals = testing::ServerInternals;

const std::string kWebView = "wails.localhost";
constexpr const char* kAccessToken = "update-test-access";

// Accepts every file, so the manager's publisher check never stops a test install.
struct AcceptAll final : appupdate::PublisherChecker {
  vx::Status Check(const std::filesystem::path&) override { return {}; }
};

class UpdateRoutesTest : public ::testing::Test {
 protected:
  // The environment is set before any server or reporter reads it: the data folders land under
  // tmp, and the XDG variables and the reporting switch are cleared, so the host's own settings
  // cannot leak into a test.
  UpdateRoutesTest() {
    env.Set("LOCALAPPDATA", (tmp.path() / "local").string())
        .Set("APPDATA", (tmp.path() / "roaming").string())
        .Set("XDG_DATA_HOME", std::nullopt)
        .Set("XDG_CONFIG_HOME", std::nullopt)
        .Set("VERNALUX_REPORTING_DISABLED", std::nullopt);
    installer = "installer bytes";
    // Runs on the fake server's threads while tests change offer, hence the lock. Only the
    // update-check path answers with the offer; every other path, such as register or
    // link-account, gets an empty JSON object.
    service.SetHandler([this](const FakeRequest& r) -> FakeResponse {
      if (r.path != "/api/v1/apps/installations/update") return JsonResponse(200, "{}");
      std::lock_guard l(mu);
      // An absent offer is reported as {"update":null}; FailedPreparationLetsSessionsStartAgain
      // withdraws the offer this way after the download.
      if (!offer) return JsonResponse(200, R"({"update":null})");
      return JsonResponse(200, R"({"update":)" + EncodeJSON(offer->ToJSON()) + "}");
    });
    artifacts.SetHandler([this](const FakeRequest&) { return FakeResponse{.status = 200, .body = installer}; });
    // The manifest points at the artifact server and carries the installer's SHA-256 before it is
    // signed. A test that edits the manifest afterwards must sign it again, as
    // RequiredUpdateIsExposedForTheSessionStart does.
    manifest = vx::testing::GoodManifest();
    manifest.URL = "https://127.0.0.1:" + std::to_string(artifacts.Port()) + "/setup.exe";
    manifest.SHA256 = vx::testing::Sha256Hex(installer);
    key.SignManifest(manifest);
  }

  // Each call builds a fresh server whose auth service is the fake service and whose access token
  // is kAccessToken; the web view host is set so the web-view origin case can be tested.
  std::unique_ptr<testing::TestServer> Serve() {
    config::Config cfg;
    cfg.AuthServiceURL = service.URL();
    cfg.AccessToken = kAccessToken;
    Options opts;
    opts.webViewHost = kWebView;
    return std::make_unique<testing::TestServer>(cfg, opts);
  }

  // A reporter and an update manager holding a downloaded, verified update.
  void Ready(Server& s) {
    {
      std::lock_guard l(mu);
      offer = manifest;
    }
    // The install folder and a file in it are created on disk because executablePath and
    // installFolder below point the manager there.
    const auto install = tmp.path() / "local" / "Programs" / "Vernalux";
    std::filesystem::create_directories(install);
    std::ofstream(install / "vernalux-updater") << "updater";
    auto rep = appregistry::Reporter::New(service.URL(), tmp.path() / "local" / "Vernalux" / "installation.json",
                                          [] { return loadAuthToken(); });
    ASSERT_TRUE(rep.has_value()) << rep.error().message();
    appupdate::ManagerOptions o;
    // With trustFromBuild off, the manager takes the test key's public half as both signing key
    // and publisher identity, so the manifest signed in the constructor is the one it trusts.
    o.trustFromBuild = false;
    o.publicKey = key.PublicBase64();
    o.publisherIdentity = key.PublicBase64();
    o.publisher = std::make_shared<AcceptAll>();
    o.executablePath = [install]() -> Result<std::filesystem::path> { return install / "vernalux"; };
    o.installFolder = [install]() -> Result<std::filesystem::path> { return install; };
    // Launches nothing and only counts calls; tests read started to see whether an install reached
    // the point of starting a process.
    o.startProcess = [this](const std::filesystem::path&, const std::vector<std::string>&) -> vx::Status {
      ++started;
      return {};
    };
    o.artifactSource = [](const std::string& url) { return "http://" + url.substr(8); };
    // The manager reports through the reporter via a raw pointer. This stays valid because
    // setReporting moves both into the server, and the server's destructor resets the manager
    // before the reporter.
    auto [id, token] = (*rep)->InstallationCredentials();
    appregistry::Reporter* r = rep->get();
    auto manager = appupdate::Manager::New(service.URL(), tmp.path() / "local" / "Vernalux" / "updates", id, token,
                                           [r](const std::string& t, const std::string& p, const std::string& c) {
                                             return r->Record(t, p, c);
                                           },
                                           o);
    Internals::setReporting(s, std::move(*rep), std::move(manager));
    // check() asks the fake service for the offer and fetches the installer; only after it reports
    // "ready" may a test exercise install.
    ASSERT_TRUE(Internals::updater(s)->check().has_value());
    ASSERT_EQ(Internals::updater(s)->Status().State, "ready");
  }

  // An in-process request as the window shell hands it over, or one from a given address.
  net::Response Raw(Server& s, std::string remote, net::Headers headers) {
    net::Request req;
    req.method = "POST";
    req.target = "/api/app-update/install";
    req.headers = std::move(headers);
    // As a real client: the Host it dialled, and the access token, with which a caller on
    // another computer gets as far as the route's own local-only check.
    req.headers.emplace_back("Host", "127.0.0.1:" + Internals::cfg(s).Port);
    req.headers.emplace_back("Authorization", std::string("Bearer ") + kAccessToken);
    req.remoteAddr = std::move(remote);
    // The handler is called directly rather than through a listener, so remoteAddr is exactly what
    // the case supplies; an empty string is how the cases model a request handed over in process.
    net::FillTarget(req);
    net::Response resp;
    s.Handler()(req, resp);
    return resp;
  }

  // Response bodies end in newline characters; comparisons are made on the body without them.
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
  std::mutex mu;
  std::string installer;
  vx::testing::TestKey key;
  appupdate::Manifest manifest;
  std::optional<appupdate::Manifest> offer;
  // Atomic because the manager's startProcess callback writes it while the test thread reads it.
  std::atomic<int> started{0};
  // The fake servers are declared last, so they are destroyed first, before the mu, offer and
  // installer their handlers capture.
  FakeHttpServer service;
  FakeHttpServer artifacts;
};

TEST_F(UpdateRoutesTest, AppVersion) {
  auto ts = Serve();
  auto r = ts->Get("/api/app-version");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  // The body must hold the build's commit and version "0.1.0", keys in this order.
  EXPECT_EQ(Trim(r->body), fmt::format(R"({{"build_commit":"{}","version":"0.1.0"}})", buildinfo::Commit));
}

// Without Ready there is no manager. The status reads disabled, install is refused even with an
// exit callback set, and waking the reporter sends nothing to the service.
TEST_F(UpdateRoutesTest, WithoutReportingUpdatesAreDisabled) {
  auto ts = Serve();
  auto r = ts->Get("/api/app-update");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Trim(r->body), R"({"current_version":"0.1.0","state":"disabled"})");
  ts->server().OnUpdateExit([] {});
  auto i = ts->Do("POST", "/api/app-update/install");
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->status, 409);
  EXPECT_EQ(Trim(i->body), "updater not configured");
  EXPECT_FALSE(ts->server().updateRequired());
  ts->server().wakeReporter();  // nothing to wake
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(UpdateRoutesTest, StartReportingRunsTheReporterAndAManager) {
  std::vector<std::string> lines;
  std::mutex lmu;
  log::SetSink([&](std::string_view line) {
    std::lock_guard l(lmu);
    lines.emplace_back(line);
  });
  {
    // Only the exact value "1" turns reporting off; the next block shows "true" does not.
    env.Set("VERNALUX_REPORTING_DISABLED", "1");
    auto ts = Serve();
    ts->server().StartReporting();
    EXPECT_EQ(Internals::reporter(ts->server()), nullptr);
    EXPECT_EQ(Internals::updater(ts->server()), nullptr);
  }
  {
    env.Set("VERNALUX_REPORTING_DISABLED", "true");  // only "1" switches it off
    auto ts = Serve();
    ts->server().StartReporting();
    ASSERT_NE(Internals::reporter(ts->server()), nullptr);
    ASSERT_NE(Internals::updater(ts->server()), nullptr);
    // Waits up to 5 s (500 × 10 ms) for at least three requests to the service, the first of which
    // must be the registration.
    for (int i = 0; i < 500 && service.RequestCount() < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(service.RequestCount(), 3u);
    EXPECT_EQ(service.Requests()[0].path, "/api/v1/apps/installations/register");
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "local" / "Vernalux" / "installation.json"));
    // A disabled status is expected only when the build carries no update key or no publisher
    // identity.
    if (buildinfo::UpdatePublicKey.empty() || appupdate::BuildPublisherIdentity().empty()) {
      auto r = ts->Get("/api/app-update");
      EXPECT_EQ(Trim(r->body), R"({"state":"disabled","current_version":"0.1.0","required":false})");
    }

    // Signing in: the token is saved and the reporter woken; it links the account at once.
    ASSERT_TRUE(saveToken("session-token").has_value());
    const size_t before = service.RequestCount();
    ts->server().wakeReporter();
    // Polls until any new request arrives after the wake; the most recent one must link the
    // account using the saved token.
    for (int i = 0; i < 500 && service.RequestCount() == before; ++i) std::this_thread::sleep_for(10ms);
    auto last = service.LastRequest();
    EXPECT_EQ(last.path, "/api/v1/apps/installations/link-account");
    ASSERT_NE(last.Header("Authorization"), nullptr);
    EXPECT_EQ(*last.Header("Authorization"), "Bearer session-token");
    ts->server().Close();
  }
  {
    // Neither of the two servers above logged anything.
    std::lock_guard l(lmu);
    EXPECT_TRUE(lines.empty());
  }
  {
    config::Config cfg;
    cfg.AuthServiceURL = "http://auth.example.com";  // not https: no reporting
    testing::TestServer ts(cfg);
    ts.server().StartReporting();
    EXPECT_EQ(Internals::reporter(ts.server()), nullptr);
    EXPECT_EQ(Internals::updater(ts.server()), nullptr);
  }
  log::SetSink(nullptr);
  // The sink is removed first so no later line can arrive; exactly one line, from the plain-http
  // server, is expected.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" installation reporting unavailable"));
}

// latest_version and release_notes come from the signed manifest offered by the fake service.
TEST_F(UpdateRoutesTest, StatusOfTheManager) {
  auto ts = Serve();
  Ready(ts->server());
  auto r = ts->Get("/api/app-update");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Trim(r->body),
            R"({"state":"ready","current_version":"0.1.0","latest_version":"0.2.0","release_notes":"Faster start-up.","required":false})");
  EXPECT_FALSE(ts->server().updateRequired());
}

TEST_F(UpdateRoutesTest, RequiredUpdateIsExposedForTheSessionStart) {
  // A minimum version of 0.2.0 is above the running 0.1.0, so the manager marks the update
  // required; the manifest is re-signed after the edit.
  manifest.MinimumVersion = "0.2.0";
  key.SignManifest(manifest);
  auto ts = Serve();
  Ready(ts->server());
  EXPECT_TRUE(ts->server().updateRequired());
  // A new session is refused before its body is even read.
  auto r = ts->Do("POST", "/api/translation/start", "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(Trim(r->body), R"({"message":"Please update Vernalux before starting a new session.","status":"error"})");
}

// Each case shows which check refuses it first. A remote address gets "local request required"
// even with a good Origin. An in-process request passes only with the web-view Origin. A loopback
// address reaches the origin check, and only trusted callers reach "updater not configured".
TEST_F(UpdateRoutesTest, InstallChecksInOrder) {
  auto ts = Serve();
  Server& s = ts->server();
  const std::string port = Internals::cfg(s).Port;
  struct Case {
    const char* name;
    std::string remote;  // "" = in-process
    net::Headers headers;
    int status;
    const char* body;
  } cases[] = {
      {"remote caller", "192.0.2.7:51000", {}, 403, "local request required"},
      {"remote caller with a good origin", "192.0.2.7:51000", {{"Origin", "http://127.0.0.1:" + port}}, 403,
       "local request required"},
      {"in-process without origin", "", {}, 403, "local request required"},
      {"in-process, another origin", "", {{"Origin", "http://localhost:" + port}}, 403, "local request required"},
      {"unreadable address", "somewhere", {}, 403, "local request required"},
      {"https origin", "127.0.0.1:50000", {{"Origin", "https://127.0.0.1:" + port}}, 403, "untrusted origin"},
      {"foreign origin", "127.0.0.1:50000", {{"Origin", "http://evil.example"}}, 403, "untrusted origin"},
      {"web view", "", {{"Origin", "http://" + kWebView}}, 409, "updater not configured"},
      {"loopback, no origin", "127.0.0.1:50000", {}, 409, "updater not configured"},
      {"loopback v6, own origin", "[::1]:50000", {{"Origin", "http://localhost:" + port}}, 409, "updater not configured"},
      {"loopback 127/8", "127.1.2.3:50000", {}, 409, "updater not configured"},
  };
  for (const auto& c : cases) {
    auto resp = Raw(s, c.remote, c.headers);
    EXPECT_EQ(resp.status, c.status) << c.name;
    EXPECT_EQ(Trim(resp.body), c.body) << c.name;
  }
  // A manager but no exit callback is just as unconfigured.
  Ready(s);
  auto resp = Raw(s, "127.0.0.1:50000", {});
  EXPECT_EQ(resp.status, 409);
  EXPECT_EQ(Trim(resp.body), "updater not configured");
}

// A running session blocks the install: nothing is launched, the session keeps running and the
// manager stays "ready".
TEST_F(UpdateRoutesTest, InstallWhileASessionRuns) {
  auto ts = Serve();
  Server& s = ts->server();
  Ready(s);
  s.OnUpdateExit([] {});
  auto session = pipeline::Pipeline::New({}, std::make_shared<vx::testing::FakeEnumerator>(), nullptr, nullptr);
  ASSERT_TRUE(Internals::state(s).StartPipeline(session, "microphone").has_value());
  auto r = ts->Do("POST", "/api/app-update/install");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(Trim(r->body), "end the live session before updating");
  EXPECT_TRUE(Internals::state(s).IsRunning());
  EXPECT_FALSE(Internals::state(s).IsUpdating());
  EXPECT_EQ(Internals::updater(s)->Status().State, "ready");
  EXPECT_EQ(started.load(), 0);
}

// An accepted install answers 202, launches the updater once and marks the server updating. The
// exit callback runs only after the half-second delay; 450 ms leaves room for timer slack.
TEST_F(UpdateRoutesTest, InstallAcceptedThenQuitsHalfASecondLater) {
  auto ts = Serve();
  Server& s = ts->server();
  Ready(s);
  std::atomic<bool> exited{false};
  s.OnUpdateExit([&] { exited = true; });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = ts->Do("POST", "/api/app-update/install", "ignored body",
                  {{"Origin", "http://127.0.0.1:" + Internals::cfg(s).Port}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(Trim(r->body), R"({"status":"restarting"})");
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(Internals::state(s).IsUpdating());
  EXPECT_EQ(Internals::updater(s)->Status().State, "installing");

  // A second request inside the half second.
  auto again = ts->Do("POST", "/api/app-update/install");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(Trim(again->body), "end the live session before updating");
  EXPECT_FALSE(exited.load());

  while (!exited && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(exited.load());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
  EXPECT_EQ(started.load(), 1);
}

// The offer is withdrawn so preparation fails. The route answers with a JSON error, clears the
// updating flag and keeps the manager "ready".
TEST_F(UpdateRoutesTest, FailedPreparationLetsSessionsStartAgain) {
  auto ts = Serve();
  Server& s = ts->server();
  Ready(s);
  std::atomic<bool> exited{false};
  s.OnUpdateExit([&] { exited = true; });
  {
    std::lock_guard l(mu);
    offer.reset();  // withdrawn from the feed since the download
  }
  auto r = ts->Do("POST", "/api/app-update/install");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(*r->Header("Content-Type"), "application/json");
  EXPECT_EQ(Trim(r->body), R"({"error":"Could not prepare the update. Please retry."})");
  EXPECT_FALSE(Internals::state(s).IsUpdating());
  EXPECT_EQ(Internals::updater(s)->Status().State, "ready");
  // Sleeping past the half second shows that no exit timer was started.
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(exited.load());
}

}  // namespace
}  // namespace vx::server
