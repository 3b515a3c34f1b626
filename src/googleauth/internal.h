// Helpers shared by the two token sources of this module.
#pragma once

#include <string>
#include <string_view>

namespace vx::googleauth::detail {

// True for an https address with a host, or plain http on exactly "localhost", "127.0.0.1"
// or "::1" (with or without a port).
bool SecureOrLoopback(std::string_view address);

}  // namespace vx::googleauth::detail
