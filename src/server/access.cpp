#include "server/access.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/format.h"
#include "common/text.h"
#include "server/reply.h"
#include "server/router.h"
#include "server/server.h"

namespace vx::server {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view s) {
  Digest d{};
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

// Equal-length digests compared in constant time: neither the token's length nor the length
// of the matching prefix shows in the time taken.
bool tokenEquals(std::string_view candidate, std::string_view token) {
  const Digest a = sha256(candidate), b = sha256(token);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Optional white space around header values and cookie pairs.
std::string_view trimBlanks(std::string_view s) { return Trim(s, " \t"); }

// One "key=value" pair of a query, decoded as a form value ("+" is a blank). Bad escapes are
// kept as they are, so one bad pair does not hide the others.
std::string queryUnescape(std::string_view s) {
  std::string plus(s);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return PercentDecode(plus);
}

std::string_view pairKey(std::string_view pair) { return pair.substr(0, pair.find('=')); }

bool isTokenPair(std::string_view pair, std::string_view token) {
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  return queryUnescape(pair.substr(0, eq)) == "token" && tokenEquals(queryUnescape(pair.substr(eq + 1)), token);
}

bool queryCarriesToken(std::string_view rawQuery, std::string_view token) {
  for (std::string_view pair : SplitQuery(rawQuery)) {
    if (isTokenPair(pair, token)) return true;
  }
  return false;
}

// The query without the pairs `drop` picks; every other pair stays as received.
template <class F>
std::string filterQuery(std::string_view rawQuery, F drop) {
  std::string out;
  for (std::string_view pair : SplitQuery(rawQuery)) {
    if (pair.empty() || drop(pair)) continue;
    if (!out.empty()) out.push_back('&');
    out.append(pair);
  }
  return out;
}

std::string queryWithoutToken(std::string_view rawQuery, std::string_view token) {
  return filterQuery(rawQuery, [&](std::string_view pair) { return isTokenPair(pair, token); });
}

// The value of "Authorization: Bearer <value>" (scheme in any case), or nothing.
std::optional<std::string_view> bearerValue(std::string_view header) {
  header = trimBlanks(header);
  constexpr std::string_view scheme = "bearer";
  if (header.size() <= scheme.size() || !EqualFoldASCII(header.substr(0, scheme.size()), scheme)) return {};
  std::string_view rest = header.substr(scheme.size());
  if (rest.front() != ' ' && rest.front() != '\t') return {};
  return trimBlanks(rest);
}

bool bearerMatches(const net::Request& req, std::string_view token) {
  for (const auto& [name, value] : req.headers) {
    if (!EqualFoldASCII(name, "Authorization")) continue;
    if (auto v = bearerValue(value); v && tokenEquals(*v, token)) return true;
  }
  return false;
}

// Cookie values may hold only part of ASCII; anything else in the token goes percent-escaped.
bool cookieOctet(unsigned char c) {
  return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%';
}

std::string cookieEncode(std::string_view s) {
  return PercentEncodeIf(s, [](unsigned char c) { return !cookieOctet(c); });
}

// Calls keep(name, value) for each pair of a Cookie header; returns the pairs it kept, joined.
template <class F>
std::string filterCookies(std::string_view header, F keep) {
  std::string out;
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = trimBlanks(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string_view name = eq == std::string_view::npos ? pair : trimBlanks(pair.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : trimBlanks(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!keep(name, value)) continue;
    if (!out.empty()) out += "; ";
    out.append(pair);
  }
  return out;
}

bool isAccessCookie(std::string_view name, std::string_view value, std::string_view token) {
  return name == kAccessCookie && tokenEquals(PercentDecode(value), token);
}

bool cookieMatches(const net::Request& req, std::string_view token) {
  bool found = false;
  for (const auto& [name, value] : req.headers) {
    if (!EqualFoldASCII(name, "Cookie")) continue;
    filterCookies(value, [&](std::string_view n, std::string_view v) {
      if (isAccessCookie(n, v, token)) found = true;
      return true;
    });
  }
  return found;
}

// Takes the access token out of the request: the bearer header that carries it, the cookie
// pair that carries it, and query pairs that carry it.
void stripCredential(net::Request& req, std::string_view token) {
  for (auto it = req.headers.begin(); it != req.headers.end();) {
    if (EqualFoldASCII(it->first, "Authorization")) {
      if (auto v = bearerValue(it->second); v && tokenEquals(*v, token)) {
        it = req.headers.erase(it);
        continue;
      }
    } else if (EqualFoldASCII(it->first, "Cookie")) {
      std::string rest = filterCookies(
          it->second, [&](std::string_view n, std::string_view v) { return !isAccessCookie(n, v, token); });
      if (rest.empty()) {
        it = req.headers.erase(it);
        continue;
      }
      it->second = std::move(rest);
    }
    ++it;
  }
  if (queryCarriesToken(req.rawQuery, token)) {
    req.rawQuery = queryWithoutToken(req.rawQuery, token);
    const size_t q = req.target.find('?');
    req.target = req.target.substr(0, q) + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
  }
}

// The same address without the token, as a path-absolute reference: the path cannot turn
// into another host ("//host", "/\host"), and nothing but printable ASCII goes into the header.
std::string signInLocation(const net::Request& req, std::string_view token) {
  std::string_view path = req.rawPath;
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  std::string loc = "/";
  loc.append(path);
  const std::string query = queryWithoutToken(req.rawQuery, token);
  if (!query.empty()) loc += "?" + query;
  return escapeControlBytes(loc);
}

bool isAPIPath(std::string_view path) {
  for (std::string_view prefix : {"/api", "/ws"}) {
    if (path == prefix || (path.starts_with(prefix) && path.substr(prefix.size()).starts_with('/'))) return true;
  }
  return false;
}

// A browser opening a page (not a script calling the API) gets the refusal as a page.
bool wantsPage(const net::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  if (isAPIPath(req.path)) return false;
  const std::string* accept = req.Header("Accept");
  if (accept == nullptr) return false;
  return ToLowerASCII(*accept).find("text/html") != std::string::npos;
}

// The address to open, as the user should type it: this request's address with "?token=".
std::string addressWithToken(const net::Request& req) {
  std::string addr = req.host.empty() ? std::string() : "http://" + req.host;
  addr += req.rawPath.empty() ? "/" : req.rawPath;
  // Whatever "token" the address had is left out: it did not fit.
  const std::string query =
      filterQuery(req.rawQuery, [](std::string_view pair) { return queryUnescape(pairKey(pair)) == "token"; });
  addr += "?";
  if (!query.empty()) addr += query + "&";
  addr += "token=<access token>";
  return addr;
}

void writePage(net::Response& resp, int status, std::string_view title, std::string_view body) {
  resp.status = status;
  resp.Set("Content-Type", "text/html; charset=utf-8");
  resp.Set("X-Content-Type-Options", "nosniff");
  resp.Set("Cache-Control", "no-store");
  resp.Set("X-Frame-Options", "DENY");
  resp.Set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  resp.body = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Vernalux: {0}</title></head>\n<body>\n<h1>{0}</h1>\n{1}</body></html>\n",
      HTMLEscape(title), body);
}

void refuseTokenRequired(const net::Request& req, net::Response& resp) {
  if (!wantsPage(req)) {
    writeError(resp, 401, "access token required");
  } else {
    writePage(resp, 401, "Access token required",
              fmt::format("<p>Vernalux answers other computers only when they bring its access token: the value "
                          "of <code>VERNALUX_ACCESS_TOKEN</code> on the computer it runs on.</p>\n"
                          "<p>Open this address with <code>?token=</code> and the token added:</p>\n"
                          "<p><code>{}</code></p>\n"
                          "<p>This browser then keeps the token in a cookie, and the address works without it "
                          "from then on.</p>\n",
                          HTMLEscape(addressWithToken(req))));
  }
  resp.Set("WWW-Authenticate", "Bearer realm=\"vernalux\"");
}

void refuseRemoteDisabled(const net::Request& req, net::Response& resp) {
  constexpr std::string_view text = "remote access disabled: set VERNALUX_ACCESS_TOKEN";
  if (!wantsPage(req)) return writeError(resp, 403, text);
  writePage(resp, 403, "Remote access is off",
            fmt::format("<p>Vernalux answers other computers only when the environment variable "
                        "<code>VERNALUX_ACCESS_TOKEN</code> is set on the computer it runs on. It is not set, "
                        "so remote access is off.</p>\n"
                        "<p>Set it to a long random value there and restart Vernalux; then open this address "
                        "with <code>?token=</code> and that value added:</p>\n"
                        "<p><code>{}</code></p>\n",
                        HTMLEscape(addressWithToken(req))));
}

void signIn(const net::Request& req, net::Response& resp, std::string_view token) {
  resp.status = 302;
  resp.Set("Location", signInLocation(req, token));
  resp.Add("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kAccessCookie, cookieEncode(token)));
  resp.Set("Cache-Control", "no-store");
  resp.Set("Referrer-Policy", "no-referrer");
  resp.body.clear();
}

}  // namespace

bool isLoopbackAddr(std::string_view remote) {
  std::string host;
  if (remote.starts_with('[')) {
    const size_t end = remote.find(']');
    if (end == std::string_view::npos) return false;
    host = remote.substr(1, end - 1);
  } else {
    const size_t colon = remote.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = remote.substr(0, colon);
  }
  if (auto pct = host.find('%'); pct != std::string::npos) host.resize(pct);  // zone
  unsigned char v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  static const unsigned char loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(v6, loop6, 16) == 0) return true;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(v6, mapped, 12) == 0 && v6[12] == 127;
}

Access checkAccess(const net::Request& req, const AccessPolicy& p) {
  // In-process requests come from the desktop web view, never through a network name.
  if (req.remoteAddr.empty()) return Access::kLocal;
  if (!isRemotePeer(req.remoteAddr)) {
    return isTrustedHost(req.host, p.port, p.webViewHost) ? Access::kLocal : Access::kUntrustedHost;
  }
  if (p.token.empty()) return Access::kRemoteDisabled;
  if ((req.method == "GET" || req.method == "HEAD") && queryCarriesToken(req.rawQuery, p.token)) {
    return Access::kRemoteSignIn;
  }
  if (bearerMatches(req, p.token) || cookieMatches(req, p.token)) return Access::kRemote;
  return Access::kTokenRequired;
}

bool answerAccess(Access a, net::Request& req, net::Response& resp, const AccessPolicy& p) {
  switch (a) {
    case Access::kLocal:
      return false;
    case Access::kRemote:
      stripCredential(req, p.token);
      return false;
    case Access::kUntrustedHost:
      writeError(resp, 403, "untrusted host");
      return true;
    case Access::kRemoteSignIn:
      signIn(req, resp, p.token);
      return true;
    case Access::kTokenRequired:
      refuseTokenRequired(req, resp);
      return true;
    case Access::kRemoteDisabled:
      refuseRemoteDisabled(req, resp);
      return true;
  }
  return true;
}

bool refuseUntrustedHost(const net::Request& req, net::Response& resp, std::string_view port,
                         std::string_view webViewHost) {
  if (isRemotePeer(req.remoteAddr)) return false;
  if (isTrustedHost(req.host, port, webViewHost)) return false;
  writeError(resp, 403, "untrusted host");
  return true;
}

bool isOwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view scheme = "http://";
  if (host.empty() || origin.size() != scheme.size() + host.size()) return false;
  return EqualFoldASCII(origin.substr(0, scheme.size()), scheme) && EqualFoldASCII(origin.substr(scheme.size()), host);
}

}  // namespace vx::server
