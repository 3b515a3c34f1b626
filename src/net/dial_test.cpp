/*
 * Tests DialTCP against a loopback port that accepts, one that refuses, a port that is not a
 * number, and a host name.
 */
#include "net/dial.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/loopback_socket.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

TEST(DialTCP, ListeningPortAnswersOtherwiseTheReasonIsGiven) {
  testing::LoopbackSocket open(true), refusing(false);
  EXPECT_TRUE(DialTCP("127.0.0.1", open.PortText(), 500ms).has_value());
  auto r = DialTCP("127.0.0.1", refusing.PortText(), 500ms);
  ASSERT_FALSE(r.has_value());
  // The whole error text is compared, so a change to the prefix or wording breaks this check.
  EXPECT_EQ(r.error().message(), "dial tcp 127.0.0.1:" + refusing.PortText() + ": connect: connection refused");
  // The port is text and not checked before use.
  auto bad = DialTCP("127.0.0.1", "not-a-port", 500ms);
  ASSERT_FALSE(bad.has_value());
  // getaddrinfo rejects the unknown service name, and only the prefix is checked because its
  // reason text can vary.
  EXPECT_TRUE(bad.error().message().starts_with("dial tcp 127.0.0.1:not-a-port: ")) << bad.error().message();
  // AI_NUMERICHOST makes any name, even localhost, fail.
  EXPECT_FALSE(DialTCP("localhost", open.PortText(), 500ms).has_value()) << "only numeric addresses";
}

}  // namespace
}  // namespace vx::net
