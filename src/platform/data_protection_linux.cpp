// Linux backend of data protection: AES-256-GCM under the user's own random key file.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "common/syserror.h"
#include "common/text.h"
#include "platform/data_protection.h"
#include "platform/folders.h"

namespace vx::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic = "VXDP";
constexpr unsigned char kVersion = 0x01;
constexpr size_t kHeaderLen = 5;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kKeyLen = 32;
constexpr std::string_view kKeyHeader = "vernalux-data-protection-key v1\n";

// The key lives only as long as one call and is wiped afterwards.
struct Key {
  std::array<unsigned char, kKeyLen> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string EncodeKeyFile(const Key& k) {
  std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size()));
  std::string s;
  s.reserve(kKeyHeader.size() + hex.size() + 1);
  s.append(kKeyHeader).append(hex).push_back('\n');
  OPENSSL_cleanse(hex.data(), hex.size());
  return s;
}

Status DecodeKeyFile(std::string_view text, const fs::path& path, Key& out) {
  const size_t want = kKeyHeader.size() + 2 * kKeyLen + 1;
  auto damaged = [&] { return Fail(fmt::format("key file {} is damaged", path.string())); };
  if (text.size() != want || !text.starts_with(kKeyHeader) || text.back() != '\n') return damaged();
  // The file is written in lower case only; anything else is damage.
  const std::string_view hex = text.substr(kKeyHeader.size(), 2 * kKeyLen);
  if (!IsLowerHex(hex)) return damaged();
  std::optional<std::string> bytes = HexDecode(hex);
  if (!bytes) return damaged();
  std::memcpy(out.bytes.data(), bytes->data(), kKeyLen);
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return {};
}

// `damaged` (when given) is set when the file was read but is not a key file.
Status ReadKey(const fs::path& path, Key& out, std::string* damaged = nullptr) {
  auto text = ReadWholeFile(path);
  if (!text) return Fail(text.error());
  Status st = DecodeKeyFile(*text, path, out);
  if (!st && damaged != nullptr) *damaged = *text;
  OPENSSL_cleanse(text->data(), text->size());
  return st;
}

// Creates the key file when it does not exist yet. Several processes may race here: the new
// key is written to a private temporary file and linked into place, which fails when another
// one got there first; everyone then reads the one key that won.
Status CreateKeyIfMissing(const fs::path& path) {
  if (::access(path.c_str(), F_OK) == 0) return {};
  if (auto st = MakePrivateDirs(path.parent_path()); !st) return st;
  Key k;
  if (RAND_bytes(k.bytes.data(), static_cast<int>(k.bytes.size())) != 1) return Fail("no random source");
  std::string text = EncodeKeyFile(k);
  auto tmp = WritePrivateTempFile(path.parent_path(), text, ".data-protection-key-");
  OPENSSL_cleanse(text.data(), text.size());
  if (!tmp) return Fail(tmp.error());
  int rc = ::link(tmp->c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp->c_str());
  if (rc != 0 && err != EEXIST) {
    return Fail(PathError("link", path, err));
  }
  return {};
}

// Sealing creates the key on first use; opening never does (a new key opens nothing).
Status LoadKey(Key& out, bool create) {
  auto path = DataProtectionKeyPath();
  if (!path) return Fail(path.error());
  if (!create) {
    if (::access(path->c_str(), F_OK) != 0 && errno == ENOENT) {
      return Fail(fmt::format("no key file {}", path->string()));
    }
    return ReadKey(*path, out);
  }
  if (auto st = CreateKeyIfMissing(*path); !st) return st;
  std::string damaged;
  Status st = ReadKey(*path, out, &damaged);
  if (st || damaged.empty()) return st;
  // A damaged key opens nothing, and refusing to seal would leave the user unable to sign in
  // for good. Its bytes are kept aside (never overwritten) and a fresh key seals from now on.
  // Another sealer may have done the same meanwhile: the file is set aside only while it still
  // holds the damaged bytes that were read.
  auto again = ReadWholeFile(*path);
  if (again && *again == damaged) {
    auto aside = KeepDamagedFile(*path);
    if (!aside) return Fail(aside.error());
    Logf("data protection: key file {} is damaged; kept as {}; a new key is used from now on",
         path->string(), aside->string());
  }
  OPENSSL_cleanse(damaged.data(), damaged.size());
  if (again) OPENSSL_cleanse(again->data(), again->size());
  if (auto created = CreateKeyIfMissing(*path); !created) return created;
  return ReadKey(*path, out);
}

}  // namespace

Result<fs::path> DataProtectionKeyPath() {
  auto base = LocalDir();
  if (!base) return base;
  return *base / "vernalux-keys" / "data-protection.key";
}

bool IsProtectedData(std::string_view data) {
  return data.size() >= kHeaderLen && data.starts_with(kMagic) && static_cast<unsigned char>(data[4]) == kVersion;
}

Result<std::string> protectData(std::string_view plain) {
  Key key;
  if (auto st = LoadKey(key, true); !st) return FailWrap("protect data", st.error());

  std::string out(kHeaderLen + kNonceLen + plain.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, kMagic.data(), kMagic.size());
  o[4] = kVersion;
  unsigned char* nonce = o + kHeaderLen;
  if (RAND_bytes(nonce, kNonceLen) != 1) return Fail("protect data: no random source");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, o, kHeaderLen) != 1) {
    return Fail("protect data: cipher set-up failed");
  }
  unsigned char* ct = nonce + kNonceLen;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int>(plain.size())) != 1) {
    return Fail("protect data: encryption failed");
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), ct + plain.size(), &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plain.size()) != 1) {
    return Fail("protect data: encryption failed");
  }
  return out;
}

Result<std::string> unprotectData(std::string_view sealed) {
  if (!IsProtectedData(sealed)) return Fail("unprotect data: not in the protected form");
  if (sealed.size() < kHeaderLen + kNonceLen + kTagLen) return Fail("unprotect data: data is truncated");
  Key key;
  if (auto st = LoadKey(key, false); !st) return FailWrap("unprotect data", st.error());

  const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = s + kHeaderLen;
  const unsigned char* ct = nonce + kNonceLen;
  const size_t ctLen = sealed.size() - kHeaderLen - kNonceLen - kTagLen;
  std::array<unsigned char, kTagLen> tag{};
  std::memcpy(tag.data(), ct + ctLen, kTagLen);

  std::string plain(ctLen, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, s, kHeaderLen) != 1) {
    return Fail("unprotect data: cipher set-up failed");
  }
  if (ctLen > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                                     static_cast<int>(ctLen)) != 1) {
    return Fail("unprotect data: decryption failed");
  }
  int fin = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + ctLen, &fin) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail("unprotect data: authentication failed (damaged, or sealed under another key)");
  }
  return plain;
}

}  // namespace vx::platform
