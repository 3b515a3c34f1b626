// The frontend files: page fall-backs, the "_next" asset server, content types, ranges,
// conditional requests and the headers every reply carries.
#include "server/static_handler.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "server/test_harness.h"
#include "tests/support/raw_client.h"

namespace vx::server {
namespace {

using testing::TestServer;

const std::string kIndex = "<!DOCTYPE html><html><body>root</body></html>";
const std::string kDashboard = "<!DOCTYPE html><html><body>dashboard</body></html>";
// Served by name, so its type comes from the ".ico" extension.
const std::string kIcon = std::string("\x00\x00\x01\x00\x01\x00\x10\x10", 8) + std::string(40, '\x01');
const std::string kApp = "console.log('app');";

// Covers pages with folder indexes, extensionless files whose type must be sniffed, and a "_next"
// tree holding a name with a space and a folder with its own index.
std::map<std::string, std::string> Fixture() {
  return {
      {"index.html", kIndex},
      {"dashboard/index.html", kDashboard},
      {"login/index.html", "<html>login</html>"},
      {"favicon.ico", kIcon},
      {"logo.png", "\x89PNG\r\n\x1a\nrest"},
      {"notes", "plain words\n"},
      {"blob", std::string("\x01\x02\x03\x00", 4)},
      {"page", "<html><p>x</p></html>"},
      {"_next/static/chunks/app.js", kApp},
      {"_next/static/css/site.css", "body{}"},
      {"_next/static/media/a b.txt", "spaced"},
      {"_next/withindex/index.html", "<html>asset index</html>"},
  };
}

// The default holds the full fixture. Passing {} gives a tree with no index.html.
Options FixtureOptions(std::map<std::string, std::string> files = Fixture()) {
  Options o;
  o.frontend = memoryTree(std::move(files));
  return o;
}

class StaticTest : public ::testing::Test {
 protected:
  StaticTest() : ts(config::Config{}, FixtureOptions()) {}
  // EXPECT rather than ASSERT, so that a failed request is recorded and an empty response
  // returned, and table loops keep running.
  net::HttpResponse Get(std::string_view target, net::Headers h = {}) {
    auto r = ts.Get(target, std::move(h));
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : net::HttpResponse{};
  }
  TestServer ts;
};

std::string HeaderOr(const net::HttpResponse& r, std::string_view name) {
  const std::string* v = r.Header(name);
  return v == nullptr ? "<none>" : *v;
}

// Unknown page paths, and here even "/api/..." targets, fall back to the root page. "/_next/"
// paths use the file server, so a missing asset is a 404, and "%20" is decoded before lookup.
TEST_F(StaticTest, PagesAndFallbacks) {
  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/", 200, kIndex},
      {"/dashboard", 200, kDashboard},
      {"/dashboard/", 200, kDashboard},
      {"/dashboard/unknown-page", 200, kIndex},
      {"/no/such/page", 200, kIndex},
      {"/favicon.ico", 200, kIcon},
      {"/api/nope", 200, kIndex},
      {"/api/activate", 200, kIndex},  // a POST route asked with GET
      {"/_next/static/chunks/app.js", 200, kApp},
      {"/_next/static/chunks/missing.js", 404, "404 page not found\n"},
      {"/_next/nothing", 404, "404 page not found\n"},
      {"/_next/static/media/a%20b.txt", 200, "spaced"},
      {"/_next/withindex/", 200, "<html>asset index</html>"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

// Targets span 200, 301, 400 and 404 replies. The CORS header is expected on them too, though
// ServeHTTP itself does not set it.
TEST_F(StaticTest, EveryReplyCarriesCacheControlAndCorsHeaders) {
  for (const char* target : {"/", "/index.html", "/_next/static/chunks/missing.js", "/_next/static",
                             "/..%5Cname", "/favicon.ico", "/_next/static/", "/dashboard%00"}) {
    auto r = Get(target);
    EXPECT_EQ(HeaderOr(r, "Cache-Control"), "no-cache, no-store, must-revalidate") << target;
    EXPECT_EQ(HeaderOr(r, "Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS") << target;
    // No other site may show the interface inside a frame.
    EXPECT_EQ(HeaderOr(r, "Content-Security-Policy"), "frame-ancestors 'none'") << target;
    EXPECT_EQ(HeaderOr(r, "X-Frame-Options"), "DENY") << target;
  }
}

// "/_next/static" is a folder, so it gains "static/". A file asked with a slash goes to
// "../app.js". The query survives in "./?x=1".
TEST_F(StaticTest, Redirects) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/index.html", "./"},
      {"/dashboard/index.html", "./"},
      {"/index.html?x=1", "./?x=1"},
      {"/_next/static", "static/"},                         // folder without "/"
      {"/_next/static/chunks/app.js/", "../app.js"},        // file with "/"
      {"/_next/withindex/index.html", "./"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(HeaderOr(r, "Location"), c.location) << c.target;
  }
}

// "a b.txt" keeps its space in the link text, but its href is escaped to "a%20b.txt".
TEST_F(StaticTest, FolderListingForAssetFolderWithoutIndex) {
  auto r = Get("/_next/static/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<a href=\"chunks/\">chunks/</a>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<a href=\"css/\">css/</a>"), std::string::npos);
  r = Get("/_next/static/media/");
  EXPECT_NE(r.body.find("<a href=\"a%20b.txt\">a b.txt</a>"), std::string::npos) << r.body;
}

// "%5C" decodes to a backslash, so the path holds a ".." element. ts.Call sends the backslash as
// it is, and "/dashboard\..\x" splits into "dashboard", ".." and "x".
TEST_F(StaticTest, DotDotWithBackslashIsRefused) {
  auto r = Get("/..%5Cname");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "invalid URL path\n");
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/plain; charset=utf-8");
  // The same with a literal backslash, as an in-process caller may send it.
  net::Response resp = ts.Call("GET", "/..\\name");
  EXPECT_EQ(resp.status, 400);
  EXPECT_EQ(resp.body, "invalid URL path\n");
  resp = ts.Call("GET", "/dashboard\\..\\x");
  EXPECT_EQ(resp.status, 400);
}

// Named files take their type from the extension, and the last three are sniffed. The memory tree
// gives no times, so there is no Last-Modified.
TEST_F(StaticTest, ContentTypes) {
  struct Case {
    const char* target;
    const char* type;
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/favicon.ico", "image/x-icon"},
      {"/logo.png", "image/png"},
      {"/_next/static/chunks/app.js", "text/javascript; charset=utf-8"},
      {"/_next/static/css/site.css", "text/css; charset=utf-8"},
      {"/notes", "text/plain; charset=utf-8"},        // sniffed
      {"/blob", "application/octet-stream"},          // sniffed
      {"/page", "text/html; charset=utf-8"},          // sniffed
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(HeaderOr(r, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(HeaderOr(r, "Content-Length"), std::to_string(r.body.size())) << c.target;
    EXPECT_EQ(HeaderOr(r, "Last-Modified"), "<none>") << "embedded-like files carry no time: " << c.target;
  }
}

// Content-Length still gives the page's full size although the body is empty.
TEST_F(StaticTest, HeadGetsHeadersWithoutBody) {
  auto r = ts.Do("HEAD", "/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(HeaderOr(*r, "Content-Length"), std::to_string(kIndex.size()));
  EXPECT_EQ(HeaderOr(*r, "Content-Type"), "text/html; charset=utf-8");
}

// kApp is 19 bytes. "0-6" gives "console", and "-3" starts at 16 to give "');". "1000-" lies past
// the end, so the reply is 416. "0-1,4-5" adds up to 4 bytes, within the file, so two parts come
// back holding "co" and "ol".
TEST_F(StaticTest, ByteRanges) {
  auto r = Get("/_next/static/chunks/app.js", {{"Range", "bytes=0-6"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "console");
  EXPECT_EQ(HeaderOr(r, "Content-Range"), "bytes 0-6/" + std::to_string(kApp.size()));

  r = Get("/_next/static/chunks/app.js", {{"Range", "bytes=-3"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "');");

  r = Get("/_next/static/chunks/app.js", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(HeaderOr(r, "Content-Range"), "bytes */" + std::to_string(kApp.size()));

  r = Get("/_next/static/chunks/app.js", {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(HeaderOr(r, "Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(r.body.find("Content-Range: bytes 0-1/"), std::string::npos);
  EXPECT_NE(r.body.find("\r\n\r\nco\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("\r\n\r\nol\r\n"), std::string::npos);

  r = Get("/", {{"Range", "bytes=0-4"}});  // pages honour ranges too
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, kIndex.substr(0, 5));
}

// With no "_next" subtree even "/_next/x.js" takes the page rules, and every target ends in the
// JSON body, still with Cache-Control.
TEST(StaticEmpty, NoIndexAnywhereAnswersJsonError) {
  TestServer ts(config::Config{}, FixtureOptions({}));
  for (const char* target : {"/", "/dashboard", "/index.html", "/_next/x.js"}) {
    auto r = ts.Get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_EQ(r->body, "{\"error\":\"index.html missing in frontend build\"}\n") << target;
    EXPECT_EQ(HeaderOr(*r, "Content-Type"), "application/json");
    EXPECT_EQ(HeaderOr(*r, "Cache-Control"), "no-cache, no-store, must-revalidate");
  }
}

TEST(StaticEmbedded, ProgramsOwnTreeIsServedWhenNoFolderIsSet) {
  // This build's embedded tree may be empty (no interface built) or hold the interface.
  auto tree = embeddedFrontend();
  const bool hasIndex = tree->Stat("index.html").has_value();
  TestServer ts;  // FrontendDir empty: the program's own files
  auto r = ts.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  if (hasIndex) {
    EXPECT_EQ(r->body, *tree->ReadFile("index.html"));
  } else {
    EXPECT_EQ(r->body, "{\"error\":\"index.html missing in frontend build\"}\n");
  }
}

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named per process, and it is removed first so that leftovers from a crashed
    // run do not count.
    dir = std::filesystem::temp_directory_path() / ("vx-front-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "dashboard");
    Write("index.html", kIndex);
    Write("dashboard/index.html", kDashboard);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, const std::string& data) { std::ofstream(dir / name, std::ios::binary) << data; }
  config::Config Cfg() {
    config::Config c;
    c.FrontendDir = dir.string();
    return c;
  }
  std::filesystem::path dir;
};

TEST_F(DiskTest, ReadAtRequestTimeWithModificationTimes) {
  TestServer ts(Cfg());
  auto r = ts.Get("/dashboard");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kDashboard);
  const std::string lastModified = HeaderOr(*r, "Last-Modified");
  ASSERT_NE(lastModified, "<none>");

  // The server's own Last-Modified value is not before the file's time, so the reply is 304. An
  // older 2001 date gives 200.
  r = ts.Get("/dashboard", {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 304);
  EXPECT_EQ(r->body, "");
  r = ts.Get("/dashboard", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);

  // Changes on disk show at once; a folder without "_next" sends assets through the page rules.
  Write("index.html", "changed");
  // Without a "_next" folder the missing asset gets the rewritten root index. Once an empty
  // "_next" exists, the file server answers 404.
  r = ts.Get("/_next/static/chunks/missing.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "changed");

  std::filesystem::create_directories(dir / "_next");
  r = ts.Get("/_next/static/chunks/missing.js");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

// Names on disk may hold any byte but "/" and NUL; the request path decodes to any byte.
TEST_F(DiskTest, NoNulNamesAndNoHeaderInjection) {
  std::filesystem::create_directories(dir / "_next/static/chunks");
  std::filesystem::create_directories(dir / "_next/a\r\nSet-Cookie: vx=planted");
  Write("_next/static/chunks/app.js", kApp);
  Write("_next/f\r\nSet-Cookie: vx=planted", "f");
  Write("logo.png", "\x89PNG\r\n\x1a\nrest");
  TestServer ts(Cfg());
  struct Case {
    std::string target;
    int status;
    std::string location;  // for 301
  } cases[] = {
      // A NUL cut the name short: "static" is a folder, so this was a redirect whose Location
      // carried the rest of the path, line break and all.
      {"/_next/static%00%0d%0aSet-Cookie:%20vx=planted", 400, ""},
      {"/_next/static%00%0d%0aSet-Cookie:%20vx=planted/", 400, ""},
      {"/_next/static/chunks/app.js%00%0d%0aSet-Cookie:%20vx=planted/", 400, ""},
      {"/dashboard%00%0d%0aSet-Cookie:%20vx=planted", 400, ""},
      {"/logo.png%00.html", 400, ""},  // a file served under another name (and type)
      {"/%00", 400, ""},
      {"/_next/static%0d%0aSet-Cookie:%20vx=planted", 404, ""},
      // Names that really hold a line break: redirects carry them escaped.
      {"/_next/a%0d%0aSet-Cookie:%20vx=planted", 301, "./a%0D%0ASet-Cookie:%20vx=planted/"},
      {"/_next/f%0d%0aSet-Cookie:%20vx=planted/", 301, "../f%0D%0ASet-Cookie:%20vx=planted"},
      {"/_next/a%0d%0aSet-Cookie:%20vx=planted?q=%0d%0a", 301, "./a%0D%0ASet-Cookie:%20vx=planted/?q=%0d%0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A raw socket lets the test send undecoded targets and inspect the reply head byte for byte.
    vx::testing::RawClient raw(ts.Port());
    ASSERT_TRUE(raw.ok());
    raw.Send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", c.target, ts.Port()));
    const std::string got = raw.ReadAll();
    // Lowercased so that header names match regardless of case. A "set-cookie" line would show as
    // "\nset-cookie".
    const std::string head = vx::ToLowerASCII(vx::testing::HeadOf(got));
    EXPECT_EQ(vx::testing::StatusOf(got), c.status) << head;
    EXPECT_EQ(head.find("\nset-cookie"), std::string::npos) << got;
    EXPECT_NE(head.find("\r\nx-frame-options: deny"), std::string::npos) << got;
    if (c.status == 400) {
      EXPECT_TRUE(got.ends_with("\r\n\r\ninvalid URL path\n")) << got;
    }
    if (c.status == 301) {
      EXPECT_NE(got.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << got;
    }
  }
}

// A missing folder behaves like a tree with no index.html.
TEST_F(DiskTest, MissingFolderAnswersJsonError) {
  config::Config c;
  c.FrontendDir = (dir / "does-not-exist").string();
  TestServer ts(c);
  auto r = ts.Get("/dashboard");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"error\":\"index.html missing in frontend build\"}\n");
}

TEST(FileTreeNames, Validity) {
  // Only whole ".." elements are refused, so "a..b" passes. Empty names, slashes at either end,
  // doubled slashes and "." elements inside a path fail, while "." alone names the root.
  for (const char* ok : {".", "a", "a/b", "_next/static/x.js", "a..b"}) EXPECT_TRUE(validName(ok)) << ok;
  for (const char* bad : {"", "/a", "a/", "a//b", "./a", "a/./b", "..", "../a", "a/.."}) EXPECT_FALSE(validName(bad)) << bad;
}

TEST(Sniff, DetectContentType) {
  // The leading spaces are skipped, and "<!doctype html" is followed by '>'. "a.b/c" has its dot
  // before the last slash, so it gets no type.
  EXPECT_EQ(detectContentType("  <!doctype html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(detectContentType("<?xml version"), "text/xml; charset=utf-8");
  EXPECT_EQ(detectContentType("GIF89a..."), "image/gif");
  EXPECT_EQ(detectContentType("\xFF\xD8\xFF\xE0"), "image/jpeg");
  EXPECT_EQ(detectContentType(""), "text/plain; charset=utf-8");
  EXPECT_EQ(typeByExtension("a/b.JSON"), "application/json");
  EXPECT_EQ(typeByExtension("a.b/c"), "");
}

}  // namespace
}  // namespace vx::server
