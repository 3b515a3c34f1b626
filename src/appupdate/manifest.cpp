/*
 * Implements the checks declared in manifest.h. Validate rebuilds the canonical payload and
 * verifies its signature with verifyEd25519, then checks the target, the versions (through
 * compareVersion and ParseVersion), the hash, the URL and the commit, and stops at the first
 * failure. VerifyFile and ReadSignedContent each open the file once, cap its size with fstat on
 * that same descriptor, and stream it through Sha256Of, which applies the cap again while reading.
 * NewPublisherChecker picks a checker that either refuses every file or verifies the signature
 * trailer through ReadSignedContent, PublisherMessage and verifyEd25519. Manifests and tickets
 * move to and from JSON through OrderedJson and BodyReader.
 */
#include "appupdate/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <regex>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "common/format.h"
#include "common/json.h"
#include "common/syserror.h"
#include "common/text.h"

namespace vx::appupdate {
namespace {

// Closes a file descriptor on every way out.
struct Fd {
  // -1 marks a descriptor that is not open, so the destructor closes nothing after a failed open
  // or after Close.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the result; later destruction does nothing.
  int Close() {
    int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// Compiled once, on first use. It accepts three dot-separated numbers with no leading zeros and an
// optional pre-release of letters, digits, dots and hyphens, with no build metadata. So "01.0.0",
// "1.0", "1.0.0-" and "1.0.0+b" all fail to match.
const std::regex& versionPattern() {
  static const std::regex re(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$)");
  return re;
}

// An empty identifier does not count as numeric.
bool IsDecimal(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numeric comparison of two digit strings of any length.
int CompareDecimal(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // Leading zeros are stripped down to one digit, so "007" becomes "7" and "000" becomes "0".
  // After that the longer text is the larger number, and texts of equal length compare by bytes,
  // which for digits is numeric order. For example, "11" against "2" gives 1 by length alone. No
  // integer conversion happens, so identifiers with 23 digits cannot overflow.
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  int c = a.compare(b);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Empty pieces are kept: "a..b" gives "a", "", "b". A text with no separator gives one piece, the
// text itself.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// pre is a view into the text passed to ParseVersion, so it must not outlive that text. It is
// empty when there is no pre-release.
struct Parsed {
  int64_t core[3] = {0, 0, 0};
  std::string_view pre;
};

Result<Parsed> ParseVersion(std::string_view v) {
  // A match guarantees exactly three digit runs before any '-'. So parts always has three entries,
  // and the first '-' starts the pre-release, which may itself contain more hyphens.
  if (!std::regex_match(v.begin(), v.end(), versionPattern())) return Fail("invalid version");
  Parsed p;
  size_t dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos) p.pre = v.substr(dash + 1);
  auto parts = Split(core, '.');
  for (size_t i = 0; i < 3; ++i) {
    // Only overflow can fail here. "9223372036854775808" passes the pattern but does not fit in
    // int64_t, so it gives this out-of-range error rather than "invalid version".
    auto [ptr, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), p.core[i]);
    if (ec != std::errc() || ptr != parts[i].data() + parts[i].size()) {
      return Fail(fmt::format("parse version number {}: value out of range", Quote(parts[i])));
    }
  }
  return p;
}

bool ValidArtifactURL(std::string_view u) {
  if (u.empty()) return false;
  // Any byte outside printable ASCII '!'..'~' is refused before parsing, so spaces, control bytes
  // and raw UTF-8 never reach the URL parser.
  for (char c : u) {
    if (c < '!' || c > '~') return false;
  }
  auto parsed = boost::urls::parse_absolute_uri(u);
  if (!parsed) return false;
  if (ToLowerASCII(parsed->scheme()) != "https") return false;
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return false;
  if (parsed->has_userinfo() || parsed->has_query() || parsed->has_fragment()) return false;
  return true;
}

// The raw SHA-256 of what `fd` reads from where it stands: exactly `length` bytes, or up to the
// end of the file when `length` is nullopt. More than `maxBytes`, or fewer than `length`:
// "invalid update file"; a read failure is returned as it is.
Result<std::string> Sha256Of(int fd, const std::filesystem::path& file, std::optional<uint64_t> length,
                             uint64_t maxBytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The context is freed by its unique_ptr on every return, including the early failures below.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: cannot start the digest");
  std::vector<unsigned char> buf(1 << 16);
  uint64_t total = 0;
  for (;;) {
    size_t want = buf.size();
    if (length) {
      // With a length, reading stops exactly at it, so bytes past it, such as a trailer, are never
      // hashed. Each read asks only for the bytes still owed.
      if (total == *length) break;
      want = static_cast<size_t>(std::min<uint64_t>(*length - total, buf.size()));
    }
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", file, errno));
    }
    if (n == 0) {
      if (length) return Fail("invalid update file");  // shrank while being read
      break;
    }
    total += static_cast<uint64_t>(n);
    // The file may grow after its size was checked; never hash more than the cap allows.
    if (total > maxBytes) return Fail("invalid update file");
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  // The raw digest bytes are returned, 32 of them for SHA-256; callers hex-encode them where
  // needed.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &mdLen);
  return std::string(reinterpret_cast<const char*>(md), mdLen);
}

}  // namespace

// Wrong sizes are refused before OpenSSL is called. With a null digest, EVP_DigestVerifyInit
// followed by the one-shot EVP_DigestVerify performs plain Ed25519. The key and the context are
// freed whatever the result, and a null context simply ends the && chain with false.
bool verifyEd25519(std::string_view key, std::string_view sig, std::string_view msg) {
  if (key.size() != 32 || sig.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key.data()), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

namespace {

// The check while no publisher identity is configured.
class UnconfiguredPublisher final : public PublisherChecker {
 public:
  // Refuses every file without opening it.
  vx::Status Check(const std::filesystem::path&) override { return Fail("Windows publisher is not configured"); }
};

}  // namespace

std::string Manifest::Payload() const {
  // The array is already in key order, so the loop below writes sorted JSON. Signature and Notes
  // are left out, so changing them never alters the bytes the signature covers.
  const std::pair<std::string_view, const std::string*> members[] = {
      {"app_id", &AppID},   {"architecture", &Architecture},      {"artifact_url", &URL},
      {"build_commit", &Commit}, {"channel", &Channel},          {"minimum_version", &MinimumVersion},
      {"platform", &Platform},   {"sha256", &SHA256},             {"version", &Version},
  };
  std::string out;
  out.reserve(256);
  out.push_back('{');
  bool first = true;
  // A comma goes before every member except the first. An empty manifest therefore gives all nine
  // keys with "" values and no trailing comma.
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendJSONString(out, key);
    out.push_back(':');
    AppendJSONString(out, *value);
  }
  out.push_back('}');
  return out;
}

vx::Status Manifest::Validate(std::string_view trustKey, std::string_view currentVersion,
                              std::string_view channel) const {
  // The trust key must decode to exactly 32 bytes; otherwise nothing else is judged.
  auto key = Base64Decode(trustKey);
  if (!key || key->size() != 32) return Fail("update trust key is not configured");

  auto sig = Base64Decode(Signature);
  // Bad base64, a signature of the wrong length and a signature that does not verify all give the
  // same text.
  if (!sig || !verifyEd25519(*key, *sig, Payload())) return Fail("untrusted update signature");

  // The target is checked before the version, so a manifest for another app that also has an older
  // version reports the target mismatch.
  if (AppID != "vernalux" || Platform != buildinfo::Platform || Architecture != buildinfo::Architecture ||
      Channel != channel) {
    return Fail("update target mismatch");
  }

  auto newer = compareVersion(Version, currentVersion);
  // A version that fails to parse on either side also counts as not newer. So do an equal version
  // and a pre-release of the current version, for example 0.1.0-rc.1 against 0.1.0.
  if (!newer || *newer != 1) return Fail("update is not newer");

  // An empty minimum skips this check. Otherwise the minimum must parse and be at most Version, so
  // a minimum equal to Version passes.
  if (!MinimumVersion.empty()) {
    auto c = compareVersion(MinimumVersion, Version);
    if (!c || *c == 1) return Fail("invalid minimum version");
  }

  // Exactly 64 lower-case hex digits are required; an upper-case hash is refused.
  if (SHA256.size() != 64 || !IsLowerHex(SHA256)) return Fail("invalid artifact hash");

  if (!ValidArtifactURL(URL)) return Fail("invalid artifact URL");

  // Exactly 40 lower-case hex digits are required; an empty commit fails here.
  if (Commit.size() != 40 || !IsLowerHex(Commit)) return Fail("invalid build commit");
  return {};
}

OrderedJson Manifest::ToJSON() const {
  // OrderedJson keeps insertion order, so this output follows the member order below rather than
  // the sorted payload order. Unlike the payload, it also carries the signature and the release
  // notes.
  OrderedJson j = OrderedJson::object();
  j["app_id"] = AppID;
  j["version"] = Version;
  j["build_commit"] = Commit;
  j["platform"] = Platform;
  j["architecture"] = Architecture;
  j["channel"] = Channel;
  j["artifact_url"] = URL;
  j["sha256"] = SHA256;
  j["minimum_version"] = MinimumVersion;
  j["signature"] = Signature;
  j["release_notes"] = Notes;
  return j;
}

void Manifest::Read(BodyReader& r) {
  // Each Field reads one member into its field. A failure stays recorded in the reader, and the
  // caller tests it with ok() afterwards.
  r.Field("app_id", AppID)
      .Field("version", Version)
      .Field("build_commit", Commit)
      .Field("platform", Platform)
      .Field("architecture", Architecture)
      .Field("channel", Channel)
      .Field("artifact_url", URL)
      .Field("sha256", SHA256)
      .Field("minimum_version", MinimumVersion)
      .Field("signature", Signature)
      .Field("release_notes", Notes);
}

OrderedJson Ticket::ToJSON() const {
  OrderedJson j = OrderedJson::object();
  j["manifest"] = Manifest.ToJSON();
  j["artifact"] = Artifact;
  j["executable"] = Executable;
  j["parent_pid"] = ParentPID;
  j["current_version"] = CurrentVersion;
  return j;
}

void Ticket::Read(BodyReader& r) {
  r.Field("manifest", Manifest)
      .Field("artifact", Artifact)
      .Field("executable", Executable)
      .Field("parent_pid", ParentPID)
      .Field("current_version", CurrentVersion);
}

std::string EncodeTicket(const Ticket& t) { return EncodeJSON(t.ToJSON()); }

Result<Ticket> DecodeTicket(std::string_view text) {
  // JSON syntax errors are wrapped, a value that is not an object is refused, and one member of
  // the wrong type fails the whole decode. Members that Read does not ask for are ignored.
  auto j = ParseJSON(text);
  if (!j) return FailWrap("decode update ticket", j.error());
  BodyReader r(*j);
  if (!j->is_object()) return Fail("decode update ticket: not a JSON object");
  Ticket t;
  t.Read(r);
  if (!r.ok()) return Fail("decode update ticket: a member has the wrong type");
  return t;
}

// The three core numbers decide first. Equal pre-release texts, including both empty, compare
// equal, and a release is newer than any pre-release of the same core.
Result<int> compareVersion(std::string_view a, std::string_view b) {
  auto pa = ParseVersion(a);
  if (!pa) return Fail(pa.error());
  auto pb = ParseVersion(b);
  if (!pb) return Fail(pb.error());
  for (int i = 0; i < 3; ++i) {
    if (pa->core[i] != pb->core[i]) return pa->core[i] > pb->core[i] ? 1 : -1;
  }
  if (pa->pre == pb->pre) return 0;
  if (pa->pre.empty()) return 1;
  if (pb->pre.empty()) return -1;
  // Identifiers compare pair by pair. Two numeric ones compare by value, a numeric one is older
  // than an alphanumeric one, and two alphanumeric ones compare by bytes, so "B" (0x42) comes
  // before "a" (0x61).
  auto ia = Split(pa->pre, '.');
  auto ib = Split(pb->pre, '.');
  const size_t n = std::min(ia.size(), ib.size());
  for (size_t i = 0; i < n; ++i) {
    if (ia[i] == ib[i]) continue;
    const bool na = IsDecimal(ia[i]), nb = IsDecimal(ib[i]);
    if (na && nb) return CompareDecimal(ia[i], ib[i]) > 0 ? 1 : -1;
    if (na) return -1;
    if (nb) return 1;
    return ia[i] > ib[i] ? 1 : -1;
  }
  // This is reached only when one list is a prefix of the other, because lists that are equal
  // piece by piece would mean equal texts. For example, "alpha" against "alpha.1" gives -1.
  return ia.size() > ib.size() ? 1 : -1;
}

vx::Status VerifyFile(const std::filesystem::path& file, std::string_view expected, uint64_t maxBytes) {
  // The size comes from fstat on the same descriptor that is then hashed, so the file checked is
  // the file read. A file over the cap is refused before a single byte is read, and Sha256Of
  // applies the cap again in case the file grows.
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return Fail(PathError("open", file, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
    return Fail("invalid update file");
  }
  auto digest = Sha256Of(f.fd, file, std::nullopt, maxBytes);
  if (!digest) return Fail(digest.error());
  // The comparison is exact on lower-case hex, so an upper-case expected value counts as a
  // mismatch.
  const std::string got = HexEncode(*digest);
  if (got != expected) return Fail("update hash mismatch");
  return {};
}

vx::Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst) {
  // If dst cannot be opened, the source descriptor is still closed by its Fd.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return Fail(PathError("open", src, errno));
  // The 0600 mode applies only when dst is created; an existing dst keeps its permission bits.
  // O_TRUNC cuts an existing dst, so a longer old file leaves no bytes behind.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return Fail(PathError("open", dst, errno));
  std::vector<char> buf(1 << 16);
  std::optional<Error> copyErr;
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      copyErr = PathError("read", src, errno);
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    // write may take fewer bytes than asked, so each chunk is written until all n bytes are out.
    while (off < n) {
      ssize_t w = ::write(out.fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        copyErr = PathError("write", dst, errno);
        break;
      }
      off += w;
    }
    if (copyErr) break;
  }
  // Closing the output explicitly lets errors reported by close be seen, and errno is saved
  // immediately. A read or write error takes precedence over a close error.
  const int closeRc = out.Close();
  const int closeErr = errno;
  if (copyErr) return Fail(*copyErr);
  if (closeRc != 0) return Fail(PathError("close", dst, closeErr));
  return {};
}

namespace {

// The Linux publisher check: the signature trailer, verified with the publisher key.
class TrailerPublisher final : public PublisherChecker {
 public:
  // key_ holds the raw 32-byte key, decoded once by NewPublisherChecker.
  explicit TrailerPublisher(std::string key) : key_(std::move(key)) {}
  vx::Status Check(const std::filesystem::path& file) override { return verifyPublisherTrailer(file, key_); }

