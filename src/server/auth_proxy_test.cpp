/*
 * Tests AuthServiceClient::Forward against a FakeHttpServer whose handler returns a chosen
 * FakeResponse. Each test calls Forward, then checks both the reply it got and what the fake
 * recorded through LastRequest and RequestCount. Together the tests cover which headers are passed
 * on and under what names, methods, queries and bodies, redirects that are not followed, the two
 * failure kinds, and compressed replies that come back decoded.
 */
#include "server/auth_proxy.h"

#include <gtest/gtest.h>

#include "tests/support/fake_http_server.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;

// The first letter and each letter after a '-' become upper case, and all other letters become
// lower case, so "X-CUSTOM-thing" turns into "X-Custom-Thing"; "bad header" contains a space,
// which is outside the token set, so it comes back unchanged.
TEST(AuthProxyHelpers, CanonicalKeys) {
  EXPECT_EQ(canonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(canonicalHeaderKey("X-CUSTOM-thing"), "X-Custom-Thing");
  EXPECT_EQ(canonicalHeaderKey("authorization"), "Authorization");
  EXPECT_EQ(canonicalHeaderKey("bad header"), "bad header");
}

TEST(AuthProxy, PassesTheCallThroughAsReceived) {
  FakeHttpServer svc([](const FakeRequest&) {
    return FakeResponse{201, {{"Content-Type", "application/json; charset=utf-8"}, {"Set-Cookie", "s=1"}},
                        R"({"token":"abc"})"};
  });
  // The base ends in "//"; Forward trims trailing slashes before appending "/" + path, so the fake
  // sees "/register?..." and not "///register?...".
  AuthServiceClient c{svc.URL() + "//"};
  // Names are lower case so canonical renaming shows; host, content-length and transfer-encoding
  // are stripped, and x-multi appears twice to prove both values survive in order.
  const net::Headers in = {{"host", "127.0.0.1:8004"},
                           {"content-type", "application/json"},
                           {"content-length", "999"},
                           {"transfer-encoding", "chunked"},
                           {"authorization", "Bearer t0"},
                           {"cookie", "a=1"},
                           {"x-multi", "one"},
                           {"x-multi", "two"}};
  auto r = c.Forward("POST", "register", "ref=x&y=%20z", in, R"({"email":"a@b.c"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 201);
  // The fake also sends Set-Cookie, but AuthServiceReply holds only status, Content-Type and body,
  // so that header does not reach the caller.
  EXPECT_EQ(r->contentType, "application/json; charset=utf-8");
  EXPECT_EQ(r->body, R"({"token":"abc"})");

  ASSERT_EQ(svc.RequestCount(), 1u);
  const FakeRequest got = svc.LastRequest();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/register?ref=x&y=%20z");
  EXPECT_EQ(got.body, R"({"email":"a@b.c"})");
  EXPECT_EQ(*got.Header("Host"), fmt::format("127.0.0.1:{}", svc.Port()));
  EXPECT_EQ(*got.Header("Content-Length"), "17");
  EXPECT_EQ(got.Header("Transfer-Encoding"), nullptr);
  // Passed-on headers keep their order, all values, under canonical names.
  net::Headers passed;
  // Host and Content-Length are added by the client, so they are filtered out before comparing;
  // what remains must match `want` exactly, including order.
  for (const auto& [k, v] : got.headers) {
    if (k != "Host" && k != "Content-Length") passed.emplace_back(k, v);
  }
  const net::Headers want = {{"Content-Type", "application/json"},
                             {"Authorization", "Bearer t0"},
                             {"Cookie", "a=1"},
                             {"X-Multi", "one"},
                             {"X-Multi", "two"}};
  EXPECT_EQ(passed, want);
}

TEST(AuthProxy, MethodsQueriesAndBodies) {
  FakeHttpServer svc([](const FakeRequest&) { return FakeResponse{204, {}, ""}; });
  // The handler answers 204 with no headers, so contentType must stay empty for every method.
  AuthServiceClient c{svc.URL()};
  const struct {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    const char* wantTarget;
  } cases[] = {
      {"GET", "validate-token", "", "", "/validate-token"},
      {"DELETE", "logout", "all=1", "", "/logout?all=1"},
      {"PUT", "change-password", "", "{\"p\":1}", "/change-password"},
      {"PATCH", "onboard", "a=b", "x", "/onboard?a=b"},
      {"GET", "api/v1/users/a%2Fb", "", "", "/api/v1/users/a%2Fb"},
  };
  // The path's "%2F" escape must reach the service as given, and an empty query must add no "?".
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.method);
    auto r = c.Forward(cs.method, cs.path, cs.query, {}, cs.body);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 204);
    EXPECT_FALSE(r->contentType.has_value());
    auto got = svc.LastRequest();
    EXPECT_EQ(got.method, cs.method);
    EXPECT_EQ(got.target, cs.wantTarget);
    EXPECT_EQ(got.body, cs.body);
  }
}

