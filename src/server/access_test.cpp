// Who may use the control server, through the peer-address seam: requests are built with a
// chosen remote address and handed to Server::ServeHTTP, so every rule (loopback Host
// allow-list, access token, cookie sign-in, origins, refusal forms) runs as on a connection.
#include "server/access.h"

#include <gtest/gtest.h>

#include "server/auth_token.h"
#include "server/server.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {

using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::ScopedEnv;
using vx::testing::TempDir;

// The access token given to servers built with Make(kToken); RuleTable checks that no reply body
// ever contains it.
constexpr const char* kToken = "s3cret-T0ken";
// Peer addresses go into remoteAddr: kLoopback is this computer and kRemote is another one. Both
// Host values name port 8004, which matches cfg.Port in Make.
constexpr const char* kLoopback = "127.0.0.1:40000";
constexpr const char* kRemote = "10.213.0.2:40000";
constexpr const char* kRemoteHost = "10.213.0.1:8004";
constexpr const char* kLocalHost = "127.0.0.1:8004";

// Each address is checked both ways: isLoopbackAddr must equal the flag, and isRemotePeer must be
// its opposite except for "", which counts as neither loopback nor remote. A missing port, an
// unclosed bracket or a name like "localhost" is not loopback, while IPv4-mapped IPv6 follows the
// embedded IPv4 address.
TEST(LoopbackAddr, Table) {
  const struct {
    const char* addr;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:5000", true},       {"127.255.3.4:1", true},          {"[::1]:5000", true},
      {"[::ffff:127.0.0.1]:9", true}, {"[::ffff:127.9.9.9]:9", true},   {"[::1%lo]:5", true},
      {"10.213.0.2:5000", false},     {"[fd00::2]:5000", false},        {"[::ffff:10.0.0.1]:9", false},
      {"128.0.0.1:1", false},         {"[::2]:1", false},               {"", false},
      {"127.0.0.1", false},           {"[::1", false},                  {"localhost:80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLoopbackAddr(c.addr), c.loopback) << c.addr;
    EXPECT_EQ(isRemotePeer(c.addr), !c.loopback && *c.addr != '\0') << c.addr;
  }
}

// A server on port 8004 (nothing listens: requests go straight to ServeHTTP), an in-memory
// interface, a temporary profile with a saved sign-in token, and optionally an access token.
class AccessTest : public ::testing::Test {
 protected:
  // The profile folders point into the temporary directory so saveToken writes there. The saved
  // "signin-token" is what the "remote token route, own Host" case expects back.
  void SetUp() override {
    env.Set("APPDATA", (tmp.path() / "roaming").string())
        .Set("LOCALAPPDATA", (tmp.path() / "local").string())
        .Set("HOME", (tmp.path() / "home").string());
    // If saving fails, the fixture stops here, since the token route cases depend on the file.
    ASSERT_TRUE(saveToken("signin-token").has_value());
  }

  // An empty accessToken builds the server that the table expects to refuse every remote peer with
  // 403. The default auth URL is loopback port 1; CredentialIsNotPassedOn passes a fake service's
  // URL instead.
  std::unique_ptr<Server> Make(std::string accessToken, std::string authURL = "http://127.0.0.1:1") {
    config::Config cfg;
    cfg.Port = "8004";
    cfg.AccessToken = std::move(accessToken);
    cfg.AuthServiceURL = std::move(authURL);
    Options o;
    // This name is accepted as Host from loopback, and its http origin is accepted for in-process
    // POSTs, as the "loopback web view host" and "in-process web view" cases show.
    o.webViewHost = "wails.localhost";
    // The two distinct page bodies let cases tell the start page from the dashboard.
    o.frontend = memoryTree({{"index.html", "<html>start</html>"}, {"dashboard/index.html", "<html>dash</html>"}});
    return Server::New(std::move(cfg), std::move(o));
  }

  // An empty peer stands for an in-process request with no connection; any other peer is handled
  // as a connection from that address.
  static net::Response Serve(Server& s, std::string peer, std::string method, std::string target,
                             net::Headers headers = {}, std::string body = {}) {
    net::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.headers = std::move(headers);
    req.body = std::move(body);
    req.remoteAddr = std::move(peer);
    // Only requests with a peer may be upgraded, so an in-process request cannot complete a
    // WebSocket handshake.
    req.canUpgrade = !req.remoteAddr.empty();
    net::FillTarget(req);
    net::Response resp;
    // The reply is written into resp directly, with no socket involved.
    s.ServeHTTP(req, resp);
    return resp;
  }

  TempDir tmp;
  // Declared after tmp, so it is destroyed before the temporary directory is.
  ScopedEnv env;
};

// The WebSocket handshake's headers; an accepted one shows as 101 below.
net::Headers Ws(net::Headers more = {}) {
  // The four headers a handshake needs; Host, Origin and Cookie come from `more`.
  net::Headers h = {{"Connection", "Upgrade"},
                    {"Upgrade", "websocket"},
                    {"Sec-WebSocket-Version", "13"},
                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // Extra headers are appended after the handshake ones, keeping their order.
  h.insert(h.end(), more.begin(), more.end());
  return h;
}

// One server with a token and one without are shared by all cases. Beyond status and body, every
// reply must carry the CORS header, a 401 must carry the Bearer challenge, and no body may contain
// the token.
TEST_F(AccessTest, RuleTable) {
  const std::string bearer = std::string("Bearer ") + kToken;
  // Another cookie comes first, so the access cookie has to be found among several.
  const std::string cookie = std::string("theme=dark; vernalux_access=") + kToken;
  // The http origin naming the remote Host; the https form and other addresses are refused in the
  // table.
  const std::string ownOrigin = std::string("http://") + kRemoteHost;
  const struct Case {
    const char* name;
    const char* peer;
    bool tokenSet;
    const char* method;
    const char* target;
    net::Headers headers;  // Host included where the case needs one
    int status;            // 101: WebSocket handshake accepted
    const char* body;      // exact body when not null
  } cases[] = {
      // This computer: today's rules, plus the Host allow-list on every route.
      {"loopback", kLoopback, true, "GET", "/api/app-version", {{"Host", kLocalHost}}, 200, nullptr},
      {"loopback no token set", kLoopback, false, "GET", "/api/translation/status", {{"Host", kLocalHost}}, 200, nullptr},
      {"loopback localhost", kLoopback, true, "GET", "/api/translation/status", {{"Host", "LocalHost:8004"}}, 200, nullptr},
      {"loopback ipv6", "[::1]:5", true, "GET", "/api/translation/status", {{"Host", "[::1]:8004"}}, 200, nullptr},
      {"loopback mapped", "[::ffff:127.0.0.1]:5", true, "GET", "/api/srt/status", {{"Host", kLocalHost}}, 200, nullptr},
      {"loopback web view host", kLoopback, true, "GET", "/api/srt/status", {{"Host", "wails.localhost"}}, 200, nullptr},
      {"loopback rebound name", kLoopback, true, "GET", "/api/translation/status", {{"Host", "evil.example:8004"}}, 403, "untrusted host\n"},
      {"loopback rebound page", kLoopback, false, "GET", "/", {{"Host", "evil.example:8004"}}, 403, "untrusted host\n"},
      {"loopback rebound ws", kLoopback, true, "GET", "/ws/translation", Ws({{"Host", "evil.example:8004"}}), 403, "untrusted host\n"},
      {"loopback wrong port", kLoopback, true, "GET", "/api/applications", {{"Host", "127.0.0.1:8005"}}, 403, "untrusted host\n"},
      {"loopback no Host", kLoopback, true, "GET", "/api/app-version", {}, 403, "untrusted host\n"},
      {"loopback options rebound", kLoopback, true, "OPTIONS", "/api/activate", {{"Host", "evil.example"}}, 403, "untrusted host\n"},
      {"loopback ignores bearer", kLoopback, false, "GET", "/api/app-version", {{"Host", kLocalHost}, {"Authorization", "Bearer x"}}, 200, nullptr},
      {"loopback token query is no sign-in", kLoopback, true, "GET", "/?token=s3cret-T0ken", {{"Host", kLocalHost}}, 200, "<html>start</html>"},
      {"loopback foreign origin POST", kLoopback, true, "POST", "/api/activate", {{"Host", kLocalHost}, {"Origin", "http://evil.example"}}, 403, "untrusted origin\n"},
      {"loopback ws", kLoopback, true, "GET", "/ws/translation", Ws({{"Host", kLocalHost}}), 101, nullptr},
      {"in-process, no Host", "", true, "GET", "/api/app-version", {}, 200, nullptr},
      {"in-process web view", "", false, "POST", "/api/activate", {{"Host", "wails.localhost"}, {"Origin", "http://wails.localhost"}}, 200, nullptr},
      // Another computer, no token configured: refused whatever it brings.
      {"remote disabled", kRemote, false, "GET", "/api/app-version", {{"Host", kRemoteHost}}, 403, "remote access disabled: set VERNALUX_ACCESS_TOKEN\n"},
      {"remote disabled spoofed host", kRemote, false, "GET", "/api/restore-auth-token", {{"Host", kLocalHost}}, 403, "remote access disabled: set VERNALUX_ACCESS_TOKEN\n"},
      {"remote disabled bearer", kRemote, false, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Authorization", "Bearer "}}, 403, nullptr},
      {"remote disabled options", kRemote, false, "OPTIONS", "/api/activate", {{"Host", kRemoteHost}}, 403, nullptr},
      {"remote disabled ws", kRemote, false, "GET", "/ws/translation", Ws({{"Host", kLocalHost}}), 403, nullptr},
      // Another computer, token configured, no or wrong credential.
      {"remote no token", kRemote, true, "GET", "/api/restore-auth-token", {{"Host", kLocalHost}}, 401, "access token required\n"},
      {"remote no token ipv6", "[fd00::2]:7", true, "GET", "/api/app-version", {{"Host", kRemoteHost}}, 401, "access token required\n"},
      {"remote no token mapped", "[::ffff:10.0.0.9]:7", true, "GET", "/api/app-version", {{"Host", kRemoteHost}}, 401, nullptr},
      {"remote wrong bearer", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Authorization", "Bearer s3cret-T0ke"}}, 401, nullptr},
      {"remote longer bearer", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Authorization", bearer + "x"}}, 401, nullptr},
      {"remote basic scheme", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Authorization", std::string("Basic ") + kToken}}, 401, nullptr},
      {"remote wrong cookie", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Cookie", "vernalux_access=nope"}}, 401, nullptr},
      {"remote cookie other name", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Cookie", std::string("vernalux=") + kToken}}, 401, nullptr},
      {"remote wrong query", kRemote, true, "GET", "/api/app-version?token=nope", {{"Host", kRemoteHost}}, 401, nullptr},
      {"remote query on POST", kRemote, true, "POST", "/api/activate?token=s3cret-T0ken", {{"Host", kRemoteHost}}, 401, nullptr},
      {"remote options", kRemote, true, "OPTIONS", "/api/activate", {{"Host", kRemoteHost}}, 401, nullptr},
      {"remote page", kRemote, true, "GET", "/dashboard/", {{"Host", kRemoteHost}}, 401, "access token required\n"},
      {"remote ws", kRemote, true, "GET", "/ws/translation", Ws({{"Host", kRemoteHost}, {"Origin", ownOrigin}}), 401, nullptr},
      // Another computer with the token.
      {"remote bearer", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Authorization", bearer}}, 200, nullptr},
      {"remote bearer any case", kRemote, true, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"authorization", std::string("bEaReR  ") + kToken + " "}}, 200, nullptr},
      {"remote cookie", kRemote, true, "GET", "/dashboard/", {{"Host", kRemoteHost}, {"Cookie", cookie}}, 200, "<html>dash</html>"},
      {"remote cookie ws", kRemote, true, "GET", "/ws/translation", Ws({{"Host", kRemoteHost}, {"Origin", ownOrigin}, {"Cookie", cookie}}), 101, nullptr},
      {"remote ws foreign origin", kRemote, true, "GET", "/ws/translation", Ws({{"Host", kRemoteHost}, {"Origin", "http://evil.example"}, {"Cookie", cookie}}), 403, "untrusted origin\n"},
      {"remote own origin POST", kRemote, true, "POST", "/api/activate", {{"Host", kRemoteHost}, {"Origin", ownOrigin}, {"Cookie", cookie}}, 200, nullptr},
      {"remote https origin POST", kRemote, true, "POST", "/api/activate", {{"Host", kRemoteHost}, {"Origin", std::string("https://") + kRemoteHost}, {"Cookie", cookie}}, 403, "untrusted origin\n"},
      {"remote other origin POST", kRemote, true, "POST", "/api/activate", {{"Host", kRemoteHost}, {"Origin", "http://10.213.0.9:8004"}, {"Cookie", cookie}}, 403, "untrusted origin\n"},
      {"remote token route, own Host", kRemote, true, "GET", "/api/restore-auth-token", {{"Host", kRemoteHost}, {"Cookie", cookie}}, 200, "{\"token\":\"signin-token\"}\n"},
      {"remote save token", kRemote, true, "POST", "/api/save-auth-token", {{"Host", kRemoteHost}, {"Origin", ownOrigin}, {"Cookie", cookie}}, 400, "invalid body\n"},
      {"remote deep link", kRemote, true, "POST", "/api/deep-link", {{"Host", "any.name"}, {"Authorization", bearer}}, 400, "invalid body\n"},
      {"remote options with token", kRemote, true, "OPTIONS", "/api/activate", {{"Host", kRemoteHost}, {"Cookie", cookie}}, 200, ""},
      {"remote install still local only", kRemote, true, "POST", "/api/app-update/install", {{"Host", kRemoteHost}, {"Authorization", bearer}}, 403, "local request required\n"},
      {"remote sign-in", kRemote, true, "GET", "/?token=s3cret-T0ken", {{"Host", kRemoteHost}}, 302, ""},
  };
  // Built once and reused; cases run in table order against the same two servers.
  auto withToken = Make(kToken);
  auto without = Make("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server& s = c.tokenSet ? *withToken : *without;
    net::Response r = Serve(s, c.peer, c.method, c.target, c.headers);
    // An accepted handshake sets upgrade rather than a status, so it is mapped to 101 to fit the
    // table.
    EXPECT_EQ(r.upgrade ? 101 : r.status, c.status);
    // A null body means any body is accepted; "" means the body must be empty, as for the sign-in
    // redirect and the OPTIONS reply with the token.
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    }
    // Every reply passes the CORS wrapper, refusals included.
    EXPECT_NE(r.Header("Access-Control-Allow-Methods"), nullptr);
    // For example "remote wrong bearer" gets a 401 and must carry Bearer realm="vernalux".
    if (r.status == 401) {
      ASSERT_NE(r.Header("WWW-Authenticate"), nullptr);
      EXPECT_EQ(*r.Header("WWW-Authenticate"), "Bearer realm=\"vernalux\"");
    }
    // This covers cases that send the token in the query, a cookie or a header, such as "remote
    // longer bearer", where the token plus "x" is refused and must not be echoed back.
    EXPECT_EQ(r.body.find(kToken), std::string::npos) << "the access token must never be echoed";
  }
}

// The remote peer's own http origin is echoed in Access-Control-Allow-Origin only once the token
// is accepted.
TEST_F(AccessTest, RemoteOriginOfItsOwnAddressIsEchoedOnlyWithTheToken) {
  auto s = Make(kToken);
  const std::string own = std::string("http://") + kRemoteHost;
  net::Response ok = Serve(*s, kRemote, "GET", "/api/app-version",
                           {{"Host", kRemoteHost}, {"Origin", own}, {"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_NE(ok.Header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*ok.Header("Access-Control-Allow-Origin"), own);
  // The same request without Authorization gets a 401 and no Access-Control-Allow-Origin, even
  // though the origin is the peer's own.
  net::Response refused = Serve(*s, kRemote, "GET", "/api/app-version", {{"Host", kRemoteHost}, {"Origin", own}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.Header("Access-Control-Allow-Origin"), nullptr);
  // On this computer an origin named after the Host is not trusted: the Host may be a rebound name.
  net::Response local = Serve(*s, kLoopback, "POST", "/api/activate", {{"Host", kLocalHost}, {"Origin", "http://evil.example:8004"}});
  EXPECT_EQ(local.status, 403);
}

// For GET and HEAD, a matching token parameter yields a 302 that sets the access cookie and points
// back to the same path without that parameter. Only the parameter equal to the token is removed:
// "token=other" stays, the other parameters keep their order and escapes, and the percent-escaped
// form "%2D" still matches. Leading "//" collapses to a single "/", and escaped backslashes stay
// escaped.
TEST_F(AccessTest, SignInSetsTheCookieAndRedirectsWithoutTheToken) {
  auto s = Make(kToken);
  const struct {
    const char* target;
    const char* location;
  } cases[] = {
      {"/?token=s3cret-T0ken", "/"},
      {"/dashboard/?a=1&token=s3cret-T0ken&b=%20&token=other", "/dashboard/?a=1&b=%20&token=other"},
      {"/api/app-version?token=s3cret%2DT0ken", "/api/app-version"},
      {"//evil.example/x?token=s3cret-T0ken", "/evil.example/x"},  // never a reference to another host
      {"/%5C%5Cevil.example?token=s3cret-T0ken", "/%5C%5Cevil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // HEAD must behave like GET, headers included.
    for (const char* method : {"GET", "HEAD"}) {
      net::Response r = Serve(*s, kRemote, method, c.target, {{"Host", kRemoteHost}, {"Accept", "text/html"}});
      EXPECT_EQ(r.status, 302);
      ASSERT_NE(r.Header("Location"), nullptr);
      EXPECT_EQ(*r.Header("Location"), c.location);
      ASSERT_NE(r.Header("Set-Cookie"), nullptr);
      // Path=/ makes the cookie apply to every route, and HttpOnly plus SameSite=Strict are part
      // of the exact value expected.
      EXPECT_EQ(*r.Header("Set-Cookie"), std::string("vernalux_access=") + kToken + "; Path=/; HttpOnly; SameSite=Strict");
    }
  }

  // A token with characters a cookie cannot hold travels escaped and still matches.
  auto odd = Make("a b;c\"%");
  // In the query, '+' reads as a space and %3B, %22 and %25 as ';', '"' and '%', so the query
  // equals the token. The cookie then carries "a%20b%3Bc%22%25", and sending that cookie back is
  // accepted.
  net::Response r = Serve(*odd, kRemote, "GET", "/?token=a+b%3Bc%22%25", {{"Host", kRemoteHost}});
  ASSERT_EQ(r.status, 302);
  EXPECT_EQ(*r.Header("Set-Cookie"), "vernalux_access=a%20b%3Bc%22%25; Path=/; HttpOnly; SameSite=Strict");
  net::Response back = Serve(*odd, kRemote, "GET", "/api/app-version",
                             {{"Host", kRemoteHost}, {"Cookie", "vernalux_access=a%20b%3Bc%22%25"}});
  EXPECT_EQ(back.status, 200);
}

// A GET for a page from a client that asks for text/html gets an HTML refusal; the other kinds of
// request get plain text.
TEST_F(AccessTest, BrowsersGetAPageApiClientsPlainText) {
  auto withToken = Make(kToken);
  auto without = Make("");
  // The Host carries markup, so the page must escape it, and Accept names text/html first.
  const net::Headers browser = {{"Host", "10.213.0.1:8004<script>"}, {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}};

  net::Response page = Serve(*withToken, kRemote, "GET", "/dashboard/?x=%22&token=wrong", browser);
  EXPECT_EQ(page.status, 401);
  EXPECT_EQ(*page.Header("Content-Type"), "text/html; charset=utf-8");
  // The page shows the requested URL rebuilt from Host and target, with the token value replaced
  // by a placeholder: "<" and ">" become &lt; and &gt;, "&" becomes &amp;, the existing %22 stays,
  // and "wrong" is dropped.
  EXPECT_NE(page.body.find("?token="), std::string::npos);
  EXPECT_NE(page.body.find("http://10.213.0.1:8004&lt;script&gt;/dashboard/?x=%22&amp;token=&lt;access token&gt;"),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_EQ(page.body.find("wrong"), std::string::npos);

  // Without a token, a browser gets a 403 page naming the environment variable to set.
  net::Response off = Serve(*without, kRemote, "GET", "/", browser);
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(*off.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(off.body.find("VERNALUX_ACCESS_TOKEN"), std::string::npos);
  EXPECT_NE(off.body.find("remote access is off"), std::string::npos);

  // API paths, the event channel, other methods and clients that do not ask for HTML: plain text.
  const struct {
    const char* method;
    const char* target;
    net::Headers headers;
  } plain[] = {
      {"GET", "/api/app-version", browser},
      {"GET", "/ws/translation", browser},
      {"POST", "/dashboard/", browser},
      {"GET", "/", {{"Host", kRemoteHost}, {"Accept", "*/*"}}},
      {"GET", "/", {{"Host", kRemoteHost}}},
  };
  for (const auto& c : plain) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    net::Response a = Serve(*withToken, kRemote, c.method, c.target, c.headers);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, "access token required\n");
    EXPECT_EQ(*a.Header("Content-Type"), "text/plain; charset=utf-8");
    // The same requests to the server with no token get the plain 403 text instead of a 401.
    net::Response b = Serve(*without, kRemote, c.method, c.target, c.headers);
    EXPECT_EQ(b.status, 403);
    EXPECT_EQ(b.body, "remote access disabled: set VERNALUX_ACCESS_TOKEN\n");
  }
}

// The access credential opens this server only: the sign-in pass-through must not hand it to
// the auth service, while the interface's own Authorization and cookies still go through.
TEST_F(AccessTest, CredentialIsNotPassedOn) {
  // The fake answers every call with 200 "ok", and LastRequest shows what the server forwarded.
  FakeHttpServer svc([](const FakeRequest&) { return FakeResponse{200, {}, "ok"}; });
  auto s = Make(kToken, svc.URL());
  // The access cookie sits between two other cookies, so removing it must leave "a=1; b=2".
  const std::string cookie = std::string("a=1; vernalux_access=") + kToken + "; b=2";

  // The user's own session Bearer and the x=1 query must go through untouched.
  net::Response r = Serve(*s, kRemote, "POST", "/validate-token?x=1",
                          {{"Host", kRemoteHost}, {"Cookie", cookie}, {"Authorization", "Bearer user-session"}}, "{}");
  ASSERT_EQ(r.status, 200);
  FakeRequest got = svc.LastRequest();
  ASSERT_NE(got.Header("Cookie"), nullptr);
  EXPECT_EQ(*got.Header("Cookie"), "a=1; b=2");
  ASSERT_NE(got.Header("Authorization"), nullptr);
  EXPECT_EQ(*got.Header("Authorization"), "Bearer user-session");
  EXPECT_EQ(got.query, "x=1");

  // Here the token is the only cookie, the Bearer value and a query parameter. The Authorization
  // and Cookie headers are dropped entirely, and only "y=2" remains of the query.
  r = Serve(*s, kRemote, "POST", std::string("/register?token=") + kToken + "&y=2",
            {{"Host", kRemoteHost}, {"Authorization", std::string("Bearer ") + kToken},
             {"Cookie", std::string("vernalux_access=") + kToken}},
            "{}");
  ASSERT_EQ(r.status, 200);
  got = svc.LastRequest();
  EXPECT_EQ(got.Header("Authorization"), nullptr);
  EXPECT_EQ(got.Header("Cookie"), nullptr);
  EXPECT_EQ(got.query, "y=2");
  // No forwarded header value may contain the token, whatever its name.
  for (const auto& [k, v] : got.headers) EXPECT_EQ(v.find(kToken), std::string::npos) << k;

  // This computer's requests pass through exactly as before.
  r = Serve(*s, kLoopback, "POST", "/register", {{"Host", kLocalHost}, {"Cookie", cookie}}, "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*svc.LastRequest().Header("Cookie"), cookie);
}

}  // namespace
}  // namespace vx::server
