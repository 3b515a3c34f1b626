// Who may use the control server. This computer's own clients — loopback peers and the
// in-process web view — are served as always, provided a loopback request names this program
// in its Host. Another computer (headless mode listens on every interface) must carry the
// access token of VERNALUX_ACCESS_TOKEN: as "Authorization: Bearer <token>", or in the cookie
// that opening any page with "?token=<token>" sets. Without a configured token other
// computers are refused outright.
#pragma once

#include <string>
#include <string_view>

#include "net/http_server.h"

namespace vx::server {

// The cookie that carries the access token for a browser on another computer.
inline constexpr std::string_view kAccessCookie = "vernalux_access";

// True for a peer address ("host:port", "[host]:port") on 127.0.0.0/8, ::1 or IPv4-mapped
// loopback; false for anything else, "" (in-process) included.
bool isLoopbackAddr(std::string_view remoteAddr);

// A peer on another computer: a network peer that is not loopback. In-process requests
// (no address) are this computer's own.
inline bool isRemotePeer(std::string_view remoteAddr) {
  return !remoteAddr.empty() && !isLoopbackAddr(remoteAddr);
}

struct AccessPolicy {
  std::string_view token;        // the access token; empty: other computers are refused
  std::string_view port;         // the configured port (for the Host allow-list)
  std::string_view webViewHost;  // the desktop web view's own host, may be empty
};

enum class Access {
  kLocal,           // this computer: loopback with one of this program's names as Host, or in-process
  kUntrustedHost,   // loopback, but the Host names something else (a rebound DNS name)
  kRemote,          // another computer with the access token (bearer or cookie)
  kRemoteSignIn,    // another computer opened a page with the right "?token=": set the cookie
  kTokenRequired,   // another computer without the access token
  kRemoteDisabled,  // another computer, and no access token is configured
};

// Classifies one request. Only reads it.
Access checkAccess(const net::Request& req, const AccessPolicy& p);

// Acts on the result of checkAccess. Returns true when the request is answered here: 403
// "untrusted host", 401 "access token required", 403 "remote access disabled: set
// VERNALUX_ACCESS_TOKEN" (a browser opening a page gets the same status as a short HTML page
// that says what to do), or for kRemoteSignIn the cookie and a redirect (302) to the same
// address without the token. For kRemote the access credential is taken out of the request
// (nothing passes it on, e.g. to the auth service) and false is returned; kLocal is untouched.
bool answerAccess(Access a, net::Request& req, net::Response& resp, const AccessPolicy& p);

// For the routes that hand out or change credentials (the sign-in token, the cloud settings):
// a request of this computer whose Host is not one of this program's names (isTrustedHost)
// is answered 403 "untrusted host" here and true is returned. A request from another computer
// has passed the access token already and names this computer by whatever address it used,
// so the list does not apply to it.
bool refuseUntrustedHost(const net::Request& req, net::Response& resp, std::string_view port,
                         std::string_view webViewHost);

// True when origin is "http://" + host (the page was served to the remote browser from the
// address it used for this request).
bool isOwnOrigin(std::string_view origin, std::string_view host);

}  // namespace vx::server
