// A real update on this machine, end to end, with real processes in a scratch home: the
// "previous" build runs in desktop mode from the per-user install folder under a private X
// server, its update manager downloads a signed release from the test's feed and artifact
// server, the install route hands over to the updater program, and the updater installs the
// release with its installer, checks that the new build answers, and rolls back when it must.
// The next start's installation reporter turns the result file into an event at the test's
// registry. See README.md for the builds, keys and installers this uses.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "appupdate/manifest.h"
#include "common/json.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/update_keys.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::testing::ChildProcess;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::WaitUntil;

constexpr std::string_view kCommitA = E2E_COMMIT_A;  // the previous build
constexpr std::string_view kCommitB = E2E_COMMIT_B;  // the next build, named by every manifest
constexpr std::string_view kCommitC = E2E_COMMIT_C;  // what the wrong next build answers
const std::string kEventsPath = "/api/v1/apps/installations/events";
const std::string kFeedPath = "/api/v1/apps/installations/update";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& p, std::string_view data, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  fs::permissions(p, mode);
}

void CopyFile(const fs::path& from, const fs::path& to, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, mode);
}

int FreePort() {
  auto l = vx::net::HttpServer::Listen("127.0.0.1:0", nullptr);
  return l ? (*l)->Port() : 0;
}

// The raw 32-byte private key of a PEM file (what TestKey is made from).
std::string RawPrivateKey(const fs::path& pem) {
  std::string out;
  if (std::FILE* f = std::fopen(pem.c_str(), "r")) {
    if (EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)) {
      out.resize(32);
      size_t n = out.size();
      if (EVP_PKEY_get_raw_private_key(k, reinterpret_cast<unsigned char*>(out.data()), &n) != 1) n = 0;
      out.resize(n);
      EVP_PKEY_free(k);
    }
    std::fclose(f);
  }
  return out;
}

// Runs a tool to its end; its exit status, with its output in *out.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int st = -1;
  std::string o = vx::testing::RunOutput(argv, &st);
  if (out != nullptr) *out = o;
  return st;
}

// --- Processes ---

// One line of /proc/<pid>/stat: the state letter and the parent's id.
struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
};
std::optional<ProcStat> ReadStat(pid_t pid) {
  const std::string s = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = s.rfind(')');
  if (close == std::string::npos || close + 4 >= s.size()) return std::nullopt;
  ProcStat st;
  st.state = s[close + 2];
  st.ppid = static_cast<pid_t>(std::atoi(s.c_str() + close + 4));
  return st;
}

std::vector<pid_t> AllPids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

// Living processes whose program file lies in `folder` (a replaced program counts: the kernel
// names it "<path> (deleted)").
std::vector<pid_t> ProcessesIn(const fs::path& folder) {
  std::vector<pid_t> out;
  const std::string prefix = folder.string() + "/";
  for (pid_t pid : AllPids()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || !exe.string().starts_with(prefix)) continue;
    auto st = ReadStat(pid);
    if (st && st->state != 'Z') out.push_back(pid);
  }
  return out;
}

// The test is the subreaper of everything it starts: the updater and the applications it
// starts are adopted by the test when their parent ends, and are reaped here (by pid, never
// another's child). `keep` are the children a ChildProcess handle reaps itself.
void ReapAdopted(const std::set<pid_t>& keep) {
  for (pid_t pid : AllPids()) {
    if (keep.contains(pid)) continue;
    auto st = ReadStat(pid);
    if (st && st->ppid == ::getpid() && st->state == 'Z') ::waitpid(pid, nullptr, WNOHANG);
  }
}

// --- The scratch profile and the programs ---

