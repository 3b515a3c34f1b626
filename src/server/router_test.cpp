/*
 * Tests cleanPath against a table and drives a Router holding the control server's route shapes
 * through ServeHTTP. Each handler records the pattern it was registered with and the path values
 * it saw, so a case checks which route ran, or that none ran before a redirect or error. Requests
 * are built from a raw target and passed through net::FillTarget before routing.
 */
#include "server/router.h"

#include <gtest/gtest.h>

namespace vx::server {
namespace {

using namespace std::string_literals;

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/api/languages", "/api/languages"},
      {"//api//languages", "/api/languages"},
      {"/api/./languages", "/api/languages"},
      {"/api/x/../languages", "/api/languages"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/dashboard/", "/dashboard/"},
      {"/dashboard//", "/dashboard/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/..\\x", "/..\\x"},  // a backslash is no separator here
      {"api", "/api"},
  };
  // The table shares one loop, so each failure prints its input.
  for (auto [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // hit is set to the pattern string itself, so a test compares hit with the pattern it expects.
    for (const char* p : {"GET /api/languages", "GET /api/input-devices/{index}/layout",
                          "POST /api/output-devices/{index}/test", "POST /api/translation/start", "/register",
                          "GET /api/v1/users/{id}", "/ws/translation"}) {
      std::string name = p;
      mux.Handle(p, [this, name](net::Request& req, net::Response&) {
        hit = name;
        // Copied because the request is a local of Serve and gone once it returns.
        values = req.pathValues;
      });
    }
    // Registered last; a "/" pattern becomes the fallback whatever its order, and it records
    // "frontend".
    mux.Handle("/", [this](net::Request&, net::Response&) { hit = "frontend"; });
  }

  net::Response Serve(std::string method, std::string target) {
    // Cleared first so a redirect or error leaves hit and values empty.
    hit.clear();
    values.clear();
    net::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    net::FillTarget(req);
    net::Response resp;
    mux.ServeHTTP(req, resp);
    return resp;
  }

  Router mux;
  std::string hit;
  std::map<std::string, std::string, std::less<>> values;
};

TEST_F(RouterTest, MethodAndPathTogether) {
  struct Case {
    const char* method;
    const char* target;
    const char* want;
  } cases[] = {
      {"GET", "/api/languages", "GET /api/languages"},
      {"HEAD", "/api/languages", "GET /api/languages"},  // GET answers HEAD too
      {"POST", "/api/languages", "frontend"},            // wrong method: frontend, never 405
      {"GET", "/api/translation/start", "frontend"},
      {"POST", "/api/translation/start", "POST /api/translation/start"},
      {"HEAD", "/api/translation/start", "frontend"},
      {"GET", "/api/languages/", "frontend"},  // exact paths only
      {"GET", "/api/languages/x", "frontend"},
      {"GET", "/api/languages?x=1", "GET /api/languages"},
      {"GET", "/register", "/register"},
      {"DELETE", "/register", "/register"},
      {"PATCH", "/register", "/register"},
      {"GET", "/ws/translation", "/ws/translation"},
      {"GET", "/api/input-devices/3/layout", "GET /api/input-devices/{index}/layout"},
      {"GET", "/api/input-devices/3/4/layout", "frontend"},  // one segment only
      {"GET", "/api/input-devices/layout", "frontend"},
      {"POST", "/api/input-devices/3/layout", "frontend"},
      {"POST", "/api/output-devices/7/test", "POST /api/output-devices/{index}/test"},
      {"GET", "/", "frontend"},
      {"GET", "/dashboard/unknown", "frontend"},
      {"OPTIONS", "/api/languages", "frontend"},
  };
  // Handlers here never set a status, so 200 shows the default response was left as it was,
  // fallback hits included.
  for (const auto& c : cases) {
    net::Response r = Serve(c.method, c.target);
    EXPECT_EQ(hit, c.want) << c.method << " " << c.target;
    EXPECT_EQ(r.status, 200) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, WildcardValues) {
  Serve("GET", "/api/input-devices/12/layout");
  EXPECT_EQ(values["index"], "12");
  // %20 is decoded before the value is stored, so the value holds a real blank.
  Serve("GET", "/api/v1/users/u-9%20x");
  EXPECT_EQ(values["id"], "u-9 x");
}

TEST_F(RouterTest, UncleanPathsRedirectWithQueryKept) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//api//languages", "/api/languages"},
      {"/api/./languages?x=1&y=2", "/api/languages?x=1&y=2"},
      {"/api/x/../languages", "/api/languages"},
      {"/dashboard//", "/dashboard/"},
      {"/a/%2E%2E/b", "/b"},  // escaped dots count once decoded
      {"/a//b%20c", "/a/b%20c"},
  };
  for (const auto& c : cases) {
    // POST too, because the redirect happens before any method is looked at.
    for (const char* method : {"GET", "POST"}) {
      net::Response r = Serve(method, c.target);
      EXPECT_EQ(r.status, 301) << c.target;
      ASSERT_NE(r.Header("Location"), nullptr) << c.target;
      EXPECT_EQ(*r.Header("Location"), c.location) << c.target;
      EXPECT_EQ(hit, "") << "no route runs before the redirect: " << c.target;
    }
  }
}

TEST_F(RouterTest, RedirectTargetsAreEscapedAndBounded) {
  // In-process callers (the desktop web view) are not bound by the listener's request-line
  // limit, and nothing checked their query for line breaks.
  struct Case {
    std::string target;
    int status;
    std::string location;  // for 301
  } cases[] = {
      {"//a%0d%0aSet-Cookie:%20x=1", 301, "/a%0D%0ASet-Cookie:%20x=1"},
      {"//x?a\r\nSet-Cookie: v=1\0"s, 301, "/x?a%0D%0ASet-Cookie:%20v=1%00"},
      {"//x?" + std::string(8192 - 3, 'q'), 301, "/x?" + std::string(8192 - 3, 'q')},  // exactly the limit
      {"//x?" + std::string(8192 - 2, 'q'), 414, ""},
      {"//x?" + std::string(66 << 10, 'q'), 414, ""},
      {"//" + std::string(3000, '"'), 414, ""},  // short to send, three times as long escaped
  };
  // "/x?" is three bytes, so 8189 q's give a Location of exactly 8192 bytes, which passes, and one
  // more gives 414. The path's %0d%0a comes back as %0D%0A, so the redirect re-escapes a decoded
  // path rather than copying it.
  for (const auto& c : cases) {
    net::Response r = Serve("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target.substr(0, 40);
    EXPECT_EQ(hit, "") << c.target.substr(0, 40);
    if (c.status == 301) {
      ASSERT_NE(r.Header("Location"), nullptr);
      EXPECT_EQ(*r.Header("Location"), c.location);
    } else {
      // A 414 carries no Location at all, not even a shortened one.
      EXPECT_EQ(r.Header("Location"), nullptr);
      EXPECT_EQ(r.body, "URI Too Long\n");
      EXPECT_EQ(*r.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(RouterNoFallback, UnknownPathIs404) {
  // With no "/" route there is no fallback, and the router answers 404 itself.
  Router mux;
  net::Request req;
  req.method = "GET";
  req.target = "/nothing";
  net::FillTarget(req);
  net::Response resp;
  mux.ServeHTTP(req, resp);
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, "404 page not found\n");
}

}  // namespace
}  // namespace vx::server
