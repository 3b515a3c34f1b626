#include "server/auth_proxy.h"

#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "common/text.h"
namespace vx::server {
namespace {

bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isStripped(std::string_view name) {
  for (auto s : strippedRequestHeaders) {
    if (EqualFoldASCII(name, s)) return true;
  }
  return false;
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::expected<AuthServiceReply, AuthCallFailure> AuthServiceClient::Forward(std::string_view method,
                                                                           std::string_view targetPath,
                                                                           std::string_view rawQuery,
                                                                           const net::Headers& headers,
                                                                           std::string_view body) const {
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto parsedBase = boost::urls::parse_uri(base);
  if (!parsedBase || parsedBase->host().empty()) return std::unexpected(AuthCallFailure::cannotBuild);
  for (unsigned char c : rawQuery) {
    if (c <= 0x20 || c == 0x7f) return std::unexpected(AuthCallFailure::cannotBuild);
  }
  if (method.empty()) return std::unexpected(AuthCallFailure::cannotBuild);
  for (unsigned char c : method) {
    if (!isTokenChar(c)) return std::unexpected(AuthCallFailure::cannotBuild);
  }

  net::HttpRequest req;
  req.method = std::string(method);
  req.url = fmt::format("{}/{}", base, targetPath);
  if (!rawQuery.empty()) req.url.append("?").append(rawQuery);
  req.body = std::string(body);
  bool acceptsEncoding = false;
  for (const auto& [k, v] : headers) {
    if (isStripped(k)) continue;
    if (EqualFoldASCII(k, "Accept-Encoding")) acceptsEncoding = true;
    req.headers.emplace_back(canonicalHeaderKey(k), v);
  }

  // Status and headers are kept as they arrive, so a body that breaks off (or a time-out while
  // it is read) still yields the reply with the part that came.
  AuthServiceReply reply;
  bool gotHeaders = false;
  net::RequestOptions opts;
  opts.timeout = timeout;
  opts.followRedirects = false;
  // The interface may ask for compressed replies; only Content-Type is passed back, so the body
  // has to go back in its plain form.
  opts.decodeContent = acceptsEncoding;
  opts.onHeaders = [&](int status, const net::Headers& h) {
    gotHeaders = true;
    reply.status = status;
    if (const std::string* ct = net::FindHeader(h, "Content-Type")) reply.contentType = *ct;
    return true;
  };
  opts.onBody = [&](std::string_view chunk) {
    reply.body.append(chunk);
    return true;
  };
  auto res = http->Do(req, opts);
  if (!res && !gotHeaders) return std::unexpected(AuthCallFailure::unreachable);
  if (res && !gotHeaders) {  // a reply without a body callback round (HEAD, or no headers seen)
    reply.status = res->status;
    if (const std::string* ct = res->Header("Content-Type")) reply.contentType = *ct;
  }
  return reply;
}

}  // namespace vx::server
