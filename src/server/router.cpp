#include "server/router.h"

#include <cctype>

#include <fmt/format.h>

#include "server/reply.h"

namespace vx::server {

namespace {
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
  if (p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

std::string escapePath(std::string_view p) {
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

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
  if (segs.size() != r.segments.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    const bool wild = want.size() > 2 && want.front() == '{' && want.back() == '}';
    if (wild ? segs[i].empty() : segs[i] != want) return false;
  }
  if (!r.method.empty() && r.method != req.method && !(r.method == "GET" && req.method == "HEAD")) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    if (want.size() > 2 && want.front() == '{') req.pathValues[want.substr(1, want.size() - 2)] = std::string(segs[i]);
  }
  return true;
}

void Router::ServeHTTP(net::Request& req, net::Response& resp) const {
  if (req.method != "CONNECT") {
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
      std::string loc = escapePath(clean);
      if (!req.rawQuery.empty()) loc += "?" + req.rawQuery;
      resp.Set("Location", loc);
      resp.status = 301;
      return;
    }
  }
  const auto segs = splitPath(req.path);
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
