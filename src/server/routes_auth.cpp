// Sign-in routes: the pass-through to the auth service, Google sign-in, the saved token, and
// the forwarded deep link that ends a Google sign-in.
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/format.h"
#include "common/json.h"
#include "common/text.h"
#include "deeplink/deeplink.h"
#include "server/auth_proxy.h"
#include "server/access.h"
#include "server/auth_token.h"
#include "server/reply.h"
#include "server/server.h"

namespace vx::server {
namespace {

// Only the auth service's status, Content-Type and body go back; no other header of its reply.
void writeServiceReply(net::Response& resp, const AuthServiceReply& r) {
  if (r.contentType) resp.Set("Content-Type", *r.contentType);
  resp.status = r.status;
  resp.body = r.body;
}

void writeCallFailure(net::Response& resp, AuthCallFailure f) {
  if (f == AuthCallFailure::cannotBuild) {
    writeError(resp, 502, "failed to build proxy request");
  } else {
    writeJSON(resp, 502, Json{{"error", "could not reach auth service"}});
  }
}

void proxyToAuth(const AuthServiceClient& auth, net::Request& req, net::Response& resp, std::string_view targetPath) {
  // The listener has read the whole body already (a body it cannot read never reaches here).
  auto r = auth.Forward(req.method, targetPath, req.rawQuery, req.headers, req.body);
  if (!r) return writeCallFailure(resp, r.error());
  writeServiceReply(resp, *r);
}

// A Location value may not break the header: control characters are percent-escaped.
std::string headerSafeURL(std::string_view url) {
  return PercentEncodeIf(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

void loginGoogle(const AuthServiceClient& auth, net::Request& req, net::Response& resp) {
  // No header of the browser's request goes to the service.
  auto r = auth.Forward("GET", "api/v1/desktop/google/login", req.rawQuery, {}, "");
  if (!r) return writeCallFailure(resp, r.error());
  Json doc = Json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_object()) {
    auto it = doc.find("url");
    if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      const std::string url = headerSafeURL(it->get_ref<const std::string&>());
      resp.Set("Location", url);
      resp.Set("Content-Type", "text/html; charset=utf-8");
      resp.status = 302;
      resp.body = fmt::format("<a href=\"{}\">Found</a>.\n\n", HTMLEscape(url));
      return;
    }
  }
  writeServiceReply(resp, *r);
}

// The token routes answer only requests addressed to this program by one of its own names
// (a page reaching 127.0.0.1 through a rebound DNS name gets nothing): access.h.
bool refuseUntrustedHost(const signinRouteDeps& d, const net::Request& req, net::Response& resp) {
  return server::refuseUntrustedHost(req, resp, d.port, d.webViewHost);
}

struct tokenBody {
  std::string token;
  void Read(BodyReader& r) { r.Field("token", token); }
};

struct deepLinkBody {
  std::string url;
  void Read(BodyReader& r) { r.Field("url", url); }
};

void saveAuthToken(const signinRouteDeps& d, net::Request& req, net::Response& resp) {
  if (refuseUntrustedHost(d, req, resp)) return;
  tokenBody body;
  if (!decodeBody(req, resp, body)) return;
  if (auto path = saveToken(body.token); !path) return writeError(resp, 500, path.error().message());
  d.wakeReporter();  // links or unlinks the account at once
  writeJSON(resp, 200, Json{{"status", "ok"}});
}

void restoreAuthToken(const signinRouteDeps& d, net::Request& req, net::Response& resp) {
  if (refuseUntrustedHost(d, req, resp)) return;
  auto path = authTokenPath();
  if (!path) return writeError(resp, 500, path.error().message());
  // A missing, unreadable or damaged file all read as signed out.
  auto token = readTokenFile(*path);
  writeJSON(resp, 200, Json{{"token", token ? *token : std::string()}});
}

void deepLink(const signinRouteDeps& d, net::Request& req, net::Response& resp) {
  if (refuseUntrustedHost(d, req, resp)) return;
  deepLinkBody body;
  if (!decodeBody(req, resp, body)) return;
  auto token = deeplink::ParseSuccessToken(body.url);
  if (!token) return writeJSON(resp, 200, Json{{"status", "ignored"}});
  if (auto path = saveToken(*token); !path) return writeError(resp, 500, path.error().message());
  d.wakeReporter();  // links or unlinks the account at once
  if (auto fn = d.onDeepLink.Get()) (*fn)(*token);
  writeJSON(resp, 200, Json{{"status", "ok"}});
}

}  // namespace

bool isTrustedHost(std::string_view host, std::string_view port, std::string_view webViewHost) {
  if (host.empty()) return false;
  if (!webViewHost.empty() && EqualFoldASCII(host, webViewHost)) return true;
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (EqualFoldASCII(host, fmt::format("{}:{}", name, port))) return true;
    // Browsers leave the default port out of Host.
    if (port == "80" && EqualFoldASCII(host, name)) return true;
  }
  return false;
}

void registerSigninRoutes(Router& mux, const signinRouteDeps& d) {
  auto auth = std::make_shared<AuthServiceClient>();
  auth->baseURL = d.authServiceURL;
  auth->timeout = d.authServiceTimeout;

  for (std::string_view path : {"register", "logout", "onboard", "change-password", "api/v1/login", "validate-token",
                                "refresh-token"}) {
    std::string target(path);
    mux.Handle("/" + target, [auth, target](net::Request& req, net::Response& resp) {
      proxyToAuth(*auth, req, resp, target);
    });
  }
  mux.Handle("GET /login-google", [auth](net::Request& req, net::Response& resp) { loginGoogle(*auth, req, resp); });
  mux.Handle("GET /api/v1/users/{id}", [auth](net::Request& req, net::Response& resp) {
    proxyToAuth(*auth, req, resp, "api/v1/users/" + PathEscape(req.PathValue("id")));
  });
  mux.Handle("POST /api/save-auth-token", [d](net::Request& req, net::Response& resp) { saveAuthToken(d, req, resp); });
  mux.Handle("GET /api/restore-auth-token",
               [d](net::Request& req, net::Response& resp) { restoreAuthToken(d, req, resp); });
  mux.Handle("POST /api/deep-link", [d](net::Request& req, net::Response& resp) { deepLink(d, req, resp); });
}

}  // namespace vx::server
