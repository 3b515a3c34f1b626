/*
 * Turns a service-account key file into access tokens. New reads and checks the file, FromKey
 * parses its RSA key, and Token signs a JWT assertion with that key and exchanges it at the key's
 * token_uri. The result is cached until shortly before expiry. The mutex is held across the
 * exchange, so concurrent callers wait and then take the cached token.
 */
#include "googleauth/service_account.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/format.h"
#include "common/json.h"
#include "common/syserror.h"
#include "common/text.h"
#include "googleauth/internal.h"

namespace vx::googleauth {

using namespace std::chrono_literals;

namespace {

// Sets the assertion's exp to iat + 3600 s. It is also the token lifetime used when the answer
// gives none, and 24 times it caps any given lifetime.
constexpr auto kAssertionLifetime = 3600s;
constexpr auto kRenewBefore = 60s;  // a cached token is replaced this long before it expires
// Token answers above 1 MiB come back marked truncated and are rejected.
constexpr size_t kMaxTokenAnswer = 1 << 20;

struct pkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, pkeyDeleter>;

// Never prompt for a pass phrase: an encrypted key is simply not usable.
int noPassphrase(char*, int, int, void*) { return 0; }

// Accepts any PEM private key from memory but keeps only an RSA one, since RS256 needs RSA. Any
// other key type, or a failed read, yields null.
pkeyPtr parseRSAPrivateKey(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  pkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, noPassphrase, nullptr));
  BIO_free(bio);
  if (key && !EVP_PKEY_is_a(key.get(), "RSA")) key.reset();
  return key;
}

// The bare system text ("No such file or directory"); the caller names the file.
Error readError(int err) { return Error(ErrnoText(err, ErrnoWording::kSystem), ErrorKind::kErrno, err); }

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno is read right after the failed open or read, before any other call can change it.
  if (!in) return Fail(readError(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(readError(errno));
  return data;
}

// Whole seconds since the epoch, with the fraction cut off by duration_cast.
int64_t unixSeconds(Clock::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// Keeps the OpenSSL key type out of the header.
struct ServiceAccountTokenSource::PrivateKey {
  pkeyPtr key;
};

Result<ServiceAccountKey> ServiceAccountKeyFromJSON(const Json& doc) {
  ServiceAccountKey key;
  std::string type;
  BodyReader r(doc);
  r.Field("type", type)
      .Field("client_email", key.clientEmail)
      .Field("private_key", key.privateKey)
      .Field("private_key_id", key.privateKeyID)
      .Field("token_uri", key.tokenURI);
  if (!doc.is_object() || !r.ok()) return Fail("not a JSON key object");
  // A file with no type is accepted. A given type must be exactly "service_account".
  if (!type.empty() && type != "service_account") {
    return Fail(fmt::format("type {} is not a service-account key", Quote(type)));
  }
  if (key.clientEmail.empty()) return Fail("no client_email");
  if (key.privateKey.empty()) return Fail("no private_key");
  // The default URI is filled in before the scheme check, so both it and any URI from the file
  // must pass the check.
  if (key.tokenURI.empty()) key.tokenURI = std::string(kDefaultTokenURI);
  if (!detail::SecureOrLoopback(key.tokenURI)) {
    return Fail(fmt::format("token_uri {} must use HTTPS (HTTP allowed on localhost)", Quote(key.tokenURI)));
  }
  return key;
}

// Every failure gets a prefix naming the file, whether it comes from reading, JSON parsing or the
// field checks.
Result<ServiceAccountKey> ReadServiceAccountKey(std::string_view pathView) {
  const std::string path(pathView);
  const std::string prefix = fmt::format("load Google credentials file {}", Quote(path));
  auto data = readFile(path);
  if (!data) return FailWrap(prefix, std::move(data.error()));
  auto parsed = ParseJSON(*data);
  if (!parsed) return FailWrap(prefix, std::move(parsed.error()));
  auto key = ServiceAccountKeyFromJSON(*parsed);
  if (!key) return FailWrap(prefix, std::move(key.error()));
  return key;
}

Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view text) {
  // The parser's messages quote the text around the fault, which may be part of the private
  // key: they are not passed on.
  auto parsed = ParseJSON(text);
  if (!parsed) return Fail("not JSON");
  return ServiceAccountKeyFromJSON(*parsed);
}

Result<std::shared_ptr<ServiceAccountTokenSource>> ServiceAccountTokenSource::New(std::string_view credsPath,
                                                                                   ServiceAccountOptions opts) {
  auto key = ReadServiceAccountKey(credsPath);
  if (!key) return Fail(std::move(key.error()));
  auto src = FromKey(std::move(*key), std::move(opts));
  // ReadServiceAccountKey's errors already carry the prefix. A key that fails to parse gets the
  // same prefix here, so both kinds name the file.
  if (!src) return FailWrap(fmt::format("load Google credentials file {}", Quote(credsPath)), std::move(src.error()));
  return src;
}

Result<std::shared_ptr<ServiceAccountTokenSource>> ServiceAccountTokenSource::FromKey(ServiceAccountKey key,
                                                                                       ServiceAccountOptions opts) {
  auto pkey = std::make_unique<PrivateKey>();
  pkey->key = parseRSAPrivateKey(key.privateKey);
  if (!pkey->key) return Fail("private_key is not an unencrypted RSA private key in PEM form");
  // Built with new because the constructor is private and out of make_shared's reach.
  return std::shared_ptr<ServiceAccountTokenSource>(
      new ServiceAccountTokenSource(std::move(key), std::move(pkey), std::move(opts)));
}

ServiceAccountTokenSource::ServiceAccountTokenSource(ServiceAccountKey key, std::unique_ptr<PrivateKey> pkey,
                                                     ServiceAccountOptions opts)
    : key_(std::move(key)),
      pkey_(std::move(pkey)),
      clock_(opts.clock ? std::move(opts.clock) : SystemClock()),
      httpTimeout_(opts.httpTimeout) {}

ServiceAccountTokenSource::~ServiceAccountTokenSource() = default;

// Builds the header and claims as compact JSON in insertion order, then base64url-encodes each and
// joins them with ".". For issuedAt = 1'800'000'000 s, exp is 1'800'003'600.
Result<std::string> ServiceAccountTokenSource::Assertion(Clock::TimePoint issuedAt) const {
  OrderedJson header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  if (!key_.privateKeyID.empty()) header["kid"] = key_.privateKeyID;
  OrderedJson claims;
  const int64_t iat = unixSeconds(issuedAt);
  claims["iss"] = key_.clientEmail;
  claims["scope"] = kCloudPlatformScope;
  claims["aud"] = key_.tokenURI;
  claims["iat"] = iat;
  claims["exp"] = iat + kAssertionLifetime.count();
  const std::string signingInput =
      Base64URLEncode(EncodeJSON(header, false)) + "." + Base64URLEncode(EncodeJSON(claims, false));

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr) return Fail("sign service-account assertion: out of memory");
  std::string sig;
  size_t len = 0;
  // First pass: a null buffer asks for the maximum signature length. The second pass writes the
  // signature and updates len, and the final resize trims to it.
  bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey_->key.get()) == 1 &&
            EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(signingInput.data()),
                           signingInput.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
    sig.resize(len);
  }
  // Freed whether or not signing succeeded.
  EVP_MD_CTX_free(md);
  if (!ok) return Fail("sign service-account assertion: RSA signing failed");
  return signingInput + "." + Base64URLEncode(sig);
}

