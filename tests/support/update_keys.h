// Ed25519 key pairs made by the tests themselves, and update manifests signed with them (for
// the update tests and the update routes' tests).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "appupdate/manifest.h"
#include "buildinfo/buildinfo.h"
#include "common/text.h"

namespace vx::testing {

class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(kctx);
    EVP_PKEY_keygen(kctx, &pkey_);
    EVP_PKEY_CTX_free(kctx);
  }
  // From a raw 32-byte private key (RFC 8032 test vectors).
  explicit TestKey(std::string_view seed) {
    pkey_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  }
  ~TestKey() { EVP_PKEY_free(pkey_); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string PublicRaw() const {
    std::string out(32, '\0');
    size_t n = out.size();
    EVP_PKEY_get_raw_public_key(pkey_, reinterpret_cast<unsigned char*>(out.data()), &n);
    out.resize(n);
    return out;
  }
  std::string PublicBase64() const { return Base64Encode(PublicRaw()); }

  std::string Sign(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_);
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(n);
    return sig;
  }

  // The private key as unencrypted PEM (PKCS #8), as the release scripts take it.
  std::string PrivatePEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
  }

  // Sets the manifest's signature over its payload.
  void SignManifest(appupdate::Manifest& m) const { m.Signature = Base64Encode(Sign(m.Payload())); }

 private:
  EVP_PKEY* pkey_ = nullptr;
};

// Signs a file in place with a publisher signature trailer, replacing the one it carries.
inline vx::Status SignPublisherTrailer(const std::filesystem::path& file, const TestKey& key) {
  auto content = appupdate::ReadSignedContent(file);
  if (!content) return Fail(content.error());
  std::string trailer = key.Sign(appupdate::PublisherMessage(content->sha256));
  trailer.append(appupdate::kPublisherTrailerMagic);
  std::error_code ec;
  std::filesystem::resize_file(file, content->length, ec);
  if (ec) return Fail("truncate " + file.string() + ": " + ec.message());
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail("open " + file.string());
  const bool ok = ::write(fd, trailer.data(), trailer.size()) == static_cast<ssize_t>(trailer.size());
  ::close(fd);
  if (!ok) return Fail("write " + file.string());
  return {};
}

// A manifest that passes every check against version "0.1.0" on this build's platform.
inline appupdate::Manifest GoodManifest() {
  appupdate::Manifest m;
  m.AppID = "vernalux";
  m.Version = "0.2.0";
  m.Commit = "0123456789abcdef0123456789abcdef01234567";
  m.Platform = std::string(buildinfo::Platform);
  m.Architecture = std::string(buildinfo::Architecture);
  m.Channel = "stable";
  m.URL = "https://downloads.example.com/vernalux/0.2.0/setup.exe";
  m.SHA256 = std::string(64, 'a');
  m.MinimumVersion = "";
  m.Notes = "Faster start-up.";
  return m;
}

inline std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

}  // namespace vx::testing
