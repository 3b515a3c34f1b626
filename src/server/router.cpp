/*
 * Routes requests for the control server and builds the redirect it answers for unclean paths.
 * Handle turns each pattern into an optional method and literal or {name} segments, or into the
 * single "/" fallback. ServeHTTP first redirects any non-CONNECT path that cleanPath changes, then
 * percent-decodes the path segments and tries the routes in registration order, then the fallback,
 * then answers 404. Match stores wildcard values into req.pathValues only after both path and
 * method fit. The free helpers escape the redirect target and bound its length.
 */
#include "server/router.h"

#include <cctype>

#include <fmt/format.h>

#include "common/text.h"
#include "server/reply.h"

namespace vx::server {

namespace {
// Strips one leading '/' and keeps empty segments: "/a//b/" gives "a", "", "b", "", and "/" gives
// one empty segment.
std::vector<std::string_view> splitPath(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (true) {
    size_t slash = p.find('/');
    out.push_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}
}  // namespace

// Walks segments left to right: empty and "." are dropped, ".." pops the last kept segment or does
// nothing at the root. For "/a/b/../" it keeps "a", joins "/a", then restores the trailing slash
// as "/a/".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> out;
  std::string_view rest = p;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string clean = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) clean.push_back('/');
    clean.append(out[i]);
  }
  // p is non-empty here; a root result gets no second slash, so "//" becomes "/" rather than "//".
  if (p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

std::string escapePath(std::string_view p) { return PercentEncode(p, "/!$&'()*+,;=:@"); }

std::string escapeControlBytes(std::string_view s) {
  // Escapes 0x00 to 0x20 and 0x7F to 0xFF, so CR, LF, NUL and blanks in a query cannot end or
  // split the header line.
  return PercentEncodeIf(s, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

void redirectTo(const net::Request& req, net::Response& resp, std::string_view path) {
  std::string loc = escapePath(path);
  // The query as received over a connection holds no control bytes, spaces or bytes above
  // ASCII; an in-process caller may pass anything.
  if (!req.rawQuery.empty()) loc += "?" + escapeControlBytes(req.rawQuery);
  // Checked after escaping, because escaping can triple the length: 3000 '"' bytes become 9000.
  if (loc.size() > net::kMaxURIBytes) {
    // Drops any Location set earlier so the 414 carries none.
    resp.Del("Location");
    writeError(resp, 414, "URI Too Long");
    return;
  }
  resp.Set("Location", std::move(loc));
  resp.status = 301;
  resp.body.clear();
}

// Text before the first space is the method; a pattern with no space matches every method. A bare
// "/" sets the fallback, and only the first such registration is kept.
void Router::Handle(std::string_view pattern, net::Handler h) {
  Route r;
  size_t sp = pattern.find(' ');
  std::string_view path = pattern;
  if (sp != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
  }
  if (path == "/") {
    if (!fallback_) fallback_ = std::move(h);
    return;
  }
  for (auto s : splitPath(path)) r.segments.emplace_back(s);
  r.handler = std::move(h);
  routes_.push_back(std::move(r));
}

bool Router::Match(const Route& r, const std::vector<std::string_view>& segs, net::Request& req) const {
  // Counts must be equal, so a wildcard never spans several segments or stands for a missing one.
  if (segs.size() != r.segments.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    // A wildcard needs at least one character between the braces and accepts any non-empty
    // segment; "{}" is compared literally.
    const bool wild = want.size() > 2 && want.front() == '{' && want.back() == '}';
    if (wild ? segs[i].empty() : segs[i] != want) return false;
  }
  // The method is checked only after the path fits; a mismatch returns false and ServeHTTP keeps
  // looking, which is how a wrong method ends at the fallback.
  if (!r.method.empty() && r.method != req.method && !(r.method == "GET" && req.method == "HEAD")) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    // Values are written only once the whole route fits, so a route that failed leaves nothing in
    // pathValues.
    if (want.size() > 2 && want.front() == '{') req.pathValues[want.substr(1, want.size() - 2)] = std::string(segs[i]);
  }
  return true;
}

void Router::ServeHTTP(net::Request& req, net::Response& resp) const {
  // CONNECT requests skip the redirect and are matched as received.
  if (req.method != "CONNECT") {
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
      redirectTo(req, resp, clean);
      return;
    }
  }
  // Segments are cut from the path as received and decoded one by one, so an escaped "/"
  // ("%2F") stays inside its segment: {id} of "/api/v1/users/a%2Fb" is "a/b".
  std::vector<std::string> decoded;
  // Falls back to path when rawPath is empty.
  for (auto seg : splitPath(req.rawPath.empty() ? req.path : req.rawPath)) decoded.push_back(PercentDecode(seg));
  const std::vector<std::string_view> segs(decoded.begin(), decoded.end());
  // The first registered match wins, so a later duplicate pattern is never reached.
  for (const Route& r : routes_) {
    if (Match(r, segs, req)) {
      r.handler(req, resp);
      return;
    }
  }
  if (fallback_) {
    fallback_(req, resp);
    return;
  }
  writeError(resp, 404, "404 page not found");
}

}  // namespace vx::server
