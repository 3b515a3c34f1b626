// The CORS wrapper, the origin refusals and the activation route, over a real connection.
#include <atomic>

#include <gtest/gtest.h>

#include "server/file_tree.h"
#include "server/reply.h"
#include "server/test_harness.h"

namespace vx::server {
namespace {

using testing::TestServer;

// Returns a pointer that is null when the header is absent, so tests check for nullptr before they
// dereference it.
const std::string* H(const net::HttpResponse& r, std::string_view name) { return r.Header(name); }

TEST(TrustedOrigin, Table) {
  struct Case {
    const char* origin;
    bool want;
  } cases[] = {
      {"http://localhost:8004", true},
      {"http://127.0.0.1:8004", true},
      {"http://wails.localhost", true},  // the web view's own host
      {"http://localhost:8005", false},
      {"http://localhost", false},
      {"https://localhost:8004", false},  // only http
      {"http://evil.example", false},
      {"http://localhost:8004.evil.example", false},
      {"http://127.0.0.1:80040", false},
      {"null", false},
      {"", false},
      {"localhost:8004", false},
      {"http://[::1]:8004", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTrustedOrigin(c.origin, "8004", "wails.localhost"), c.want) << c.origin;
  EXPECT_FALSE(isTrustedOrigin("http://", "8004", ""));
  EXPECT_FALSE(isTrustedOrigin("http://wails.localhost", "8004", ""));
}

// Each test gets its own server, with a default config and no frontend files; Trusted and Loopback
// build the two origins that this server's port should echo.
class CorsTest : public ::testing::Test {
 protected:
  // An empty file tree: what reaches the frontend handler is recognisable whatever interface
  // this build embeds.
  static Options NoFrontend() {
    Options o;
    o.frontend = memoryTree({});
    return o;
  }
  CorsTest() : ts(config::Config{}, NoFrontend()) {}
  std::string Trusted() const { return "http://localhost:" + std::to_string(ts.Port()); }
  std::string Loopback() const { return "http://127.0.0.1:" + std::to_string(ts.Port()); }
  TestServer ts;
};

// These headers are expected whatever the origin; what labels the failure messages.
void ExpectCorsCommon(const net::HttpResponse& r, const std::string& what) {
  ASSERT_NE(H(r, "Access-Control-Allow-Methods"), nullptr) << what;
  EXPECT_EQ(*H(r, "Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << what;
  EXPECT_EQ(*H(r, "Access-Control-Allow-Headers"), "*") << what;
  EXPECT_EQ(*H(r, "Access-Control-Allow-Credentials"), "true") << what;
}

// A preflight answers 200 with an empty body on every path, even unknown ones, the activation
// route, the event channel and a doubled-slash path. Only the two trusted origins are echoed, with
// Vary: Origin.
TEST_F(CorsTest, OptionsOnEveryPath) {
  const std::string foreign = "http://evil.example";
  for (const char* path : {"/", "/api/nope", "/api/activate", "/ws/translation", "/dashboard/x", "/a//b"}) {
    for (const std::string& origin : {Trusted(), Loopback(), foreign, std::string()}) {
      net::Headers h;
      // An empty origin means no Origin header is sent at all.
      if (!origin.empty()) h.emplace_back("Origin", origin);
      auto r = ts.Do("OPTIONS", path, {}, h);
      const std::string what = std::string(path) + " from " + origin;
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 200) << what;
      EXPECT_EQ(r->body, "") << what;
      ExpectCorsCommon(*r, what);
      if (origin == Trusted() || origin == Loopback()) {
        ASSERT_NE(H(*r, "Access-Control-Allow-Origin"), nullptr) << what;
        EXPECT_EQ(*H(*r, "Access-Control-Allow-Origin"), origin);
        ASSERT_NE(H(*r, "Vary"), nullptr);
        EXPECT_EQ(*H(*r, "Vary"), "Origin");
      } else {
        EXPECT_EQ(H(*r, "Access-Control-Allow-Origin"), nullptr) << what;
      }
    }
  }
}

// A foreign GET still gets its answer, but without Access-Control-Allow-Origin.
TEST_F(CorsTest, TrustedOriginEchoedForeignNot) {
  auto r = ts.Get("/api/nope", {{"Origin", Trusted()}});
  ASSERT_TRUE(r);
  ASSERT_NE(H(*r, "Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*H(*r, "Access-Control-Allow-Origin"), Trusted());
  ExpectCorsCommon(*r, "trusted GET");

  r = ts.Get("/api/nope", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);  // reading is not refused; the browser just may not show it
  EXPECT_EQ(H(*r, "Access-Control-Allow-Origin"), nullptr);
  ExpectCorsCommon(*r, "foreign GET");
}

TEST_F(CorsTest, ForeignOriginMayNotChangeState) {
  // Atomic because over-the-wire requests run the callback on the server's side while the test
  // thread reads the count.
  std::atomic<int> activations{0};
  ts.server().OnActivate([&] { ++activations; });
  // Each state-changing method from a foreign origin gets the plain-text 403 that writeError
  // produces, and the callback never runs.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    auto r = ts.Do(method, "/api/activate", "{}", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << method;
    EXPECT_EQ(r->body, "untrusted origin\n");
    EXPECT_EQ(*H(*r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*H(*r, "X-Content-Type-Options"), "nosniff");
  }
  // https on the right host is still foreign.
  auto r = ts.Do("POST", "/api/activate", "", {{"Origin", "https://localhost:" + std::to_string(ts.Port())}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(activations.load(), 0);

  // Trusted origin, and no Origin at all (a second instance, curl): allowed.
  r = ts.Do("POST", "/api/activate", "", {{"Origin", Trusted()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = ts.Do("POST", "/api/activate", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Two: one from the trusted origin and one with no Origin header.
  EXPECT_EQ(activations.load(), 2);
}

// A foreign origin fails the handshake with HTTP 403 and leaves no registered client, while a
// trusted origin and an absent one both connect.
TEST_F(CorsTest, ForeignOriginMayNotOpenEventChannel) {
  auto c = ts.Connect({{"Origin", "http://evil.example"}});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrorKind::kHTTPStatus, 403)) << c.error().message();
  EXPECT_EQ(testing::ServerInternals::clientCount(ts.server()), 0u);

  auto ok = ts.Connect({{"Origin", Trusted()}});
  ASSERT_TRUE(ok) << ok.error().message();
  auto plain = ts.Connect();
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE(ts.WaitForClients(2));
}

// Activation answers ok whether or not the body is JSON and whether or not a callback is set.
TEST_F(CorsTest, ActivateAnswersOkWithOrWithoutCallback) {
  auto r = ts.Do("POST", "/api/activate", "not even json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(*H(*r, "Content-Type"), "application/json");

  // In-process, as the web view calls it; the callback runs on the request's thread.
  std::thread::id ran;
  ts.server().OnActivate([&] { ran = std::this_thread::get_id(); });
  net::Response resp = ts.Call("POST", "/api/activate");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(ran, std::this_thread::get_id());

  // GET on a POST route falls through to the frontend handler.
  resp = ts.Call("GET", "/api/activate");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"error\":\"index.html missing in frontend build\"}\n");
}

// Doubled slashes are cleaned with a 301 whose Location keeps the query byte for byte, %20
// included, and the redirect still carries the CORS headers.
TEST_F(CorsTest, PathCleaningOverTheWireKeepsQuery) {
  auto r = ts.Get("//api//activate?x=1&y=%20");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  ASSERT_NE(H(*r, "Location"), nullptr);
  EXPECT_EQ(*H(*r, "Location"), "/api/activate?x=1&y=%20");
  ExpectCorsCommon(*r, "redirect");
}

}  // namespace
}  // namespace vx::server
