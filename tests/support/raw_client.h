// A raw TCP client for tests that must send what no HTTP client library would: bytes as they
// are, half a request, a header of any size. Loopback only; close-on-exec; reads time out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::testing {

class RawClient {
 public:
  // Connects to 127.0.0.1 (AF_INET) or ::1 (AF_INET6) on port; ok() tells whether it worked.
  explicit RawClient(int port, int family = AF_INET, int readTimeoutSeconds = 10) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      a->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    ok_ = fd >= 0 && Connect(reinterpret_cast<sockaddr*>(&ss), len);
    timeval tv{readTimeoutSeconds, 0};
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return ok_; }

  // Sends every byte; false when the peer stopped taking them.
  bool Send(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Ends the sending side, as a client does that has nothing more to say.
  void CloseWrite() { ::shutdown(fd, SHUT_WR); }

  // Reads until the peer closes, the connection fails or a read times out.
  std::string ReadAll() { return ReadUntil({}); }
  // Reads until needle arrived (an empty needle: until the end).
  std::string ReadUntil(std::string_view needle) {
    std::string out;
    char buf[4096];
    while (needle.empty() || out.find(needle) == std::string::npos) {
      // A socket with a read time-out is not restarted after a signal (libFuzzer's time-out
      // alarm, a profiler's): an interrupted read is not the end of the reply.
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  int fd = -1;

 private:
  // An interrupted connect goes on by itself; it is waited for instead of counted as failed.
  bool Connect(const sockaddr* sa, socklen_t len) {
    if (::connect(fd, sa, len) == 0) return true;
    if (errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) return false;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
  }

  bool ok_ = false;
};

// The status code of the first HTTP reply in raw; 0 when raw does not start with one.
inline int StatusOf(std::string_view raw) {
  constexpr std::string_view kPrefix = "HTTP/1.1 ";
  if (!raw.starts_with(kPrefix) || raw.size() < kPrefix.size() + 3) return 0;
  int status = 0;
  const char* p = raw.data() + kPrefix.size();
  auto [end, ec] = std::from_chars(p, p + 3, status);
  return ec == std::errc() && end == p + 3 ? status : 0;
}

// The header block of the first reply in raw (up to the empty line), or all of raw.
inline std::string_view HeadOf(std::string_view raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

}  // namespace vx::testing
