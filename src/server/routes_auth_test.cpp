// The sign-in routes end to end: a real listener, a local auth service that records what it
// receives, and the token file in a temporary profile.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/data_protection.h"
#include "server/auth_token.h"
#include "server/server.h"
#include "server/test_harness.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::ReadFile;
using vx::testing::ScopedEnv;
using vx::testing::TempDir;
using TestServer = vx::server::testing::TestServer;

// A temporary profile for the token file and the data-protection key.
class Profile {
 public:
  // The token file sits directly in the profile's app folder; tests read or overwrite it there.
  fs::path TokenFile() const { return p_.AppDir() / "auth_token.json"; }
  // Writes a plain file and points APPDATA at it, so a folder expected under it cannot be made and
  // the token routes fail with 500.
  void BreakRoaming() {
    std::ofstream(p_.Root() / "blocker") << "x";
    p_.Env().Set("APPDATA", (p_.Root() / "blocker").string());
  }

 private:
  vx::testing::TempProfile p_;
};

// Only the auth service address is set; the rest of the config keeps its defaults.
config::Config WithAuth(std::string url) {
  config::Config c;
  c.AuthServiceURL = std::move(url);
  return c;
}

// The Host value a client sends for this server over IPv4.
std::string Host(const TestServer& ts) { return fmt::format("127.0.0.1:{}", ts.Port()); }

// Names compare without regard to case, ports must match exactly, a name without a port counts
// only when the port is 80, and the web view's name counts only when it is set.
TEST(TrustedHost, Names) {
  const struct {
    const char* host;
    const char* port;
    const char* webView;
    bool want;
  } cases[] = {
      {"127.0.0.1:8004", "8004", "", true},
      {"localhost:8004", "8004", "", true},
      {"LocalHost:8004", "8004", "", true},
      {"[::1]:8004", "8004", "", true},
      {"wails.localhost", "8004", "wails.localhost", true},
      {"127.0.0.1:8005", "8004", "", false},
      {"127.0.0.1", "8004", "", false},
      {"localhost", "80", "", true},
      {"evil.example:8004", "8004", "", false},
      {"localhost.evil.example:8004", "8004", "", false},
      {"", "8004", "", false},
      {"", "8004", "", false},
      {"wails.localhost", "8004", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrustedHost(c.host, c.port, c.webView), c.want) << c.host << " port " << c.port << " view " << c.webView;
  }
}

// The fake service adds headers beyond Content-Type so the test can show none of them come back.
TEST(SigninPassThrough, PassesCallsThroughEndToEnd) {
  FakeHttpServer svc([](const FakeRequest&) {
    return FakeResponse{201,
                        {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=1"}, {"X-Service", "yes"}},
                        R"({"access_token":"at"})"};
  });
  // A base URL with a trailing slash still yields a recorded target with a single leading slash.
  TestServer ts(WithAuth(svc.URL() + "/"));
  // The query holds an escaped blank to show rawQuery reaches the service as it was sent, neither
  // decoded nor re-encoded.
  auto r = ts.Do("POST", "/register?plan=pro&x=%20y", R"({"email":"a@b.c"})",
                 {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer abc"},
                  {"Cookie", "c=1"},
                  {"x-custom", "v"}});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"access_token":"at"})");
  ASSERT_NE(r->Header("Content-Type"), nullptr);
  EXPECT_EQ(*r->Header("Content-Type"), "application/json");
  // Set-Cookie and X-Service are dropped because writeServiceReply copies only status,
  // Content-Type and body.
  EXPECT_EQ(r->Header("Set-Cookie"), nullptr);
  EXPECT_EQ(r->Header("X-Service"), nullptr);

  ASSERT_EQ(svc.RequestCount(), 1u);
  const FakeRequest got = svc.LastRequest();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/register?plan=pro&x=%20y");
  EXPECT_EQ(got.body, R"({"email":"a@b.c"})");
  EXPECT_EQ(*got.Header("Host"), fmt::format("127.0.0.1:{}", svc.Port()));  // not the local server's
  // 17 is the byte length of the JSON body, which is sent with a length and not chunked.
  EXPECT_EQ(*got.Header("Content-Length"), "17");
  EXPECT_EQ(got.Header("Transfer-Encoding"), nullptr);
  EXPECT_EQ(*got.Header("Authorization"), "Bearer abc");
  EXPECT_EQ(*got.Header("Cookie"), "c=1");
  EXPECT_EQ(*got.Header("Content-Type"), "application/json");
  ASSERT_NE(got.Header("X-Custom"), nullptr);
  // The header was sent as lower-case x-custom; Header() finds it either way, so the loop looks at
  // the stored keys for the spelling X-Custom.
  bool canonical = false;
  for (const auto& [k, v] : got.headers) canonical |= (k == "X-Custom");
  EXPECT_TRUE(canonical);
}

