#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/serializer.hpp>

#include "common/context.h"
#include "common/format.h"
#include "common/log.h"
#include "common/syserror.h"
#include "common/text.h"
#include "net/upgrade_internal.h"

namespace vx::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint64_t kMaxBodyBytes = 32ull << 20;
// What is read and thrown away after a refused request before the connection closes.
constexpr size_t kMaxDrainBytes = 1 << 20;

std::string FormatAddr(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    return fmt::format("{}:{}", buf, ntohs(a->sin6_port));
  }
  inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  return fmt::format("[{}]:{}", buf, ntohs(a->sin6_port));
}

}  // namespace

void Response::Set(std::string_view name, std::string value) {
  Del(name);
  headers.emplace_back(std::string(name), std::move(value));
}

void Response::Del(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return EqualFoldASCII(h.first, name); });
}

bool SafeHeader(std::string_view name, std::string_view value) {
  // "name: value" and its line end within the limit.
  if (name.empty() || name.size() + value.size() + 4 > kMaxHeaderBytes) return false;
  for (unsigned char c : name) {
    const bool token = std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void DropUnsafeHeaders(Response& resp, std::string_view peer) {
  std::erase_if(resp.headers, [&](const auto& h) {
    if (SafeHeader(h.first, h.second)) return false;
    // Only the name: the value may be long, binary or secret.
    Logf("http: dropping reply header {} to {}: not a token, or a value with CR, LF or NUL, or too long",
         Quote(h.first.substr(0, 64)), peer.empty() ? "in-process caller" : peer);
    return true;
  });
}

void FillTarget(Request& req) {
  std::string_view t = req.target;
  size_t q = t.find('?');
  req.rawPath = std::string(t.substr(0, q));
  req.rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
  // An absolute-form target ("http://host/path") keeps only its path.
  if (req.rawPath.starts_with("http://") || req.rawPath.starts_with("https://")) {
    size_t slash = req.rawPath.find('/', req.rawPath.find("//") + 2);
    req.rawPath = slash == std::string::npos ? "/" : req.rawPath.substr(slash);
  }
  req.path = PercentDecode(req.rawPath);
  if (const std::string* h = req.Header("Host")) req.host = *h;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view s) {
  const std::string str(s);
  for (const char* f : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(str.c_str(), f, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

struct HttpServer::Impl {
  Handler handler;
  int listenFd = -1;
  int port = 0;
  std::string addr;

  std::mutex mu;
  std::condition_variable cv;
  bool shuttingDown = false;
  bool serving = false;
  std::unordered_set<int> conns;  // fds of open connections
  WaitGroup wg;

  ~Impl() {
    if (listenFd >= 0) ::close(listenFd);
  }

  void ServeConn(int fd, std::string remote);
  void ServeRequests(tcp::socket& sock, const std::string& remote);
  bool Register(int fd) {
    std::lock_guard l(mu);
    if (shuttingDown) return false;
    conns.insert(fd);
    return true;
  }
  void Unregister(int fd) {
    std::lock_guard l(mu);
    conns.erase(fd);
  }
  bool ShuttingDown() {
    std::lock_guard l(mu);
    return shuttingDown;
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() { Shutdown(); }
int HttpServer::Port() const { return impl_->port; }

Result<ListenAddress> ParseListenAddress(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Fail("missing port in address");
  ListenAddress out;
  out.host = std::string(addr.substr(0, colon));
  const std::string portText(addr.substr(colon + 1));
  std::string& host = out.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!portText.empty()) {
    int& port = out.port;
    auto [p, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || p != portText.data() + portText.size()) {
      servent* se = getservbyname(portText.c_str(), "tcp");
      if (se == nullptr) return Fail("unknown port");
      port = ntohs(static_cast<uint16_t>(se->s_port));
    } else if (port < 0 || port > 65535) {
      return Fail("invalid port");
    }
  }
  if (host.empty()) return out;
  if (host == "localhost") host = "127.0.0.1";
  in6_addr probe{};
  if (inet_pton(AF_INET, host.c_str(), &probe) == 1) {
    out.ipv6 = false;
  } else if (inet_pton(AF_INET6, host.c_str(), &probe) != 1) {
    return Fail(fmt::format("lookup {}: no such host", host));
  }
  return out;
}

namespace {

// The socket address of a parsed listen address; every interface is the IPv6 wildcard unless
// ipv4Only.
socklen_t SocketAddress(const ListenAddress& a, bool ipv4Only, sockaddr_storage& ss) {
  ss = {};
  const auto port = htons(static_cast<uint16_t>(a.port));
  if (a.host.empty() ? ipv4Only : !a.ipv6) {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    a4->sin_family = AF_INET;
    a4->sin_port = port;
    if (a.host.empty()) a4->sin_addr.s_addr = htonl(INADDR_ANY);
    else inet_pton(AF_INET, a.host.c_str(), &a4->sin_addr);
    return sizeof(sockaddr_in);
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  a6->sin6_family = AF_INET6;
  a6->sin6_port = port;
  if (a.host.empty()) a6->sin6_addr = in6addr_any;
  else inet_pton(AF_INET6, a.host.c_str(), &a6->sin6_addr);
  return sizeof(sockaddr_in6);
}

// A close-on-exec socket bound to a and listening. Every interface means IPv6 accepting IPv4
// too, or IPv4 alone on a machine without IPv6. Errors name the failed step after prefix.
Result<int> OpenListener(const ListenAddress& a, const std::string& prefix) {
  sockaddr_storage ss{};
  socklen_t len = SocketAddress(a, false, ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && a.host.empty()) {
    // No IPv6 on this machine: every IPv4 interface instead.
    len = SocketAddress(a, true, ss);
    fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return Fail(ErrnoError(prefix + ": socket", errno));
  auto fail = [&](const char* step) {
    const int err = errno;
    ::close(fd);
    return Fail(ErrnoError(prefix + ": " + step, err));
  };
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ss.ss_family == AF_INET6 && a.host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail("bind");
  if (::listen(fd, SOMAXCONN) != 0) return fail("listen");
  return fd;
}

// The port a listening socket was given (the one asked for, or the one picked for port 0).
int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string_view addr, Handler handler) {
  const std::string prefix = fmt::format("listen tcp {}", addr);
  auto parsed = ParseListenAddress(addr);
  if (!parsed) return Fail(fmt::format("{}: {}", prefix, parsed.error()));
  auto fd = OpenListener(*parsed, prefix);
  if (!fd) return Fail(fd.error());
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->listenFd = *fd;
  impl->addr = std::string(addr);
  impl->port = BoundPort(*fd);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Status HttpServer::Serve() {
  Impl& im = *impl_;
  {
    std::lock_guard l(im.mu);
    if (im.shuttingDown) return {};
    im.serving = true;
  }
  Status result;
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(im.listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (im.ShuttingDown()) break;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        static Throttle throttle;
        if (throttle.Allow()) Logf("http: accept error: {}; retrying", ErrnoText(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      result = Fail(ErrnoError("accept tcp " + im.addr, err));
      break;
    }
    if (!im.Register(fd)) {
      ::close(fd);
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    im.wg.Add();
    try {
      std::thread([&im, fd, remote = FormatAddr(ss)]() mutable {
        im.ServeConn(fd, std::move(remote));
        im.wg.Done();
      }).detach();
    } catch (const std::system_error& e) {
      im.wg.Done();
      im.Unregister(fd);
      ::close(fd);
      Logf("http: cannot start connection thread: {}", e.what());
    }
  }
  {
    std::lock_guard l(im.mu);
    im.serving = false;
  }
  im.cv.notify_all();
  return result;
}

void HttpServer::Shutdown() {
  Impl& im = *impl_;
  {
    std::unique_lock l(im.mu);
    if (!im.shuttingDown) {
      im.shuttingDown = true;
      ::shutdown(im.listenFd, SHUT_RDWR);
      for (int fd : im.conns) ::shutdown(fd, SHUT_RDWR);
    }
    im.cv.wait(l, [&] { return !im.serving; });
  }
  im.wg.Wait();
}

namespace {

void WriteResponse(tcp::socket& sock, const Request& req, Response& resp, unsigned version, bool keepAlive,
                   beast::error_code& ec) {
  DropUnsafeHeaders(resp, req.remoteAddr);
  http::response<http::string_body> r;
  r.version(version);
  r.result(static_cast<unsigned>(resp.status));
  bool hasDate = false, hasLength = false;
  for (auto& [k, v] : resp.headers) {
    if (EqualFoldASCII(k, "Date")) hasDate = true;
    if (EqualFoldASCII(k, "Content-Length")) hasLength = true;
    r.insert(k, v);
  }
  if (!hasDate) r.set(http::field::date, HttpDate(std::time(nullptr)));
  const bool noBody = resp.status == 204 || resp.status == 304 || resp.status < 200;
  if (!hasLength && !noBody) r.set(http::field::content_length, std::to_string(resp.body.size()));
  if (noBody) r.erase(http::field::content_length);
  r.keep_alive(keepAlive);
  if (req.method != "HEAD" && !noBody) r.body() = std::move(resp.body);
  http::response_serializer<http::string_body> sr(r);
  http::write(sock, sr, ec);
}

// A plain-text reply written before any handler ran; the connection closes after it.
void WriteSimple(tcp::socket& sock, unsigned status, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string msg = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n{}",
      status, std::string(http::obsolete_reason(static_cast<http::status>(status))), body.size(), body);
  beast::error_code ec;
  asio::write(sock, asio::buffer(msg), ec);
  if (ec) return;
  // The client may still be sending what was refused. Closing with unread input would reset
  // the connection and could destroy the reply before the client reads it, so end our side
  // first and read on for a moment.
  sock.shutdown(tcp::socket::shutdown_send, ec);
  const int fd = sock.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buf[16 << 10];
  for (size_t total = 0; total < kMaxDrainBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

void WriteURITooLong(tcp::socket& sock) { WriteSimple(sock, 414, "URI Too Long"); }

// Length of the request line at the front of data, without its line end; npos while its end
// has not arrived.
size_t RequestLineLength(std::string_view data) {
  const size_t nl = data.find('\n');
  if (nl == std::string_view::npos) return std::string_view::npos;
  return nl > 0 && data[nl - 1] == '\r' ? nl - 1 : nl;
}

// Length of the request line "METHOD SP target SP HTTP/x.y" of a parsed request.
size_t RequestLineSize(const http::request_header<>& h) { return h.method_string().size() + h.target().size() + 10; }

using Parser = http::request_parser<http::string_body>;

// Where reading a request stopped.
enum class ReadStep { kHeader, kBody };

// The one way out of a request that could not be read: the reply its error calls for (414 or
// 431 for a request line or header over the limits, 413 for a body over the limit, 400 for
// anything malformed), or none when the peer went away or closed between requests. The
// connection closes after it.
void fail(tcp::socket& sock, beast::error_code ec, ReadStep what, const Parser& parser,
          const beast::flat_buffer& buf) {
  if (what == ReadStep::kHeader) {
    if (ec == http::error::header_limit) {
      // Either the parser has taken the request line already, or it is still at the front
      // of the bytes received (possibly without its end).
      const auto& started = parser.get();
      const auto data = buf.cdata();
      const size_t line =
          !started.target().empty()
              ? RequestLineSize(started)
              : RequestLineLength(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (line == std::string_view::npos || line > kMaxURIBytes) WriteURITooLong(sock);
      else WriteSimple(sock, 431, "Request Header Fields Too Large");
    } else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
               ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor && buf.size() > 0) {
      WriteSimple(sock, 400, "400 Bad Request");
    }
    return;
  }
  if (ec == http::error::body_limit) WriteSimple(sock, 413, "413 Request Entity Too Large");
  else if (ec != asio::error::eof && ec != asio::error::connection_reset && ec != http::error::partial_message)
    WriteSimple(sock, 400, "400 Bad Request");
}

// Reads one request into parser: its header, then (after a "100 Continue" when the client
// waits for one) its body. False when the connection is to close; the refusal, if any, has
// been written.
bool ReadRequest(tcp::socket& sock, beast::flat_buffer& buf, Parser& parser) {
  beast::error_code ec;
  http::read_header(sock, buf, parser, ec);
  if (ec) {
    fail(sock, ec, ReadStep::kHeader, parser, buf);
    return false;
  }
  auto& hdr = parser.get();
  if (RequestLineSize(hdr) > kMaxURIBytes) {
    WriteURITooLong(sock);
    return false;
  }
  auto expect = hdr.find(http::field::expect);
  if (expect != hdr.end() && EqualFoldASCII(expect->value(), "100-continue") && !parser.is_done()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(sock, asio::buffer(kContinue.data(), kContinue.size()), ec);
    if (ec) return false;
  }
  if (!parser.is_done()) http::read(sock, buf, parser, ec);
  if (ec) {
    fail(sock, ec, ReadStep::kBody, parser, buf);
    return false;
  }
  return true;
}

Request ToRequest(http::request<http::string_body>& msg, const std::string& remote) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  req.remoteAddr = remote;
  req.canUpgrade = true;
  FillTarget(req);
  return req;
}

// Runs the handler. One that throws gets a plain 500 instead of whatever it had set; false then.
bool CallHandler(const Handler& handler, Request& req, Response& resp, const std::string& remote) {
  try {
    handler(req, resp);
    return true;
  } catch (const std::exception& e) {
    Logf("http: panic serving {}: {}", remote, e.what());
  } catch (...) {
    Logf("http: panic serving {}: unknown error", remote);
  }
  resp = Response{};
  resp.status = 500;
  resp.Set("Content-Type", "text/plain; charset=utf-8");
  resp.body = "Internal Server Error\n";
  return false;
}

// Gives the socket the accepted descriptor, in the family it was accepted in.
bool Adopt(tcp::socket& sock, int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  beast::error_code ec;
  sock.assign(ss.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  return !ec;
}

}  // namespace

void HttpServer::Impl::ServeConn(int fd, std::string remote) {
  // The socket takes fd over once assigned; until then fd is closed here.
  bool assigned = false;
  try {
    asio::io_context io;
    tcp::socket sock(io);
    if (!Adopt(sock, fd)) {
      Unregister(fd);
      ::close(fd);
      return;
    }
    assigned = true;
    // Whatever goes wrong while serving (a parser or writer that throws, a WebSocket session
    // that fails) ends this connection only.
    try {
      ServeRequests(sock, remote);
    } catch (const std::exception& e) {
      Logf("http: connection from {} closed after an error: {}", remote, e.what());
    } catch (...) {
      Logf("http: connection from {} closed after an unknown error", remote);
    }
    Unregister(fd);
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  } catch (const std::exception& e) {
    Logf("http: cannot serve connection from {}: {}", remote, e.what());
    Unregister(fd);
    if (!assigned) ::close(fd);
  }
}

void HttpServer::Impl::ServeRequests(tcp::socket& sock, const std::string& remote) {
  beast::flat_buffer buf;
  for (;;) {
    Parser parser;
    parser.header_limit(static_cast<uint32_t>(kMaxHeaderBytes));
    parser.body_limit(kMaxBodyBytes);
    if (!ReadRequest(sock, buf, parser)) return;
    auto msg = parser.release();
    Request req = ToRequest(msg, remote);
    Response resp;
    const bool failed = !CallHandler(handler, req, resp, remote);
    if (resp.upgrade && !failed) {
      RunUpgrade(sock, msg, *resp.upgrade);
      return;
    }
    const bool keepAlive = !failed && msg.keep_alive() && !ShuttingDown() && !resp.Header("Connection");
    beast::error_code ec;
    WriteResponse(sock, req, resp, msg.version(), keepAlive, ec);
    if (ec || !keepAlive) return;
  }
}

}  // namespace vx::net
