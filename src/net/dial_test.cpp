#include "net/dial.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace vx::net {
namespace {

using namespace std::chrono_literals;

// A loopback socket bound to a free port; listening or not (a bound socket that does not
// listen refuses connections).
struct Bound {
  explicit Bound(bool listen) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listen) ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
  }
  ~Bound() { ::close(fd); }
  int fd = -1;
  std::string port;
};

TEST(DialTCP, ListeningPortAnswersOtherwiseTheReasonIsGiven) {
  Bound open(true), refusing(false);
  EXPECT_TRUE(DialTCP("127.0.0.1", open.port, 500ms).has_value());
  auto r = DialTCP("127.0.0.1", refusing.port, 500ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "dial tcp 127.0.0.1:" + refusing.port + ": connect: connection refused");
  // The port is text and not checked before use.
  auto bad = DialTCP("127.0.0.1", "not-a-port", 500ms);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("dial tcp 127.0.0.1:not-a-port: ")) << bad.error().message();
  EXPECT_FALSE(DialTCP("localhost", open.port, 500ms).has_value()) << "only numeric addresses";
}

}  // namespace
}  // namespace vx::net