struct Paths {
  fs::path root;
  fs::path Home() const { return root / "home"; }
  fs::path Data() const { return root / "data"; }  // XDG_DATA_HOME: the local folder
  fs::path Config() const { return root / "config"; }
  fs::path Install() const { return Data() / "Programs" / "Vernalux"; }
  fs::path App() const { return Install() / "vernalux"; }
  fs::path Updater() const { return Install() / "vernalux-updater"; }
  fs::path AppData() const { return Data() / "Vernalux"; }
  fs::path Updates() const { return AppData() / "updates"; }
  fs::path Result() const { return AppData() / "update-result.json"; }
  fs::path DebugLog() const { return AppData() / "vernalux-debug.log"; }
  fs::path AppOutput() const { return root / "app-output.log"; }  // the started application's
  fs::path Release() const { return root / "release"; }
  fs::path Artifacts() const { return root / "artifacts"; }
  fs::path Frontend() const { return root / "frontend"; }
  fs::path InstallerRan() const { return root / "failing-installer-ran"; }
};

// A file's SHA-256 (compared instead of whole programs, so a failure prints something short).
std::string Hash(const fs::path& p) { return fs::exists(p) ? vx::testing::Sha256Hex(ReadFile(p)) : "(missing)"; }

// Files of a folder (names and content hashes), for "nothing here changed".
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out[e.path().filename().string()] = Hash(e.path());
  return out;
}

