// Method-and-path routing of the control server.
//  - Patterns: "GET /api/languages", "POST /api/output-devices/{index}/test", "/register"
//    (every method), "/" (every path that no other route matches).
//  - A GET route also answers HEAD (the listener leaves the body out).
//  - {name} matches exactly one path segment; the handler reads it with req.PathValue(name).
//  - A path that matches a route but not its method falls through to "/", never 405.
//  - A path not in clean form gets a 301 to the cleaned path, query kept, before any route
//    (414 when that address would be longer than net::kMaxURIBytes).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"

namespace vx::server {

class Router {
 public:
  // Registers a route. Patterns are fixed at start-up; later duplicates never match.
  void Handle(std::string_view pattern, net::Handler h);
  void ServeHTTP(net::Request& req, net::Response& resp) const;

 private:
  struct Route {
    std::string method;                 // empty: any method
    std::vector<std::string> segments;  // "{name}" for a wildcard
    net::Handler handler;
  };
  bool Match(const Route& r, const std::vector<std::string_view>& segs, net::Request& req) const;
  std::vector<Route> routes_;
  net::Handler fallback_;
};

// The cleaned form of a request path: one leading "/", no repeated "/", no "." or ".."
// segments; a trailing "/" is kept.
std::string cleanPath(std::string_view p);

// Percent-escapes what may not stand in a path (for Location headers).
std::string escapePath(std::string_view p);

// Percent-escapes control bytes, the blank and bytes above ASCII; every other byte is kept
// (for a query, or an address already escaped, that goes into a header).
std::string escapeControlBytes(std::string_view s);

// Answers a permanent redirect (301) to path (not yet escaped) with the request's query kept.
// Every byte that may not stand in an address is percent-escaped; a target longer than
// net::kMaxURIBytes is answered with plain-text error 414 "URI Too Long" instead.
void redirectTo(const net::Request& req, net::Response& resp, std::string_view path);

}  // namespace vx::server
