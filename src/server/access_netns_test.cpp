// A real peer on another computer: the server listens on every interface inside one network
// namespace, the client connects from a second one over a veth pair. Both namespaces and the
// pair are made by the test (root required; skipped where network namespaces are not
// permitted); the host's own interfaces are never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/syserror.h"
#include "net/http_client.h"
#include "platform/process.h"
#include "server/auth_token.h"
#include "server/server.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using vx::testing::ScopedEnv;
using vx::testing::TempDir;

constexpr const char* kServerAddr = "10.213.0.1";
constexpr const char* kClientAddr = "10.213.0.2";
constexpr const char* kToken = "netns-Acc3ss-token";

std::string ipProgram() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "ip";
}

// Runs `ip args...`; true when it exits with status 0.
bool ip(const std::vector<std::string>& args) {
  auto child = platform::Child::Spawn(ipProgram(), args);
  if (!child) return false;
  const int st = child->Wait();
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Two namespaces joined by a veth pair: the server's end kServerAddr/30, the client's end
// kClientAddr/30. Removed (with the pair) when it goes away, on every path.
class NetnsPair {
 public:
  NetnsPair() {
    const int pid = static_cast<int>(::getpid());
    server_ = fmt::format("vxacc{}s", pid);
    client_ = fmt::format("vxacc{}c", pid);
  }
  ~NetnsPair() {
    if (madeServer_) ip({"netns", "del", server_});
    if (madeClient_) ip({"netns", "del", client_});
  }
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // False (with the reason) when namespaces cannot be made here.
  bool Make(std::string& why) {
    if (!(madeServer_ = ip({"netns", "add", server_}))) return why = "ip netns add is not permitted", false;
    if (!(madeClient_ = ip({"netns", "add", client_}))) return why = "ip netns add is not permitted", false;
    // The pair is created inside the server's namespace and its peer put straight into the
    // client's, so it never appears among the host's interfaces.
    const bool ok = ip({"-n", server_, "link", "add", "vxs", "type", "veth", "peer", "name", "vxc", "netns", client_}) &&
                    ip({"-n", server_, "addr", "add", std::string(kServerAddr) + "/30", "dev", "vxs"}) &&
                    ip({"-n", client_, "addr", "add", std::string(kClientAddr) + "/30", "dev", "vxc"}) &&
                    ip({"-n", server_, "link", "set", "vxs", "up"}) && ip({"-n", client_, "link", "set", "vxc", "up"}) &&
                    ip({"-n", server_, "link", "set", "lo", "up"});
    if (!ok) why = "cannot set up the veth pair";
    return ok;
  }

  const std::string& server() const { return server_; }
  const std::string& client() const { return client_; }

  // Runs fn on a thread of its own inside namespace ns; sockets it makes belong there.
  template <class F>
  static auto RunIn(const std::string& ns, F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    std::string err;
    std::thread t([&] {
      const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        err = fmt::format("enter namespace {}: {}", ns, ErrnoText(errno));
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      out.emplace(fn());
    });
    t.join();
    if (!out) throw std::runtime_error(err);
    return std::move(*out);
  }

 private:
  std::string server_, client_;
  bool madeServer_ = false, madeClient_ = false;
};

// A Server listening on every interface of the server namespace.
struct NsServer {
  NsServer(const NetnsPair& ns, std::string accessToken) {
    auto listener = NetnsPair::RunIn(ns.server(), [this] {
      return net::HttpServer::Listen(":0", [this](net::Request& req, net::Response& resp) { srv->ServeHTTP(req, resp); });
    });
    if (!listener) throw std::runtime_error(listener.error().message());
    http = std::move(*listener);
    config::Config cfg;
    cfg.Port = std::to_string(http->Port());
    cfg.AccessToken = std::move(accessToken);
    cfg.AuthServiceURL = "http://127.0.0.1:1";
    srv = Server::New(std::move(cfg));
    serving = std::thread([this] { (void)http->Serve(); });
  }
  ~NsServer() {
    http->Shutdown();
    serving.join();
  }
  std::string URL() const { return fmt::format("http://{}:{}", kServerAddr, http->Port()); }

  std::unique_ptr<Server> srv;
  std::unique_ptr<net::HttpServer> http;
  std::thread serving;
};

struct Exchange {
  std::string method = "GET";
  std::string url;
  net::Headers headers;
  std::string body;
};

// Each exchange from a fresh client on a thread inside namespace ns. The first one waits
// (generously) for the pair to carry traffic.
std::vector<Result<net::HttpResponse>> Send(const std::string& ns, std::vector<Exchange> list) {
  return NetnsPair::RunIn(ns, [&] {
    net::HttpClient client;
    net::RequestOptions o;
    o.timeout = 20s;
    std::vector<Result<net::HttpResponse>> out;
    for (size_t i = 0; i < list.size(); ++i) {
      net::HttpRequest req{list[i].method, list[i].url, list[i].headers, list[i].body};
      auto r = client.Do(req, o);
      for (auto deadline = std::chrono::steady_clock::now() + 20s;
           i == 0 && !r && std::chrono::steady_clock::now() < deadline; r = client.Do(req, o)) {
        std::this_thread::sleep_for(50ms);
      }
      out.push_back(std::move(r));
    }
    return out;
  });
}

// A WebSocket handshake over a plain socket from namespace ns: the reply's status code.
int Handshake(const std::string& ns, int port, const std::string& extraHeaders) {
  return NetnsPair::RunIn(ns, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, kServerAddr, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    const std::string req = fmt::format(
        "GET /ws/translation HTTP/1.1\r\nHost: {}:{}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n{}\r\n",
        kServerAddr, port, extraHeaders);
    (void)!::write(fd, req.data(), req.size());
    std::string got;
    char buf[1024];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    int status = -1;
    if (got.starts_with("HTTP/1.1 ")) status = std::atoi(got.c_str() + 9);
    return status;
  });
}

class AccessNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    std::string why;
    if (!pair.Make(why)) GTEST_SKIP() << why;
    env.Set("APPDATA", (tmp.path() / "roaming").string())
        .Set("LOCALAPPDATA", (tmp.path() / "local").string())
        .Set("HOME", (tmp.path() / "home").string());
    ASSERT_TRUE(saveToken("signin-token").has_value());
  }
  TempDir tmp;
  ScopedEnv env;
  NetnsPair pair;
};

const std::string* H(const Result<net::HttpResponse>& r, std::string_view name) { return r->Header(name); }

TEST_F(AccessNetnsTest, AnotherComputerNeedsTheAccessToken) {
  NsServer s(pair, kToken);
  const std::string url = s.URL();
  const std::string spoofedHost = fmt::format("127.0.0.1:{}", s.http->Port());
  const std::string cookie = std::string("vernalux_access=") + kToken;
  auto r = Send(pair.client(),
                {
                    {"GET", url + "/api/restore-auth-token", {{"Host", spoofedHost}}},                      // 0
                    {"GET", url + "/api/app-version", {{"Authorization", std::string("Bearer ") + kToken}}},  // 1
                    {"GET", url + "/dashboard/?x=1&token=" + kToken, {{"Accept", "text/html"}}},            // 2
                    {"GET", url + "/api/restore-auth-token", {{"Cookie", cookie}}},                           // 3
                    {"POST", url + "/api/activate", {{"Cookie", cookie}, {"Origin", url}}},                   // 4
                    {"POST", url + "/api/activate", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}}, // 5
                    {"GET", url + "/", {{"Accept", "text/html"}}},                                            // 6
                    {"GET", url + "/api/app-version", {{"Authorization", "Bearer wrong"}}},                   // 7
                });
  for (size_t i = 0; i < r.size(); ++i) ASSERT_TRUE(r[i]) << i << ": " << r[i].error().message();

  EXPECT_EQ(r[0]->status, 401);  // the Host names loopback, the peer is not
  EXPECT_EQ(r[0]->body, "access token required\n");
  EXPECT_EQ(r[1]->status, 200);
  EXPECT_NE(r[1]->body.find("\"version\""), std::string::npos);
  EXPECT_EQ(r[2]->status, 302);
  ASSERT_NE(H(r[2], "Location"), nullptr);
  EXPECT_EQ(*H(r[2], "Location"), "/dashboard/?x=1");
  ASSERT_NE(H(r[2], "Set-Cookie"), nullptr);
  EXPECT_EQ(*H(r[2], "Set-Cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(r[3]->status, 200);  // the token route serves the address the browser used
  EXPECT_EQ(r[3]->body, "{\"token\":\"signin-token\"}\n");
  EXPECT_EQ(r[4]->status, 200);
  ASSERT_NE(H(r[4], "Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*H(r[4], "Access-Control-Allow-Origin"), url);
  EXPECT_EQ(r[5]->status, 403);
  EXPECT_EQ(r[6]->status, 401);
  EXPECT_EQ(*H(r[6], "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r[6]->body.find("?token="), std::string::npos);
  EXPECT_EQ(r[7]->status, 401);

  EXPECT_EQ(Handshake(pair.client(), s.http->Port(), ""), 401);
  EXPECT_EQ(Handshake(pair.client(), s.http->Port(), fmt::format("Origin: {}\r\n", url)), 401);
  EXPECT_EQ(Handshake(pair.client(), s.http->Port(), fmt::format("Origin: {}\r\nCookie: {}\r\n", url, cookie)), 101);

  // The same listener still serves this computer as before, without a token.
  auto local = Send(pair.server(), {{"GET", fmt::format("http://127.0.0.1:{}/api/app-version", s.http->Port())}});
  ASSERT_TRUE(local[0]) << local[0].error().message();
  EXPECT_EQ(local[0]->status, 200);
}

TEST_F(AccessNetnsTest, WithoutAConfiguredTokenAnotherComputerIsRefused) {
  NsServer s(pair, "");
  const std::string url = s.URL();
  auto r = Send(pair.client(),
                {
                    {"GET", url + "/api/restore-auth-token", {{"Host", fmt::format("127.0.0.1:{}", s.http->Port())}}},
                    {"GET", url + "/?token=anything", {{"Accept", "text/html"}}},
                    {"POST", url + "/api/translation/stop", {{"Authorization", "Bearer anything"}}},
                });
  for (size_t i = 0; i < r.size(); ++i) ASSERT_TRUE(r[i]) << i << ": " << r[i].error().message();
  EXPECT_EQ(r[0]->status, 403);
  EXPECT_EQ(r[0]->body, "remote access disabled: set VERNALUX_ACCESS_TOKEN\n");
  EXPECT_EQ(r[1]->status, 403);
  EXPECT_NE(r[1]->body.find("VERNALUX_ACCESS_TOKEN"), std::string::npos);
  EXPECT_EQ(r[1]->body.find("anything"), std::string::npos);
  EXPECT_EQ(r[2]->status, 403);
  EXPECT_EQ(Handshake(pair.client(), s.http->Port(), ""), 403);
}

}  // namespace
}  // namespace vx::server