// Methods other than POST show that the pass-through routes, registered without a method, accept
// any method.
TEST(SigninPassThrough, EveryRouteReachesItsTarget) {
  FakeHttpServer svc([](const FakeRequest&) { return FakeResponse{200, {{"Content-Type", "text/plain"}}, "ok"}; });
  TestServer ts(WithAuth(svc.URL()));
  const struct {
    const char* method;
    const char* path;
    const char* wantTarget;
  } cases[] = {
      {"POST", "/register", "/register"},
      {"POST", "/logout", "/logout"},
      {"PUT", "/onboard", "/onboard"},
      {"POST", "/change-password", "/change-password"},
      {"POST", "/api/v1/login", "/api/v1/login"},
      {"GET", "/validate-token?t=1", "/validate-token?t=1"},
      {"DELETE", "/refresh-token", "/refresh-token"},
      {"GET", "/api/v1/users/42", "/api/v1/users/42"},
      {"GET", "/api/v1/users/a%2Fb", "/api/v1/users/a%2Fb"},
      {"GET", "/api/v1/users/a%20b?full=1", "/api/v1/users/a%20b?full=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ts.Do(c.method, c.path);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
    auto got = svc.LastRequest();
    EXPECT_EQ(got.method, c.method);
    // The %2F and %20 cases show the {id} value, decoded for matching, is escaped again by
    // PathEscape and reaches the service as sent.
    EXPECT_EQ(got.target, c.wantTarget);
  }
  // The users route is GET only: a POST falls through to the frontend, never to the service.
  const size_t before = svc.RequestCount();
  auto post = ts.Do("POST", "/api/v1/users/42", "{}");
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(svc.RequestCount(), before);
}

// The 302's Location is dropped like every header but Content-Type, so the client sees the status
// and body but is sent nowhere.
TEST(SigninPassThrough, RedirectsArePassedBackWithoutLocation) {
  FakeHttpServer svc([](const FakeRequest&) {
    return FakeResponse{302, {{"Location", "https://elsewhere.example/"}, {"Content-Type", "text/html"}}, "moved"};
  });
  TestServer ts(WithAuth(svc.URL()));
  auto r = ts.Do("POST", "/api/v1/login", "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved");
  EXPECT_EQ(r->Header("Location"), nullptr);
  EXPECT_EQ(*r->Header("Content-Type"), "text/html");
  EXPECT_EQ(svc.RequestCount(), 1u);
}

TEST(SigninPassThrough, FailureReplies) {
  const std::string unreachable = "{\"error\":\"could not reach auth service\"}\n";
  // A port that had a listener and is closed again gives a connection failure.
  int closedPort = 0;
  {
    FakeHttpServer gone;
    closedPort = gone.Port();
  }
  {
    TestServer ts(WithAuth(fmt::format("http://127.0.0.1:{}", closedPort)));
    auto r = ts.Do("POST", "/register", "{}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, unreachable);
    EXPECT_EQ(*r->Header("Content-Type"), "application/json");
  }
  {
    FakeHttpServer slow([](const FakeRequest&) {
      FakeResponse out{200, {}, "late"};
      out.delay = 3s;
      return out;
    });
    Options o;
    o.authServiceTimeout = 200ms;  // stands in for the 15 s of the real service
    TestServer ts(WithAuth(slow.URL()), o);
    // The pass-through and login-google share one client, so both hit its timeout and answer the
    // same JSON 502.
    for (const char* path : {"/validate-token", "/login-google"}) {
      SCOPED_TRACE(path);
      auto r = ts.Get(path);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 502);
      EXPECT_EQ(r->body, unreachable);
    }
  }
  {
    // An unparsable base URL fails before any connection, giving the plain-text 502 of
    // AuthCallFailure::cannotBuild.
    TestServer ts(WithAuth("http://[::1"));
    auto r = ts.Do("POST", "/register", "{}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, "failed to build proxy request\n");
    EXPECT_EQ(*r->Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(LoginGoogle, RedirectsToTheServiceURLOrPassesTheReplyBack) {
  std::string answer;
  int status = 200;
  // answer and status are captured by reference, so each case below changes what the next request
  // receives.
  FakeHttpServer svc([&](const FakeRequest&) { return FakeResponse{status, {{"Content-Type", "application/json"}}, answer}; });
  TestServer ts(WithAuth(svc.URL()));

  answer = R"({"url":"https://accounts.example/o/auth?x=1&y=2"})";
  // The query is forwarded but the browser's Cookie and Authorization are not, because loginGoogle
  // passes no headers.
  auto r = ts.Get("/login-google?state=x", {{"Cookie", "c=1"}, {"Authorization", "Bearer t"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->Header("Location"), nullptr);
  // The Location keeps '&' and '?' as they are, since headerSafeURL escapes only control bytes.
  EXPECT_EQ(*r->Header("Location"), "https://accounts.example/o/auth?x=1&y=2");
  auto got = svc.LastRequest();
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/api/v1/desktop/google/login?state=x");
  EXPECT_EQ(got.Header("Cookie"), nullptr);
  EXPECT_EQ(got.Header("Authorization"), nullptr);

  const struct {
    const char* name;
    int status;
    std::string body;
  } passed[] = {
      {"empty url", 200, R"({"url": ""})"},
      {"url not a string", 200, R"({"url": 5})"},
      {"not JSON", 503, "busy"},
      {"error object", 400, R"({"error":"bad state"})"},
  };
  // Each reply without a non-empty url string goes back as the service sent it, status included,
  // with no Location.
  for (const auto& p : passed) {
    SCOPED_TRACE(p.name);
    answer = p.body;
    status = p.status;
    auto q = ts.Get("/login-google");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->status, p.status);
    EXPECT_EQ(q->body, p.body);
    EXPECT_EQ(*q->Header("Content-Type"), "application/json");
    EXPECT_EQ(q->Header("Location"), nullptr);
    // This request has no query, so the forwarded target has none either.
    EXPECT_EQ(svc.LastRequest().target, "/api/v1/desktop/google/login");
  }
}

// Covers a restore with no file, a save and restore round trip, signing out, and bodies that
// decodeBody refuses.
TEST(TokenRoutes, SaveRestoreAndSignOut) {
  Profile profile;
  TestServer ts;
  auto restore = [&] {
    auto r = ts.Get("/api/restore-auth-token");
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    return r ? r->body : std::string();
  };
  EXPECT_EQ(restore(), "{\"token\":\"\"}\n");  // no file yet

  auto s = ts.Do("POST", "/api/save-auth-token", R"({"token":"tok<1>"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->status, 200);
  EXPECT_EQ(s->body, "{\"status\":\"ok\"}\n");
  // The restored token's < and > come back escaped by writeJSON, while loadAuthToken reads the raw
  // value.
  EXPECT_EQ(restore(), "{\"token\":\"tok\\u003c1\\u003e\"}\n");
  // The file on disk is in protected form, not plain JSON.
  EXPECT_TRUE(platform::IsProtectedData(ReadFile(profile.TokenFile())));
  EXPECT_EQ(loadAuthToken().value_or("?"), "tok<1>");

  // Signing out: an empty token, or a body without one.
  for (const char* body : {R"({"token":""})", "{}"}) {
    // A token is saved first so each sign-out starts signed in.
    ASSERT_TRUE(ts.Do("POST", "/api/save-auth-token", R"({"token":"again"})").has_value());
    auto out = ts.Do("POST", "/api/save-auth-token", body);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, 200);
    // A body without token leaves tokenBody's empty string, which saves just like an explicit
    // empty token.
    EXPECT_EQ(restore(), "{\"token\":\"\"}\n");
  }

  for (const char* bad : {"", "not json", R"({"token":5})", "[1]"}) {
    SCOPED_TRACE(bad);
    auto r = ts.Do("POST", "/api/save-auth-token", bad);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "invalid body\n");
  }
}

// Both a non-JSON file and a short binary prefix followed by filler restore as signed out with
// 200, never as an error.
TEST(TokenRoutes, DamagedFileRestoresEmpty) {
  Profile profile;
  TestServer ts;
  ASSERT_EQ(ts.Do("POST", "/api/save-auth-token", R"({"token":"t"})")->status, 200);
  for (const std::string& content : {std::string("not json"), std::string("VXDP\x01", 5) + "garbage-garbage-garbage-x"}) {
    // Written in binary so the prefix bytes land as given.
    std::ofstream(profile.TokenFile(), std::ios::binary | std::ios::trunc) << content;
    auto r = ts.Get("/api/restore-auth-token");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"token\":\"\"}\n");
    EXPECT_FALSE(loadAuthToken().has_value());
  }
  // The plain form of older files is still read.
  std::ofstream(profile.TokenFile(), std::ios::trunc) << R"({"token":"plain"})";
  EXPECT_EQ(ts.Get("/api/restore-auth-token")->body, "{\"token\":\"plain\"}\n");
}

// With APPDATA pointing at a file, every route that needs the token folder answers 500 with the
// file system's message as plain text.
TEST(TokenRoutes, FolderFailuresAre500) {
  Profile profile;
  profile.BreakRoaming();
  TestServer ts;
  for (auto [method, path, body] : {std::tuple{"POST", "/api/save-auth-token", R"({"token":"t"})"},
                                    std::tuple{"GET", "/api/restore-auth-token", ""},
                                    std::tuple{"POST", "/api/deep-link", R"({"url":"vernalux://auth/success?token=t"})"}}) {
    SCOPED_TRACE(path);
    auto r = ts.Do(method, path, body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 500);
    EXPECT_NE(r->body.find("not a directory"), std::string::npos) << r->body;
    EXPECT_EQ(*r->Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(DeepLinkRoute, SavesTheTokenAndCallsBack) {
  Profile profile;
  TestServer ts;
  // Before the window sets its callback the link only saves the token.
  auto early = ts.Do("POST", "/api/deep-link", R"({"url":"vernalux://auth/success?token=first"})");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(loadAuthToken().value_or("?"), "first");

  std::vector<std::string> calls;
  // deepLink reads the callback on each request, so setting it takes effect for the next link.
  ts.server().OnDeepLink([&](std::string token) { calls.push_back(std::move(token)); });
  // The scheme is matched without regard to case, only the first token is used, and %2B and +
  // decode to '+' and a blank.
  auto r = ts.Do("POST", "/api/deep-link", R"({"url":"VERNALUX://auth/success?token=a%2Bb+c&token=x"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(calls, std::vector<std::string>{"a+b c"});
  EXPECT_EQ(loadAuthToken().value_or("?"), "a+b c");
  EXPECT_EQ(ts.Get("/api/restore-auth-token")->body, "{\"token\":\"a+b c\"}\n");
}

// No token, an empty token, a bare scheme, a differently cased path, or no url at all each answer
// "ignored" with 200, saving nothing and calling nothing.
TEST(DeepLinkRoute, LinksWithoutATokenAreIgnored) {
  Profile profile;
  TestServer ts;
  int calls = 0;
  ts.server().OnDeepLink([&](std::string) { ++calls; });
  for (const char* body : {R"({"url":"vernalux://auth/success"})", R"({"url":"vernalux://auth/success?token="})",
                           R"({"url":"vernalux://"})", R"({"url":"vernalux://AUTH/success?token=t"})", "{}"}) {
    SCOPED_TRACE(body);
    auto r = ts.Do("POST", "/api/deep-link", body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"status\":\"ignored\"}\n");
  }
  // None of those links wrote a file.
  EXPECT_FALSE(fs::exists(profile.TokenFile()));
  // An existing file is left as it is.
  ASSERT_TRUE(saveToken("kept").has_value());
  const std::string before = ReadFile(profile.TokenFile());
  ASSERT_EQ(ts.Do("POST", "/api/deep-link", R"({"url":"vernalux://auth/success"})")->status, 200);
  EXPECT_EQ(ReadFile(profile.TokenFile()), before);
  EXPECT_EQ(calls, 0);

  // Bodies that decodeBody refuses answer 400 before the link is looked at.
  for (const char* bad : {"", R"({"url":1})", "nope"}) {
    auto r = ts.Do("POST", "/api/deep-link", bad);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "invalid body\n");
  }
}

// Each token route is tried with three foreign Host values, then with each of the server's own
// names and the web view's name.
TEST(SigninSafety, TokenRoutesRefuseForeignHosts) {
  Profile profile;
  Options o;
  o.webViewHost = "wails.localhost";
  TestServer ts({}, o);
  ASSERT_TRUE(saveToken("secret").has_value());
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } routes[] = {
      {"GET", "/api/restore-auth-token", ""},
      {"POST", "/api/save-auth-token", R"({"token":"planted"})"},
      {"POST", "/api/deep-link", R"({"url":"vernalux://auth/success?token=planted"})"},
  };
  for (const auto& rt : routes) {
    SCOPED_TRACE(rt.path);
    for (const char* host : {"evil.example:8004", "attacker.example", "127.0.0.1:1"}) {
      auto r = ts.Do(rt.method, rt.path, rt.body, {{"Host", host}});
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 403) << host;
      EXPECT_EQ(r->body, "untrusted host\n");
      EXPECT_EQ(r->body.find("secret"), std::string::npos);
    }
    for (std::string host : {Host(ts), fmt::format("localhost:{}", ts.Port()), fmt::format("[::1]:{}", ts.Port()),
                             std::string("wails.localhost")}) {
      auto r = ts.Do(rt.method, rt.path, rt.body, {{"Host", host}});
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->status, 200) << host;
    }
  }
  EXPECT_EQ(loadAuthToken().value_or("?"), "planted");  // only the trusted calls wrote
  // In-process requests of the web view carry its own host.
  auto view = ts.Call("GET", "/api/restore-auth-token", "", {{"Host", "wails.localhost"}});
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.body, "{\"token\":\"planted\"}\n");
  // A call with no Host header is refused: isTrustedHost returns false for an empty host.
  auto noHost = ts.Call("GET", "/api/restore-auth-token");
  EXPECT_EQ(noHost.status, 403);
}

// Origin is checked apart from Host: a POST from a foreign origin gets 403 "untrusted origin" on
// token routes and the pass-through alike, while the server's own origin is answered and echoed in
// Access-Control-Allow-Origin.
TEST(SigninSafety, ForeignOriginsCannotChangeState) {
  Profile profile;
  FakeHttpServer svc([](const FakeRequest&) { return FakeResponse{200, {}, "ok"}; });
  TestServer ts(WithAuth(svc.URL()));
  const std::string own = fmt::format("http://localhost:{}", ts.Port());
  for (const char* path : {"/api/save-auth-token", "/api/deep-link", "/register"}) {
    SCOPED_TRACE(path);
    auto bad = ts.Do("POST", path, R"({"token":"x","url":"vernalux://auth/success?token=x"})",
                     {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->status, 403);
    EXPECT_EQ(bad->body, "untrusted origin\n");
    auto good = ts.Do("POST", path, R"({"token":"x","url":"vernalux://auth/success?token=x"})", {{"Origin", own}});
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->status, 200);
    ASSERT_NE(good->Header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*good->Header("Access-Control-Allow-Origin"), own);
  }
  EXPECT_EQ(svc.RequestCount(), 1u);  // the refused pass-through never reached the service
  // A foreign page's GET is answered but without the header that would let it read the reply.
  auto read = ts.Get("/api/restore-auth-token", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Header("Access-Control-Allow-Origin"), nullptr);
}

}  // namespace
}  // namespace vx::server
