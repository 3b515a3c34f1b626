// The update manager's test fixture, shared by its tests and its fault tests: a signed release
// on a local feed and artifact server, a recording event callback and publisher check, and the
// per-user install folder in a temporary root.
#pragma once

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "appupdate/manager.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/update_keys.h"

namespace vx::appupdate {

// Records one call of the manager's event callback as type, previous and code. The defaulted
// equality lets tests compare whole event lists with EXPECT_EQ.
struct Recorded {
  std::string type, previous, code;
  bool operator==(const Recorded&) const = default;
};

// A publisher check that records every path it is given, under mu. It fails only for a file whose
// name equals reject or whose full path equals rejectPath, using the same text as the trailer
// check; every other file passes.
class FakePublisher final : public PublisherChecker {
 public:
  vx::Status Check(const std::filesystem::path& file) override {
    std::lock_guard l(mu);
    checked.push_back(file);
    if (file.filename() == reject || file == rejectPath) return Fail("Windows publisher signature is invalid");
    return {};
  }
  std::mutex mu;
  std::vector<std::filesystem::path> checked;
  std::string reject;
  std::filesystem::path rejectPath;
};

class ManagerTest : public ::testing::Test {
 protected:
  // Builds a fresh temporary root for each test, with the updates and install folders under
  // root/local and an updater program in the install folder. The installer is 100013 bytes
  // starting with "MZ", and the manifest is signed over it. Both servers answer from fixture state
  // read under mu.
  void SetUp() override {
    char tmpl[] = "/tmp/vx-manager-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    updates = root / "local" / "Vernalux" / "updates";
    install = root / "local" / "Programs" / "Vernalux";
    std::filesystem::create_directories(install);
    std::ofstream(install / "vernalux-updater") << "updater program";
    installer = "MZ installer " + std::string(100000, 'i');
    manifest = Signed(vx::testing::GoodManifest());
    feed.SetHandler([this](const vx::testing::FakeRequest& r) { return Feed(r); });
    artifacts.SetHandler([this](const vx::testing::FakeRequest& r) {
      if (r.path != "/setup.exe") return vx::testing::FakeResponse{.status = 404};
      std::lock_guard l(mu);
      return vx::testing::FakeResponse{.status = 200, .body = installer};
    });
  }
  // The manager is destroyed before the root is removed, so it is gone before its folders are
  // deleted.
  void TearDown() override {
    manager.reset();
    std::filesystem::remove_all(root);
  }

  // Must be called again whenever installer changes, because the hash is taken from the current
  // installer and the signature covers that hash. The https URL names the artifact server's port;
  // artifactSource turns it back into http.
  Manifest Signed(Manifest m) {
    m.URL = "https://127.0.0.1:" + std::to_string(artifacts.Port()) + "/setup.exe";
    m.SHA256 = vx::testing::Sha256Hex(installer);
    key.SignManifest(m);
    return m;
  }

  // Answers only the update path. A feedStatus other than 200 is returned with no body, no offer
  // gives {"update":null}, and otherwise the offered manifest's JSON is returned under "update".
  vx::testing::FakeResponse Feed(const vx::testing::FakeRequest& r) {
    std::lock_guard l(mu);
    if (r.path != "/api/v1/apps/installations/update") return vx::testing::FakeResponse{.status = 404};
    if (feedStatus != 200) return vx::testing::FakeResponse{.status = feedStatus};
    if (!offer) return vx::testing::JsonResponse(200, R"({"update":null})");
    return vx::testing::JsonResponse(200, R"({"update":)" + EncodeJSON(offer->ToJSON()) + "}");
  }

  void Offer(std::optional<Manifest> m) {
    std::lock_guard l(mu);
    offer = std::move(m);
  }

  // Trusts the test keys instead of the build's and checks publishers through the shared
  // FakePublisher. The first check starts at once, and started processes are recorded instead of
  // launched. exe and install are read when called, so a test may set exe after Make.
  ManagerOptions Options() {
    ManagerOptions o;
    o.trustFromBuild = false;
    o.publicKey = key.PublicBase64();
    o.publisherIdentity = publisherKey.PublicBase64();
    o.firstCheckDelay = std::chrono::milliseconds(0);
    o.publisher = publisher;
    o.executablePath = [this]() -> Result<std::filesystem::path> { return exe; };
    o.installFolder = [this]() -> Result<std::filesystem::path> { return install; };
    o.startProcess = [this](const std::filesystem::path& p, const std::vector<std::string>& args) -> vx::Status {
      std::lock_guard l(mu);
      started.emplace_back(p, args);
      return {};
    };
    o.artifactSource = [](const std::string& url) {
      EXPECT_TRUE(url.starts_with("https://")) << url;
      return "http://" + url.substr(8);
    };
    return o;
  }

  // Replaces any earlier manager. The feed URL gets a trailing slash, and every event is appended
  // to events under mu.
  Manager& Make(ManagerOptions o) {
    manager = Manager::New(feed.URL() + "/", updates, "inst-id", "inst-token",
                           [this](const std::string& t, const std::string& p, const std::string& c) -> vx::Status {
                             std::lock_guard l(mu);
                             events.push_back({t, p, c});
                             return {};
                           },
                           std::move(o));
    return *manager;
  }
  Manager& Make() { return Make(Options()); }

  // Requires Make to have run first, since it dereferences manager.
  std::string State() { return manager->Status().State; }
  std::vector<Recorded> Events() {
    std::lock_guard l(mu);
    return events;
  }
  // Returns sorted file names, or an empty list when dir does not exist.
  std::vector<std::string> Files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Msg(const vx::Status& st) { return st ? std::string() : st.error().message(); }

  std::filesystem::path root, updates, install;
  std::filesystem::path exe;
  vx::testing::TestKey key;
  vx::testing::TestKey publisherKey;
  std::mutex mu;
  std::string installer;
  Manifest manifest;
  std::optional<Manifest> offer;
  int feedStatus = 200;
  std::vector<Recorded> events;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  std::shared_ptr<FakePublisher> publisher = std::make_shared<FakePublisher>();
  // The servers and the manager are declared after the state their handlers and callbacks use.
  // Members are destroyed in reverse order, so the manager goes first, then both servers, and only
  // then mu and the recorded state.
  vx::testing::FakeHttpServer feed;
  vx::testing::FakeHttpServer artifacts;
  std::unique_ptr<Manager> manager;
};

class PrepareTest : public ManagerTest {
 protected:
  // Puts the executable inside the install folder and offers the signed manifest before any
  // manager exists.
  void SetUp() override {
    ManagerTest::SetUp();
    exe = install / "vernalux";
    Offer(manifest);
  }
  // Makes a manager and expects one check to succeed and leave it in the "ready" state.
  Manager& Ready() {
    Manager& m = Make();
    EXPECT_EQ(Msg(m.check()), "");
    EXPECT_EQ(State(), "ready");
    return m;
  }
};

}  // namespace vx::appupdate
