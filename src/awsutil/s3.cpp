/*
 * Fetches one object from S3 and writes it to a local owner-only file. FetchGoogleCredentials
 * reads the location from GOOGLE_CREDENTIALS_S3_URI, parses it with parseS3URI, loads the AWS
 * configuration, and calls GetObject under a context limited by the timeout. GetObject builds the
 * address with ObjectURL, signs the request with SigV4, and returns the body or an error that
 * carries S3's error code and message. The body then goes to platform::WritePrivateFile with a
 * temporary-file prefix derived from the destination's name.
 */
#include "awsutil/s3.h"

#include <filesystem>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "awsutil/sigv4.h"
#include "common/env.h"
#include "common/format.h"
#include "common/text.h"
#include "platform/folders.h"

namespace vx::awsutil {

namespace {

// 16u << 20 is 16 MiB; a longer body arrives truncated and is reported as an error.
constexpr size_t kMaxObjectBytes = 16u << 20;  // far above any key file

// A bucket name that can be the first label of a host name (and needs no certificate wildcard
// beyond one level, so no dots).
bool dnsCompatible(std::string_view b) {
  // Names of 3 to 63 lower-case letters, digits or '-', not starting or ending with '-':
  // "creds-bucket" qualifies, while "my.bucket" gets a path-style address.
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return b.front() != '-' && b.back() != '-';
}

// The text between <Tag> and </Tag> in an S3 error document, or empty.
std::string xmlElement(std::string_view doc, std::string_view tag) {
  // Only the first occurrence is taken, and XML entities are left as written.
  const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
  size_t a = doc.find(open);
  if (a == std::string_view::npos) return {};
  a += open.size();
  size_t b = doc.find(close, a);
  if (b == std::string_view::npos) return {};
  return std::string(doc.substr(a, b - a));
}

}  // namespace

Result<S3Location> parseS3URI(std::string_view location) {
  // Blanks in a key are taken as written ("s3://bucket/my key.json"), as URL parsers of the
  // AWS tools do; the strict grammar would refuse them.
  std::string text;
  for (char c : location) {
    if (c == ' ') text += "%20";
    else text.push_back(c);
  }
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return Fail(fmt::format("parse {}: {}", Quote(location), parsed.error().message()));
  const boost::urls::url_view& u = *parsed;
  // After an authority the path is empty or starts with "/": "s3://b:x/k" reads as host "b",
  // port "" and path "x/k", which is no valid address.
  if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/') {
    return Fail(fmt::format("parse {}: invalid port after host", Quote(location)));
  }
  if (ToLowerASCII(u.scheme()) != "s3") return Fail(fmt::format("expected s3:// scheme, got {}", Quote(location)));
  S3Location loc;
  // The bucket is the host plus any port text, kept as written without decoding.
  loc.bucket = std::string(u.encoded_host_and_port());
  loc.key = u.path();
  if (!loc.key.empty() && loc.key.front() == '/') loc.key.erase(0, 1);
  if (loc.bucket.empty() || loc.key.empty()) {
    return Fail(fmt::format("invalid s3 uri {}: expected s3://bucket/key", Quote(location)));
  }
  return loc;
}

std::string ObjectURL(const Config& cfg, const S3Location& loc) {
  const std::string key = EncodeKey(loc.key);
  if (!cfg.endpoint.empty()) return fmt::format("{}/{}/{}", cfg.endpoint, EncodeKey(loc.bucket), key);
  // Regions beginning with "cn-" use the amazonaws.com.cn domain.
  const std::string domain = cfg.region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  if (dnsCompatible(loc.bucket)) return fmt::format("https://{}.s3.{}.{}/{}", loc.bucket, cfg.region, domain, key);
  return fmt::format("https://s3.{}.{}/{}/{}", cfg.region, domain, EncodeKey(loc.bucket), key);
}

Result<std::string> GetObject(net::HttpClient& http, const Context& ctx, const Config& cfg, const S3Location& loc,
                              bool* readFailed) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = ObjectURL(cfg, loc);
  if (auto st = SignV4(req, cfg.credentials, cfg.region, "s3", std::chrono::system_clock::now()); !st) {
    return FailWrap("GetObject", std::move(st.error()));
  }
  int status = 0;
  net::RequestOptions opts;
  opts.ctx = ctx;
  opts.maxBodyBytes = kMaxObjectBytes;
  // The status is recorded as soon as headers arrive, so a failure while reading the body can be
  // told from one before any answer; returning true lets the read go on.
  opts.onHeaders = [&status](int s, const net::Headers&) {
    status = s;
    return true;
  };
  auto resp = http.Do(req, opts);
  if (!resp) {
    // readFailed becomes true only if a 200 status had already arrived.
    if (readFailed != nullptr) *readFailed = status == 200;
    return FailWrap("GetObject", std::move(resp.error()));
  }
  if (resp->status != 200) {
    std::string code = ToValidUTF8(xmlElement(resp->body, "Code"));
    std::string message = ToValidUTF8(xmlElement(resp->body, "Message"));
    // Code and message are joined with ": " when both are present; otherwise whichever one exists
    // is used, or nothing.
    std::string detail = code.empty() || message.empty() ? code + message : code + ": " + message;
    return Fail(net::StatusError("GetObject", resp->status, detail));
  }
  if (resp->truncated) {
    if (readFailed != nullptr) *readFailed = true;
    return Fail(fmt::format("object larger than {} bytes", kMaxObjectBytes));
  }
  return std::move(resp->body);
}

Result<std::string> FetchGoogleCredentials(const Context& ctx, std::string_view destination,
                                           std::chrono::milliseconds timeout) {
  const std::string location = GetEnv("GOOGLE_CREDENTIALS_S3_URI");
  // When the variable is unset or empty, no request is made and an empty path signals success.
  if (location.empty()) return std::string();
  auto loc = parseS3URI(location);
  if (!loc) return FailWrap("parse GOOGLE_CREDENTIALS_S3_URI", std::move(loc.error()));
  auto cfg = LoadDefaultConfig();
  if (!cfg) return FailWrap("load AWS config", std::move(cfg.error()));
  net::HttpClient http;
  bool readFailed = false;
  // The timeout covers only the download; cancel() is called right after it, before the file is
  // written.
  auto [fetchCtx, cancel] = WithTimeout(ctx, timeout);
  auto body = GetObject(http, fetchCtx, *cfg, *loc, &readFailed);
  cancel();
  if (!body) {
    // The wording "read" marks a failure after a 200 status, and "get" marks any other failure.
    return FailWrap(fmt::format("{} s3 object {}", readFailed ? "read" : "get", location), std::move(body.error()));
  }
  const std::string dest(destination);
  // For "/app/client_key1.json" the prefix is ".client_key1.json.tmp-".
  const std::string tempPrefix = "." + std::filesystem::path(dest).filename().string() + ".tmp-";
  if (auto st = platform::WritePrivateFile(dest, *body, tempPrefix); !st) {
    return FailWrap(fmt::format("write {}", dest), std::move(st.error()));
  }
  return dest;
}

}  // namespace vx::awsutil