std::vector<std::string> Names(const fs::path& folder, std::string_view prefix = {}) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(prefix)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every version of "update-result.json" the updater writes, read the moment it is renamed into
// place (the next start's reporter consumes and deletes it soon after).
class ResultWatch {
 public:
  explicit ResultWatch(const fs::path& folder) : folder_(folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~ResultWatch() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<std::string> Seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t off = 0; n > 0 && off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        if (ev->len > 0 && std::string_view(ev->name) == "update-result.json") {
          std::string content = ReadFile(folder_ / "update-result.json");
          if (!content.empty()) {
            std::lock_guard l(mu_);
            if (seen_.empty() || seen_.back() != content) seen_.push_back(content);
          }
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  fs::path folder_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

// Everything the scenarios share: the X server, the scratch profile, the registry and feed,
// the artifact server, and the signed builds and installers, made once.
struct Suite {
  std::unique_ptr<vx::testing::Xvfb> x;
  vx::testing::TempDir tmp;
  Paths p;
  int port = 0;
  std::unique_ptr<vx::testing::TestKey> updateKey;

  std::mutex mu;
  std::string feedBody = R"({"update":null})";
  std::unique_ptr<FakeHttpServer> registry;
  std::unique_ptr<FakeHttpServer> artifacts;

  // Release files (in p.Release()).
  fs::path previous, updater, next, nextWrong, nextUnsigned;
  // Installers by role.
  std::map<std::string, fs::path> installers;
  std::string setupError;  // why the release could not be prepared (the tests then fail with it)
};
Suite* suite = nullptr;

class UpdateE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Adopt whatever the applications leave behind (the updater, the applications it starts):
    // the test kills and reaps them itself.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    suite = new Suite;
    Suite& s = *suite;
    s.p.root = s.tmp.path();
    s.x = vx::testing::Xvfb::Start();
    s.port = FreePort();
    s.updateKey = std::make_unique<vx::testing::TestKey>(RawPrivateKey(fs::path(E2E_KEYS) / "update.pem"));
    s.registry = std::make_unique<FakeHttpServer>([&s](const FakeRequest& r) {
      if (r.method == "GET" && r.path == kFeedPath) {
        std::lock_guard l(s.mu);
        return vx::testing::JsonResponse(200, s.feedBody);
      }
      return vx::testing::JsonResponse(200, "{}");
    });
    s.artifacts = std::make_unique<FakeHttpServer>([&s](const FakeRequest& r) {
      const fs::path file = s.p.Artifacts() / fs::path(r.path).filename();
      if (r.method != "GET" || !fs::is_regular_file(file)) return vx::testing::TextResponse(404, "not found");
      return FakeResponse{.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = ReadFile(file)};
    });
    fs::create_directories(s.p.Home());
    fs::create_directories(s.p.Config());
    fs::create_directories(s.p.AppData());
    WriteFile(s.p.Frontend() / "index.html", "<!doctype html><html><head><title>Vernalux</title></head><body>e2e</body></html>\n");
    if (E2E_HAVE_RELEASE_TOOLS) s.setupError = PrepareRelease(s);
  }

  static void TearDownTestSuite() {
    delete suite;
    suite = nullptr;
  }

  // Signs the builds and assembles the installers the way a release does.
  static std::string PrepareRelease(Suite& s) {
    const fs::path rel = s.p.Release();
    const fs::path keys = E2E_KEYS;
    const std::string sign = std::string(E2E_PACKAGING) + "/sign-release";
    const std::string assemble = std::string(E2E_PACKAGING) + "/make-installer";
    std::string out;
    auto signWith = [&](const std::string& key, const std::vector<fs::path>& files) -> bool {
      std::vector<std::string> argv = {sign, (keys / key).string()};
      for (const auto& f : files) argv.push_back(f.string());
      return RunTool(argv, &out) == 0;
    };
    s.previous = rel / "vernalux-previous";
    s.updater = rel / "vernalux-updater";
    s.next = rel / "vernalux-next";
    s.nextWrong = rel / "vernalux-next-wrong";
    s.nextUnsigned = rel / "vernalux-next-unsigned";
    CopyFile(E2E_PREVIOUS, s.previous);
    CopyFile(E2E_UPDATER, s.updater);
    CopyFile(E2E_NEXT, s.next);
    CopyFile(E2E_NEXT_WRONG, s.nextWrong);
    CopyFile(E2E_NEXT, s.nextUnsigned);
    if (!signWith("publisher.pem", {s.previous, s.updater, s.next, s.nextWrong})) {
      return "sign-release failed: " + out;
    }
    auto installer = [&](const std::string& role, const fs::path& app, const std::string& key) -> bool {
      const fs::path file = rel / ("installer-" + role);
      if (RunTool({assemble, E2E_INSTALLER_STUB, file.string(), app.string(), s.updater.string()}, &out) != 0) return false;
      s.installers[role] = file;
      return signWith(key, {file});
    };
    if (!installer("next", s.next, "publisher.pem") || !installer("next-wrong", s.nextWrong, "publisher.pem") ||
        !installer("unsigned-payload", s.nextUnsigned, "publisher.pem") ||
        !installer("other-publisher", s.next, "other-publisher.pem")) {
      return "make-installer or sign-release failed: " + out;
    }
    // An installer that fails: a signed stand-in that leaves a mark and exits 1.
    const fs::path failing = rel / "installer-failing";
    WriteFile(failing, "#!/bin/sh\necho ran > '" + s.p.InstallerRan().string() + "'\nexit 1\n", fs::perms(0755));
    if (!signWith("publisher.pem", {failing})) return "sign-release failed: " + out;
    s.installers["failing"] = failing;
    return "";
  }

  void SetUp() override {
    ASSERT_NE(suite, nullptr);
    if (!suite->x) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_GT(suite->port, 0);
    if (!E2E_HAVE_RELEASE_TOOLS) GTEST_SKIP() << "this tree has no updater program or installer stub yet";
    ASSERT_TRUE(suite->setupError.empty()) << suite->setupError;
    s = suite;
    p = s->p;
    RestoreInstallation();
  }

  void TearDown() override {
    if (s != nullptr) StopEverything();
  }

  // The per-user installation of the previous release, and no update under way.
  void RestoreInstallation() {
    StopEverything();
    std::error_code ec;
    fs::remove_all(p.Install(), ec);
    fs::remove_all(p.Updates(), ec);
    fs::remove(p.Result(), ec);
    fs::remove(p.InstallerRan(), ec);
    CopyFile(s->previous, p.App());
    CopyFile(s->updater, p.Updater());
    {
      std::lock_guard l(s->mu);
      s->feedBody = R"({"update":null})";
    }
    eventsBefore = s->registry->RequestCount();
  }

  // Offers the installer as release 0.2.0 with commit B, signed with the update key.
  vx::appupdate::Manifest Offer(const std::string& role) {
    const fs::path installer = s->installers.at(role);
    const std::string name = "vernalux-0.2.0-" + role;
    CopyFile(installer, p.Artifacts() / name, fs::perms(0644));
    vx::appupdate::Manifest m = vx::testing::GoodManifest();
    m.Commit = std::string(kCommitB);
    m.URL = "https://downloads.vernalux.test/releases/" + name;
    m.SHA256 = Hash(installer);
    m.Notes = "End-to-end release.";
    s->updateKey->SignManifest(m);
    std::lock_guard l(s->mu);
    s->feedBody = vx::EncodeJSON(vx::OrderedJson{{"update", m.ToJSON()}});
    return m;
  }

  // The environment the application runs in: the test's own (PATH and the like) without the
  // program's variables and the profile's, then the scratch profile (no LOCALAPPDATA or
  // APPDATA: the local folder is XDG_DATA_HOME), the port, the services and the display.
  std::vector<std::string> AppEnv() const {
    static const char* const kDropped[] = {"VERNALUX_", "FRONTEND_DIR=", "LOCALAPPDATA=", "APPDATA=", "HOME=",
                                           "XDG_", "DISPLAY=", "WAYLAND_DISPLAY=", "AUTH_SERVICE_URL=",
                                           "PULSE_SERVER=", "GOOGLE_", "VX_TEST_"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (std::none_of(std::begin(kDropped), std::end(kDropped), [&](const char* d) { return v.starts_with(d); })) {
        env.push_back(v);
      }
    }
    for (std::string v : {"HOME=" + p.Home().string(), "XDG_DATA_HOME=" + p.Data().string(),
                          "XDG_CONFIG_HOME=" + p.Config().string(), "VERNALUX_PORT=" + std::to_string(s->port),
                          "AUTH_SERVICE_URL=" + s->registry->URL(), "VX_TEST_ARTIFACT_SERVER=" + s->artifacts->URL(),
                          "FRONTEND_DIR=" + p.Frontend().string(), "DISPLAY=" + s->x->Display(),
                          "PULSE_SERVER=unix:" + (p.root / "no-pulse").string()}) {
      env.push_back(v);
    }
    return env;
  }

  // Starts the installed application in desktop mode, without arguments, as a user would.
  void StartInstalledApp() {
    std::vector<std::string> argv = {"env", "-i"};
    for (auto& e : AppEnv()) argv.push_back(e);
    argv.push_back(p.App().string());
    // What the toolkit prints (it may end the program without a line in the debug log).
    const int output = ::open(p.AppOutput().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    app = std::make_unique<ChildProcess>(argv, ChildProcess::Io{.out = output, .err = output});
    if (output >= 0) ::close(output);
    ASSERT_TRUE(app->Started());
  }

  std::set<pid_t> Owned() const {
    std::set<pid_t> keep;
    if (app) keep.insert(app->Pid());
    return keep;
  }

  // Kills every application and updater of the scratch profile (by pid) and reaps them.
  void StopEverything() {
    if (app) app->KillAndWait();
    app.reset();
    WaitUntil(
        [&] {
          ReapAdopted(Owned());
          auto pids = ProcessesIn(p.root);
          for (pid_t pid : pids) ::kill(pid, SIGKILL);
          return pids.empty();
        },
        30s);
    ReapAdopted(Owned());
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(s->port); }

  std::optional<vx::Json> GetJSON(const std::string& path) const {
    vx::net::HttpClient client;
    vx::net::RequestOptions o;
    o.timeout = 5s;
    auto r = client.Do({"GET", Base() + path, {}, {}}, o);
    if (!r || r->status != 200) return std::nullopt;
    auto j = vx::ParseJSON(r->body);
    if (!j) return std::nullopt;
    return *j;
  }

  // The application on the port answers with this version and commit.
  bool Answers(std::string_view version, std::string_view commit) const {
    auto j = GetJSON("/api/app-version");
    return j && j->value("version", "") == version && j->value("build_commit", "") == commit;
  }
  ::testing::AssertionResult WaitForVersion(std::string_view version, std::string_view commit,
                                            std::chrono::milliseconds limit) {
    if (WaitUntil([&] { return Answers(version, commit); }, limit)) return ::testing::AssertionSuccess();
    auto j = GetJSON("/api/app-version");
    return ::testing::AssertionFailure() << "no application answers " << version << " " << commit << " (last: "
                                         << (j ? j->dump() : "no answer") << ")\n"
                                         << DebugLog();
  }

  std::string UpdateState() const {
    auto j = GetJSON("/api/app-update");
    return j ? j->value("state", "") : "";
  }
  // The first check comes 15 s after the start; then the download.
  ::testing::AssertionResult WaitForReady() {
    if (WaitUntil([&] { return UpdateState() == "ready"; }, 120s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "update state " << UpdateState() << ", not ready\n" << DebugLog();
  }

  struct Reply {
    int status = 0;
    std::string body;
  };
  Reply RequestInstall() const {
    vx::net::HttpClient client;
    vx::net::RequestOptions o;
    o.timeout = 60s;
    auto r = client.Do({"POST", Base() + "/api/app-update/install", {}, {}}, o);
    if (!r) return {0, r.error().message()};
    return {r->status, r->body};
  }

  // What a failure message needs: the application's log, the updates folder, who runs.
  std::string DebugLog() const {
    std::string out = "debug log:\n" + ReadFile(p.DebugLog());
    int status = 0;
    if (app && app->Exited(&status)) out += "the application the test started has ended, status " + std::to_string(status) + "\n";
    out += "its output:\n" + ReadFile(p.AppOutput()) + "updates folder:";
    for (const auto& n : Names(p.Updates())) out += " " + n;
    out += "\nprocesses of the profile:";
    for (pid_t pid : ProcessesIn(p.root)) {
      std::error_code ec;
      out += " " + std::to_string(pid) + "=" + fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    }
    return out + "\n";
  }

  // The events the registry received since the scenario began.
  std::vector<vx::Json> Events() const {
    std::vector<vx::Json> out;
    auto reqs = s->registry->Requests();
    for (size_t i = eventsBefore; i < reqs.size(); ++i) {
      if (reqs[i].method != "POST" || reqs[i].path != kEventsPath) continue;
      auto j = vx::ParseJSON(reqs[i].body);
      if (!j || !j->contains("events")) continue;
      for (const auto& e : (*j)["events"]) out.push_back(e);
    }
    return out;
  }
  std::optional<vx::Json> WaitForEvent(std::string_view type, std::chrono::milliseconds limit) const {
    std::optional<vx::Json> found;
    WaitUntil(
        [&] {
          for (const auto& e : Events()) {
            if (e.value("event_type", "") == type) found = e;
          }
          return found.has_value();
        },
        limit);
    return found;
  }

  // The one application process the install folder runs, once only one runs.
  pid_t InstalledAppPid() const {
    pid_t pid = -1;
    WaitUntil(
        [&] {
          auto pids = ProcessesIn(p.Install());
          pid = pids.size() == 1 ? pids[0] : -1;
          return pid > 0;
        },
        30s);
    return pid;
  }

  // Up to the accepted install request: the previous release installed and started, the
  // offered update downloaded and verified.
  void StartPreviousUntilReady(const std::string& role) {
    Offer(role);
    StartInstalledApp();
    ASSERT_TRUE(WaitForVersion("0.1.0", kCommitA, 120s));
    ASSERT_TRUE(WaitForReady());
  }

  // The install request is accepted and the previous application quits.
  void InstallAndWaitForQuit() {
    const Reply r = RequestInstall();
    ASSERT_EQ(r.status, 202) << r.body << DebugLog();
    EXPECT_EQ(vx::ParseJSON(r.body).value_or(vx::Json()), vx::Json({{"status", "restarting"}})) << r.body;
    ASSERT_TRUE(WaitUntil([&] { return app->Exited(); }, 60s)) << "the previous application did not quit";
    int st = -1;
    app->Exited(&st);
    EXPECT_EQ(st, 0);
  }

  Suite* s = nullptr;
  Paths p;
  size_t eventsBefore = 0;
  std::unique_ptr<ChildProcess> app;
};

// The relinked builds: each answers with its own version and commit, carries the test keys
// and the test's artifact source; the program itself carries neither.
TEST(UpdateE2EBuilds, CarryTheirBuildInformation) {
  const std::string updateKey = ReadFile(fs::path(E2E_KEYS) / "update.pub.b64");
  const std::string publisherKey = ReadFile(fs::path(E2E_KEYS) / "publisher.pub.b64");
  ASSERT_EQ(updateKey.size(), 44u);
  ASSERT_EQ(publisherKey.size(), 44u);
  constexpr std::string_view kSourceVariable = "VX_TEST_ARTIFACT_SERVER";
  const std::string program = ReadFile(E2E_PROGRAM);
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.find(kSourceVariable), std::string::npos) << "the program has the test's artifact source";
  EXPECT_EQ(program.find(updateKey), std::string::npos);

  struct Case {
    const char* build;
    const char* version;
    std::string_view commit;
  };
  const Case cases[] = {
      {E2E_PREVIOUS, "0.1.0", kCommitA},
      {E2E_NEXT, "0.2.0", kCommitB},
      {E2E_NEXT_WRONG, "0.2.0", kCommitC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    const std::string bytes = ReadFile(c.build);
    EXPECT_NE(bytes.find(kSourceVariable), std::string::npos);
    EXPECT_NE(bytes.find(updateKey), std::string::npos) << "the update key";
    if (E2E_PUBLISHER_KEY_BUILT_IN) {
      EXPECT_NE(bytes.find(publisherKey), std::string::npos) << "the publisher key";
    }

    vx::testing::TempDir home;
    const int port = FreePort();
    ASSERT_GT(port, 0);
    ChildProcess headless({"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "VERNALUX_HEADLESS=1",
                           "VERNALUX_PORT=" + std::to_string(port), "XDG_DATA_HOME=" + (home.path() / "data").string(),
                           "XDG_CONFIG_HOME=" + (home.path() / "config").string(), c.build},
                          ChildProcess::Io{.out = -1, .err = -1});
    ASSERT_TRUE(headless.Started());
    std::optional<vx::Json> got;
    WaitUntil(
        [&] {
          vx::net::HttpClient client;
          vx::net::RequestOptions o;
          o.timeout = 2s;
          auto r = client.Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/api/app-version", {}, {}}, o);
          if (r && r->status == 200) got = vx::ParseJSON(r->body).value_or(vx::Json());
          return got.has_value() || headless.Exited();
        },
        60s);
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(*got, vx::Json({{"build_commit", std::string(c.commit)}, {"version", c.version}}));
    headless.Stop();
  }
}

// The next build replaces the previous one: it answers with its version and commit, the
// result file says so, the updater cleans up after itself, and the next start reports the
// update to the registry.
TEST_F(UpdateE2E, InstallsTheNextReleaseAndReportsIt) {
  ResultWatch results(p.AppData());
  ASSERT_NO_FATAL_FAILURE(StartPreviousUntilReady("next"));
  const std::string installerName = Hash(s->installers.at("next")) + ".exe";
  EXPECT_TRUE(fs::exists(p.Updates() / installerName));
  auto downloaded = WaitForEvent("update_downloaded", 60s);
  ASSERT_TRUE(downloaded.has_value());
  EXPECT_EQ(downloaded->value("version", ""), "0.1.0");

  ASSERT_NO_FATAL_FAILURE(InstallAndWaitForQuit());
  ASSERT_TRUE(WaitForVersion("0.2.0", kCommitB, 120s));
  ASSERT_TRUE(WaitUntil([&] { return !results.Seen().empty(); }, 30s)) << "no result file";
  auto result = vx::ParseJSON(results.Seen().back());
  ASSERT_TRUE(result.has_value()) << results.Seen().back();
  EXPECT_EQ((*result)["success"], true) << result->dump();
  EXPECT_EQ((*result)["error_code"], "") << result->dump();
  EXPECT_EQ((*result)["expected_version"], "0.2.0");
  EXPECT_EQ((*result)["previous_version"], "0.1.0");
  const std::string occurredAt = result->value("occurred_at", "");
  EXPECT_TRUE(occurredAt.ends_with("Z")) << occurredAt;

  // The updater has ended; it took the backup, the ticket and the installer with it and left
  // the helper folder it ran from.
  EXPECT_TRUE(WaitUntil([&] { return ProcessesIn(p.Updates()).empty(); }, 30s)) << "the updater still runs";
  EXPECT_EQ(Hash(p.App()), Hash(s->next)) << "the next build is installed";
  EXPECT_EQ(Hash(p.Updater()), Hash(s->updater));
  EXPECT_EQ(fs::status(p.App()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(Names(p.Updates(), "backup-").empty());
  EXPECT_FALSE(fs::exists(p.Updates() / "pending-update.json"));
  EXPECT_FALSE(fs::exists(p.Updates() / installerName));
  const auto helpers = Names(p.Updates(), "helper-");
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_TRUE(fs::exists(p.Updates() / helpers[0] / "vernalux-updater"));

  // The next start's reporter turns the result file into an event.
  const pid_t running = InstalledAppPid();
  ASSERT_GT(running, 0);
  ::kill(running, SIGKILL);
  ASSERT_TRUE(WaitUntil(
      [&] {
        ReapAdopted(Owned());
        return ProcessesIn(p.Install()).empty();
      },
      30s));
  StartInstalledApp();
  ASSERT_TRUE(WaitForVersion("0.2.0", kCommitB, 120s));
  auto succeeded = WaitForEvent("update_succeeded", 60s);
  ASSERT_TRUE(succeeded.has_value()) << "no update_succeeded event\n" << DebugLog();
  EXPECT_EQ(succeeded->value("version", ""), "0.2.0") << succeeded->dump();
  EXPECT_EQ(succeeded->value("previous_version", ""), "0.1.0") << succeeded->dump();
  EXPECT_EQ(succeeded->value("occurred_at", ""), occurredAt) << succeeded->dump();
  EXPECT_FALSE(succeeded->contains("error_code")) << succeeded->dump();
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(p.Result()); }, 10s)) << "the result file was not consumed";
}

// An update that cannot be completed puts the previous release back and starts it; the
// result file and the event say why.
TEST_F(UpdateE2E, RollsBackToThePreviousRelease) {
  struct Case {
    const char* name;
    const char* installer;
    const char* code;
  };
  const Case cases[] = {
      {"the installer exits 1", "failing", "install_failed"},
      {"the installed program carries no publisher signature", "unsigned-payload", "install_failed"},
      {"the new build answers another commit", "next-wrong", "restart_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreInstallation();
    ResultWatch results(p.AppData());
    ASSERT_NO_FATAL_FAILURE(StartPreviousUntilReady(c.installer));
    ASSERT_NO_FATAL_FAILURE(InstallAndWaitForQuit());

    // The restarted previous release reports the failure at once, from its first round.
    auto failed = WaitForEvent("update_failed", 120s);
    ASSERT_TRUE(failed.has_value()) << "no update_failed event\n" << DebugLog();
    EXPECT_EQ(failed->value("error_code", ""), c.code) << failed->dump();
    EXPECT_EQ(failed->value("version", ""), "0.1.0") << failed->dump();
    EXPECT_EQ(failed->value("previous_version", ""), "0.1.0") << failed->dump();
    ASSERT_TRUE(WaitForVersion("0.1.0", kCommitA, 60s));
    // A forked child of the application counts as another until it runs its own program.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesIn(p.Install()).size() == 1u; }, 30s))
        << "only the previous release runs\n"
        << DebugLog();
    EXPECT_EQ(Hash(p.App()), Hash(s->previous)) << "the previous build is back";
    EXPECT_EQ(Hash(p.Updater()), Hash(s->updater));

    ASSERT_FALSE(results.Seen().empty()) << "no result file";
    auto result = vx::ParseJSON(results.Seen().back());
    ASSERT_TRUE(result.has_value()) << results.Seen().back();
    EXPECT_EQ((*result)["success"], false) << result->dump();
    EXPECT_EQ((*result)["error_code"], c.code) << result->dump();
    EXPECT_EQ((*result)["expected_version"], "0.2.0");
    EXPECT_EQ((*result)["previous_version"], "0.1.0");
    EXPECT_EQ(failed->value("occurred_at", ""), result->value("occurred_at", ""));

    // After a failure the ticket, the installer and the backup stay.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesIn(p.Updates()).empty(); }, 30s)) << "the updater still runs";
    EXPECT_TRUE(fs::exists(p.Updates() / "pending-update.json"));
    EXPECT_EQ(Names(p.Updates(), "backup-").size(), 1u);
    if (std::string_view(c.installer) == "failing") {
      EXPECT_TRUE(fs::exists(p.InstallerRan())) << "the failing installer passed the checks and ran";
    }
  }
}

// An installer that is not the one the signed manifest names, or not signed by the publisher,
// is refused by the install route: no updater starts and the installation is left as it is.
TEST_F(UpdateE2E, RefusesATamperedInstallerBeforeItRuns) {
  struct Case {
    const char* name;
    const char* installer;
    bool changeOneByte;  // in the downloaded installer, after it was verified
  };
  const Case cases[] = {
      {"signed with another publisher key, hash as announced", "other-publisher", false},
      {"one byte changed after download", "next", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreInstallation();
    ASSERT_NO_FATAL_FAILURE(StartPreviousUntilReady(c.installer));
    const fs::path downloaded = p.Updates() / (Hash(s->installers.at(c.installer)) + ".exe");
    ASSERT_TRUE(fs::exists(downloaded));
    if (c.changeOneByte) {
      std::string bytes = ReadFile(downloaded);
      ASSERT_FALSE(bytes.empty());
      bytes[bytes.size() / 2] ^= 0x01;
      WriteFile(downloaded, bytes, fs::perms(0600));
    }
    const auto installBefore = Snapshot(p.Install());

    const Reply r = RequestInstall();
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(vx::ParseJSON(r.body).value_or(vx::Json()),
              vx::Json({{"error", "Could not prepare the update. Please retry."}}))
        << r.body;
    // The application goes on, its update ready again; nothing was handed over.
    std::this_thread::sleep_for(2s);  // well past the moment an accepted request quits (500 ms)
    EXPECT_FALSE(app->Exited());
    EXPECT_TRUE(Answers("0.1.0", kCommitA));
    EXPECT_EQ(UpdateState(), "ready");
    EXPECT_TRUE(Names(p.Updates(), "helper-").empty());
    EXPECT_TRUE(ProcessesIn(p.Updates()).empty());
    EXPECT_EQ(Snapshot(p.Install()), installBefore);
    EXPECT_FALSE(fs::exists(p.Result()));
  }
}

}  // namespace
