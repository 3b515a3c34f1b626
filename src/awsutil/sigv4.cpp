/*
 * Signs HTTP requests in place with AWS Signature Version 4. SignV4 parses the URL, sets the Host,
 * date, payload-hash and optional session-token headers on the request, then builds the canonical
 * request from the method, the encoded path, the sorted query, every header folded to lower case,
 * and the payload hash. The SHA-256 of that text goes into the string to sign. A key built by
 * chained HMAC over the day, region, service and "aws4_request" signs it. The anonymous-namespace
 * helpers are called only from SignV4, which both reads and rewrites req.headers.
 */
#include "awsutil/sigv4.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "common/text.h"

namespace vx::awsutil {

namespace {

// Returns the raw 32-byte HMAC-SHA256, not hex, because each result becomes the key of the next
// step in the signing-key chain.
std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Header values: surrounding blanks removed, inner runs of blanks squeezed to one.
std::string canonicalValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank run turns into one space only when a non-blank follows and something is already
    // written, so "  a \t b  " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Query parameters sorted by name, then value, as they are written in the URL.
std::string canonicalQuery(std::string_view q) {
  if (q.empty()) return {};
  std::vector<std::pair<std::string, std::string>> params;
  size_t pos = 0;
  // pos can equal q.size() after a trailing "&". That last part is empty and skipped, so "a=1&"
  // yields one parameter.
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    std::string_view part = q.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      // A name without "=" is signed as "name=", so "acl" becomes "acl=".
      if (eq == std::string_view::npos) params.emplace_back(std::string(part), "");
      else params.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  // Pairs compare by name, then value, byte-wise on the still-encoded text: "b=2&a=1&a=0" becomes
  // "a=0&a=1&b=2".
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out.append(k).append("=").append(v);
  }
  return out;
}

}  // namespace

std::string SHA256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string EncodeKey(std::string_view key) { return PercentEncode(key, "/"); }

Status SignV4(net::HttpRequest& req, const Credentials& creds, std::string_view region, std::string_view service,
              std::chrono::system_clock::time_point when) {
  auto parsed = boost::urls::parse_uri(req.url);
  // Without a host there is nothing to put in the Host header, so the request is refused before
  // any header is touched.
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    return Fail(fmt::format("sign request: invalid URL {}", req.url));
  }
  const boost::urls::url_view& u = *parsed;

  // Host as the client sends it: the port only when it is not the scheme's default.
  std::string host = ToLowerASCII(u.encoded_host());
  const std::string scheme = ToLowerASCII(u.scheme());
  if (u.has_port() && !u.port().empty() && !((scheme == "http" && u.port() == "80") || (scheme == "https" && u.port() == "443"))) {
    host += ":" + std::string(u.port());
  }

  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // The time is formatted in UTC. The first eight characters of the stamp are the day used in the
  // credential scope and the first key step.
  gmtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string amzDate = stamp;
  const std::string day = amzDate.substr(0, 8);

  auto setHeader = [&](std::string_view name, std::string value) {
    std::erase_if(req.headers, [&](const auto& h) { return EqualFoldASCII(h.first, name); });
    req.headers.emplace_back(std::string(name), std::move(value));
  };
  // Any Authorization left from an earlier signing is dropped, because the loop below would
  // otherwise sign it into the new request.
  std::erase_if(req.headers, [](const auto& h) { return EqualFoldASCII(h.first, "Authorization"); });
  // A Host header the caller already set is kept and signed as given, even when it differs from
  // the URL's host.
  if (net::FindHeader(req.headers, "Host") == nullptr) req.headers.emplace_back("Host", host);
  setHeader("X-Amz-Date", amzDate);
  const std::string* given = net::FindHeader(req.headers, "X-Amz-Content-Sha256");
  // A preset hash (for example an unsigned-payload marker) is signed verbatim. The body is hashed
  // only when none is set.
  const std::string payloadHash = given != nullptr ? *given : SHA256Hex(req.body);
  if (given == nullptr) req.headers.emplace_back("X-Amz-Content-Sha256", payloadHash);
  if (!creds.sessionToken.empty()) setHeader("X-Amz-Security-Token", creds.sessionToken);

  // std::map keeps names sorted, which gives the ordered SignedHeaders list. Headers repeated in
  // any letter case merge in their order in req.headers.
  std::map<std::string, std::string> canonical;  // lower-case name -> values joined by ","
  for (const auto& [k, v] : req.headers) {
    auto [it, fresh] = canonical.try_emplace(ToLowerASCII(k), canonicalValue(v));
    if (!fresh) it->second += "," + canonicalValue(v);
  }
  std::string headerBlock, signedHeaders;
  for (const auto& [k, v] : canonical) {
    headerBlock.append(k).append(":").append(v).append("\n");
    if (!signedHeaders.empty()) signedHeaders.push_back(';');
    signedHeaders.append(k);
  }
  std::string path(u.encoded_path());
  // An empty path is signed as "/".
  if (path.empty()) path = "/";

  // headerBlock already ends in "\n", so a blank line separates the header lines from the
  // signed-header list, as the canonical form requires.
  const std::string canonicalRequest = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", req.method, path,
                                                   canonicalQuery(u.encoded_query()), headerBlock, signedHeaders,
                                                   payloadHash);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", day, region, service);
  const std::string stringToSign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amzDate, scope, SHA256Hex(canonicalRequest));
  // Each HMAC takes the previous result as its key: secret, then day, then region, then service,
  // then "aws4_request".
  std::string key = hmac("AWS4" + creds.secretAccessKey, day);
  key = hmac(key, region);
  key = hmac(key, service);
  key = hmac(key, "aws4_request");
  const std::string sig = hmac(key, stringToSign);
  // Authorization is added after the header map was built, so it is never part of its own
  // signature.
  req.headers.emplace_back(
      "Authorization",
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", creds.accessKeyID, scope,
                  signedHeaders, HexEncode(sig)));
  return {};
}

}  // namespace vx::awsutil
