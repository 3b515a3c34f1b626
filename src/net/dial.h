// TCP probes of a local port: whether something accepts connections there.
#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace vx::net {

// Opens a TCP connection to host:port (a numeric address; the port a number or a service
// name) within `timeout` and closes it at once. Errors read like "dial tcp 127.0.0.1:8004:
// connect: Connection refused" or "... i/o timeout".
Status DialTCP(std::string_view host, std::string_view port, std::chrono::milliseconds timeout);

// True when this system has the IPv6 loopback address ::1 (a socket can be bound to it).
bool HasIPv6Loopback();

}  // namespace vx::net