Result<AccessToken> ServiceAccountTokenSource::Token() {
  std::lock_guard l(mu_);
  const Clock::TimePoint now = clock_->Now();
  // A token is reused while now < expiry − 60 s. One expiring at T+3600 serves until T+3540.
  if (token_ && now < token_->expiry - kRenewBefore) return *token_;

  constexpr std::string_view prefix = "Google service account token";
  auto assertion = Assertion(now);
  if (!assertion) return FailWrap(prefix, std::move(assertion.error()));
  net::HttpRequest req;
  req.method = "POST";
  req.url = key_.tokenURI;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.headers.emplace_back("Accept", "application/json");
  // The grant type and the assertion are percent-encoded as form values.
  req.body = "grant_type=" + PercentEncode(kJWTBearerGrant) + "&assertion=" + PercentEncode(*assertion);
  net::RequestOptions opts;
  opts.timeout = httpTimeout_;
  opts.maxBodyBytes = kMaxTokenAnswer;
  auto resp = httpc_.Do(req, opts);
  if (!resp) return FailWrap(prefix, std::move(resp.error()));
  if (resp->status != 200) {
    // A failed answer is cut to 512 bytes and made valid UTF-8 before it enters the error text.
    // The status is checked before the truncation flag.
    std::string body = ToValidUTF8(std::string_view(resp->body).substr(0, 512));
    return FailWrap(prefix, net::StatusError("", resp->status, body));
  }
  if (resp->truncated) return FailWrap(prefix, Error("answer too large"));
  auto parsed = ParseJSON(resp->body);
  if (!parsed) return FailWrap(prefix, std::move(parsed.error()));
  std::string accessToken, tokenType;
  int64_t expiresIn = 0;
  BodyReader r(*parsed);
  r.Field("access_token", accessToken).Field("token_type", tokenType).Field("expires_in", expiresIn);
  if (!r.ok() || accessToken.empty()) return FailWrap(prefix, Error("answer has no access_token"));
  // A missing or non-positive expires_in counts as 3600 s, and the lifetime is capped at 86400 s.
  // Expiry is counted from the time taken before the request, and the cached token's type is set
  // to "Bearer".
  if (expiresIn <= 0) expiresIn = kAssertionLifetime.count();
  token_ = AccessToken{std::move(accessToken), "Bearer",
                       now + std::chrono::seconds(std::min<int64_t>(expiresIn, kAssertionLifetime.count() * 24))};
  return *token_;
}

}  // namespace vx::googleauth
