/*
 * Checks whether something accepts TCP connections at a numeric address and port, and whether the
 * IPv6 loopback address exists on this system. DialTCP resolves the host with AI_NUMERICHOST, so
 * no name lookup happens. It then starts a non-blocking connect to the first address returned,
 * waits with poll for the socket to become writable, and reads SO_ERROR to learn how the connect
 * ended. The Socket guard closes the descriptor on every return, so a successful probe leaves no
 * connection open.
 */
#include "net/dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/syserror.h"

namespace vx::net {

namespace {

// Closes the descriptor on every way out.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status DialTCP(std::string_view host, std::string_view port, std::chrono::milliseconds timeout) {
  const std::string h(host), p(port);
  // A host containing ':' is an IPv6 literal and is bracketed: "::1" and "8004" give "dial tcp
  // [::1]:8004".
  const std::string what = "dial tcp " + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + p;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(h.c_str(), p.c_str(), &hints, &res); rc != 0) {
    return Fail(Error(what + ": " + ::gai_strerror(rc)));
  }
  struct FreeInfo {
    addrinfo* r;
    ~FreeInfo() { ::freeaddrinfo(r); }
  } freeInfo{res};

  Socket s;
  // Only the first address from getaddrinfo is used; SOCK_NONBLOCK lets the wait below keep to the
  // time-out.
  s.fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return Fail(ErrnoError(what + ": socket", errno));
  // A non-blocking connect can finish at once, for example on loopback.
  if (::connect(s.fd, res->ai_addr, res->ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return Fail(ErrnoError(what + ": connect", errno));
  pollfd pfd{s.fd, POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is recomputed on each pass, so retries after EINTR do not stretch the total
    // wait. A zero or negative timeout fails at once without polling.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(Error(what + ": i/o timeout", ErrorKind::kDeadlineExceeded));
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoError(what + ": poll", errno));
    // poll ran out of time; the next pass finds no time left and reports the time-out.
    if (n == 0) continue;
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(ErrnoError(what + ": connect", errno));
  // SO_ERROR holds the result of the pending connect, for example ECONNREFUSED when nothing
  // listens.
  if (err != 0) return Fail(ErrnoError(what + ": connect", err));
  return {};
}

bool HasIPv6Loopback() {
  Socket s;
  s.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Port 0 lets the kernel choose any free port, so the bind tests only whether ::1 is available.
  a.sin6_port = 0;
  return ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace vx::net