// Were the redirect followed, a second request would reach the fake and the body would read
// "followed"; RequestCount of 1 and the body "moved" show the 302 is handed back as it came.
TEST(AuthProxy, RedirectsComeBackUnfollowed) {
  FakeHttpServer svc([](const FakeRequest& r) {
    if (r.path == "/api/v1/login") return FakeResponse{302, {{"Location", "/elsewhere"}, {"Content-Type", "text/html"}}, "moved"};
    return FakeResponse{200, {}, "followed"};
  });
  AuthServiceClient c{svc.URL()};
  auto r = c.Forward("POST", "api/v1/login", "", {}, "{}");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved");
  EXPECT_EQ(r->contentType, "text/html");
  EXPECT_EQ(svc.RequestCount(), 1u);
}

// All three cases end with no headers seen, which is what Forward maps to unreachable.
TEST(AuthProxy, NoReplyIsUnreachable) {
  // A closed port.
  int closedPort = 0;
  {
    // The scope destroys the fake server, so the port it held is closed when Forward connects to
    // it.
    FakeHttpServer gone;
    closedPort = gone.Port();
  }
  AuthServiceClient closed{fmt::format("http://127.0.0.1:{}", closedPort)};
  auto r = closed.Forward("GET", "validate-token", "", {}, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AuthCallFailure::unreachable);

  // A service slower than the time-out (shortened from 15 s for the test).
  FakeHttpServer slow([](const FakeRequest&) {
    FakeResponse out{200, {}, "late"};
    out.delay = 3s;
    return out;
  });
  AuthServiceClient c{slow.URL()};
  // The service waits 3 s; with a 200 ms time-out, finishing in under 2 s shows the time-out ends
  // the call rather than the reply arriving.
  c.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  auto t = c.Forward("POST", "register", "", {}, "{}");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), AuthCallFailure::unreachable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // A connection dropped without an answer.
  FakeHttpServer drop([](const FakeRequest&) {
    FakeResponse out;
    out.dropConnection = true;
    return out;
  });
  AuthServiceClient d{drop.URL()};
  auto dr = d.Forward("GET", "refresh-token", "", {}, "");
  ASSERT_FALSE(dr.has_value());
  EXPECT_EQ(dr.error(), AuthCallFailure::unreachable);
}

// An empty base, one without a scheme, one with no host and one with an unclosed IPv6 bracket all
// fail while the URL is being built, before anything is sent.
TEST(AuthProxy, UnusableTargetsCannotBeBuilt) {
  for (const char* base : {"", "not a url", "http://", "http://[::1"}) {
    SCOPED_TRACE(base);
    AuthServiceClient c{base};
    auto r = c.Forward("GET", "register", "", {}, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AuthCallFailure::cannotBuild);
  }
  // Port 1 is never contacted here: a query byte at or below 0x20 (a space, a newline) is refused
  // first.
  AuthServiceClient c{"http://127.0.0.1:1"};
  EXPECT_EQ(c.Forward("GET", "register", "a=b c", {}, "").error(), AuthCallFailure::cannotBuild);
  EXPECT_EQ(c.Forward("GET", "register", "a=\n", {}, "").error(), AuthCallFailure::cannotBuild);
}

// The fake compresses its reply only when the request carries Accept-Encoding; that header makes
// Forward turn on decodeContent, so the caller receives the decoded text while the header itself
// is passed on unchanged.
TEST(AuthProxy, CompressedRepliesComeBackPlain) {
  const unsigned char gzBytes[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                   0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0xc8, 0x40, 0xa2,
                                   0x00, 0x9f, 0xa1, 0xca, 0x09, 0x13, 0x00, 0x00, 0x00};
  FakeHttpServer svc([&](const FakeRequest& r) {
    if (r.Header("Accept-Encoding") == nullptr) return FakeResponse{200, {{"Content-Type", "text/plain"}}, "plain"};
    return FakeResponse{200,
                        {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                        std::string(reinterpret_cast<const char*>(gzBytes), sizeof gzBytes)};
  });
  AuthServiceClient c{svc.URL()};
  auto r = c.Forward("GET", "validate-token", "", {{"accept-encoding", "gzip, deflate, br"}}, "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "hello, hello, hello");
  EXPECT_EQ(*svc.LastRequest().Header("Accept-Encoding"), "gzip, deflate, br");
  // Without Accept-Encoding from the caller, none is added, and the service replies in plain form.
  auto p = c.Forward("GET", "validate-token", "", {}, "");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->body, "plain");
  EXPECT_EQ(svc.LastRequest().Header("Accept-Encoding"), nullptr);
}

}  // namespace
}  // namespace vx::server
