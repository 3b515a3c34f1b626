// The local HTTP/1.1 server: a transport-independent request/response model (the same handler
// can be called in-process, e.g. by a desktop web view) and a listener that runs every
// connection on a thread of its own, so a long request never holds up another one.
// Keep-alive is honoured; every socket is close-on-exec. Beast stays inside the .cpp files.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "net/http_client.h"

namespace vx::net {

class WebSocket;
struct UpgradeState;

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // as received: path and query
  std::string rawPath;     // target without the query, still percent-encoded
  std::string path;        // rawPath percent-decoded
  std::string rawQuery;    // after "?", without it
  Headers headers;
  std::string body;
  std::string remoteAddr;  // "127.0.0.1:54321", "[::1]:54321"; "" in-process
  std::string host;        // the Host header
  // Values of {name} path segments, filled by the router.
  std::map<std::string, std::string, std::less<>> pathValues;
  // False when the request does not come over a connection (in-process calls): nothing can
  // take the connection over.
  bool canUpgrade = false;

  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  std::string PathValue(std::string_view name) const {
    auto it = pathValues.find(name);
    return it == pathValues.end() ? std::string() : it->second;
  }
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Set by AcceptWebSocket: after the handler returns, the listener upgrades the connection
  // and hands it over. Left alone by everything else.
  std::shared_ptr<UpgradeState> upgrade;

  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  // Replaces every value of the header with one value.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void Del(std::string_view name);
};

using Handler = std::function<void(Request&, Response&)>;

// Limits of what the listener reads: the request line (and any address the server sends back
// in a Location header) at most kMaxURIBytes, else 414 "URI Too Long"; the whole request
// header at most kMaxHeaderBytes, else 431 "Request Header Fields Too Large".
inline constexpr size_t kMaxURIBytes = 8 << 10;
inline constexpr size_t kMaxHeaderBytes = 64 << 10;

// True when a reply header may be written as it is: the name is an HTTP token, the value
// holds no CR, LF or NUL and the header line fits in kMaxHeaderBytes.
bool SafeHeader(std::string_view name, std::string_view value);
// Removes every header of resp that is not SafeHeader, logging one line per header removed
// (its name only). The listener runs this on every reply; an in-process caller that hands a
// Response to something else runs it too.
void DropUnsafeHeaders(Response& resp, std::string_view peer);

// Splits target into rawPath/rawQuery and decodes the path; fills host from the headers.
// For in-process callers that build a Request by hand.
void FillTarget(Request& req);

// Date in the HTTP form: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::time_t t);
// Parses the three date forms HTTP allows; nullopt when malformed.
std::optional<std::time_t> ParseHttpDate(std::string_view s);

// A listen address "host:port" taken apart. The host is empty for every interface (IPv6 and,
// where the system maps them, IPv4), "localhost" for 127.0.0.1, or a numeric IPv4 or IPv6
// address (brackets optional); the port a number up to 65535, a service name ("http"), or
// empty for any free port.
struct ListenAddress {
  std::string host;  // numeric, brackets removed; "" for every interface
  bool ipv6 = true;  // false only for an IPv4 host
  int port = 0;
};
// Errors read "missing port in address", "unknown port", "invalid port" or "lookup <host>: no
// such host" (Listen puts "listen tcp <addr>: " before them).
Result<ListenAddress> ParseListenAddress(std::string_view addr);

class HttpServer {
 public:
  // addr: ":8004" (every interface, IPv4 and IPv6), "127.0.0.1:0", "[::1]:8004", "localhost:0".
  // Errors read like Go's: "listen tcp :8004: bind: address already in use".
  static Result<std::unique_ptr<HttpServer>> Listen(std::string_view addr, Handler handler);
  ~HttpServer();  // Shutdown
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const;
  // Accepts and serves until Shutdown (then returns success) or until accepting fails.
  Status Serve();
  // Stops accepting, closes every open connection (WebSockets included) and waits until
  // every connection thread has finished. Safe from any thread; idempotent.
  void Shutdown();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::net