 private:
  const std::string key_;
};

}  // namespace

std::shared_ptr<PublisherChecker> NewPublisherChecker(std::string_view identity) {
#ifdef _WIN32
  (void)identity;  // the Windows backend runs kSignatureScript against the thumbprint
  return std::make_shared<UnconfiguredPublisher>();
#else
  // An empty identity, text that is not base64, or a key other than 32 bytes gives the checker
  // that refuses every file.
  auto key = Base64Decode(identity);
  if (identity.empty() || !key || key->size() != 32) return std::make_shared<UnconfiguredPublisher>();
  return std::make_shared<TrailerPublisher>(std::move(*key));
#endif
}

std::string_view BuildPublisherIdentity() {
#ifdef _WIN32
  return buildinfo::PublisherThumbprint;
#else
  return buildinfo::PublisherKey;
#endif
}

vx::Status windowsSignature(const std::filesystem::path& file) {
  // Builds a new checker on each call from the identity compiled into the build.
  return NewPublisherChecker(BuildPublisherIdentity())->Check(file);
}

Result<SignedContent> ReadSignedContent(const std::filesystem::path& file) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return Fail(PathError("open", file, errno));
  struct stat st {};
  // The cap allows full-size content plus one trailer; a larger file is refused before anything is
  // read.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxArtifactBytes + kPublisherTrailerBytes) {
    return Fail("invalid update file");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  SignedContent out;
  out.length = size;
  // A file shorter than a trailer is all content, with no signature.
  if (size >= kPublisherTrailerBytes) {
    std::string trailer(kPublisherTrailerBytes, '\0');
    const off_t at = static_cast<off_t>(size - kPublisherTrailerBytes);
    ssize_t n;
    do {
      // pread leaves the file offset at zero, so the hash below still starts at the first byte.
      n = ::pread(f.fd, trailer.data(), trailer.size(), at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(PathError("read", file, errno));
    // A short read or a wrong magic means there is no trailer: the whole file stays content and
    // signature stays empty.
    if (static_cast<uint64_t>(n) == kPublisherTrailerBytes &&
        std::string_view(trailer).substr(kPublisherSignatureBytes) == kPublisherTrailerMagic) {
      out.length = size - kPublisherTrailerBytes;
      out.signature = trailer.substr(0, kPublisherSignatureBytes);
    }
  }
  // Exactly the content length is hashed, with that same value as the cap. So a file that shrinks
  // meanwhile fails, and the trailer is never part of the hash.
  auto digest = Sha256Of(f.fd, file, out.length, out.length);
  if (!digest) return Fail(digest.error());
  out.sha256 = std::move(*digest);
  return out;
}

std::string PublisherMessage(std::string_view sha256) {
  // The message is the prefix followed by the raw digest bytes, not their hex form.
  std::string m(kPublisherMessagePrefix);
  m.append(sha256);
  return m;
}

vx::Status verifyPublisherTrailer(const std::filesystem::path& file, std::string_view key) {
  // Read failures, a missing trailer and a signature that does not verify all end in the same
  // message.
  auto content = ReadSignedContent(file);
  if (!content || content->signature.empty() ||
      !verifyEd25519(key, content->signature, PublisherMessage(content->sha256))) {
    return Fail("Windows publisher signature is invalid");
  }
  return {};
}

// Each decoded code point is written as little-endian UTF-16, and a negative DecodeRune result
// becomes U+FFFD. Code points above U+FFFF become surrogate pairs: for U+1F600, v is 0xF600,
// giving 0xD83D and 0xDE00, written as the bytes 3D D8 00 DE.
std::string EncodePowerShellCommand(std::string_view script) {
  std::string utf16;
  utf16.reserve(script.size() * 2);
  auto put = [&](uint32_t u) {
    utf16.push_back(static_cast<char>(u & 0xFF));
    utf16.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (size_t i = 0; i < script.size();) {
    size_t width = 1;
    int32_t r = DecodeRune(script, i, width);
    if (r < 0) r = 0xFFFD;
    if (r >= 0x10000) {
      const uint32_t v = static_cast<uint32_t>(r) - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(static_cast<uint32_t>(r));
    }
    // Advances by the byte width DecodeRune reports; the width starts at 1 on each pass.
    i += width;
  }
  return Base64Encode(utf16);
}

}  // namespace vx::appupdate
