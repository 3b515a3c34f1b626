/*
 * Tests the checks of manifest.cpp, mostly through tables of inputs and expected texts. Ed25519
 * verification is tested on fixed vectors and tampered copies, version precedence on a complete
 * chain and on single cases, and the payload on its key order and string escaping. Validate is
 * tested on which check fails first. FileTest gives each test a temporary folder for hashing,
 * copying and trailer cases, with keys and signatures from TestKey and SignPublisherTrailer;
 * tickets and the PowerShell encoding are checked on their exact text.
 */
#include "appupdate/manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "buildinfo/buildinfo.h"
#include "common/text.h"
#include "tests/support/update_keys.h"

namespace vx::appupdate {
namespace {

using testing::GoodManifest;
using testing::TestKey;

// RFC 8032, section 7.1: secret key, public key, message, signature.
struct Vector {
  // Each member is hex text; an empty msg decodes to an empty message.
  const char* secret;
  const char* pub;
  const char* msg;
  const char* sig;
};
const Vector kRFC8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// For each vector, the given key and signature must verify, and a TestKey built from the secret
// must reproduce both. Four tampered inputs must then fail: one flipped bit in the signature, an
// extra message byte, a 63-byte signature and a 31-byte key. The last two are caught by the size
// check.
TEST(Ed25519, RFC8032Vectors) {
  for (const auto& v : kRFC8032) {
    SCOPED_TRACE(v.pub);
    const std::string pub = *HexDecode(v.pub), msg = *HexDecode(v.msg), sig = *HexDecode(v.sig);
    EXPECT_TRUE(verifyEd25519(pub, sig, msg));
    // The vectors' secret keys give the same public key and signature.
    TestKey key(*HexDecode(v.secret));
    EXPECT_EQ(key.PublicRaw(), pub);
    EXPECT_EQ(key.Sign(msg), sig);

    std::string bad = sig;
    // XOR with 1 flips the lowest bit of signature byte 10.
    bad[10] = static_cast<char>(bad[10] ^ 0x01);
    EXPECT_FALSE(verifyEd25519(pub, bad, msg));
    EXPECT_FALSE(verifyEd25519(pub, sig, msg + "x"));
    EXPECT_FALSE(verifyEd25519(pub, sig.substr(0, 63), msg));
    EXPECT_FALSE(verifyEd25519(pub.substr(0, 31), sig, msg));
  }
}

// Compares every ordered pair of the eleven versions, 121 calls in all. So each entry must be
// older than every later one, newer than every earlier one, and equal to itself.
TEST(CompareVersion, SemverPrecedenceChain) {
  // semver.org, item 11: each is older than the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1"};
  const size_t n = std::size(chain);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      auto c = compareVersion(chain[i], chain[j]);
      ASSERT_TRUE(c.has_value()) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(*c, i < j ? -1 : i > j ? 1 : 0) << chain[i] << " vs " << chain[j];
    }
  }
}

// Single edge cases: numeric core order (2 below 10), a release above its pre-release, numeric
// identifiers below alphanumeric ones, identifiers of 23 and 24 digits compared by length without
// overflow, and the largest int64_t as a major number.
TEST(CompareVersion, Cases) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.0", "1.10.0", -1},                // numeric, not textual
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},          // numeric identifiers are older
      {"0.1.0-rc.1", "0.1.0", -1},
      {"10.0.0", "9.9.9", 1},
      {"1.0.0-rc.01", "1.0.0-rc.1", 0 - 1},    // equal numbers but different text: compared as numbers
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"1.0.0-B", "1.0.0-a", -1},              // byte order
      {"9223372036854775807.0.0", "1.0.0", 1},
  };
  for (const auto& c : cases) {
    auto got = compareVersion(c.a, c.b);
    // When a comparison fails to parse, its error message is printed with the pair.
    ASSERT_TRUE(got.has_value()) << c.a << " vs " << c.b << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
  }
}

TEST(CompareVersion, Invalid) {
  // Covers a leading zero, two parts, build metadata, an empty pre-release, a "v" prefix, empty
  // text, an underscore, a trailing space and an empty part. Each must fail in both positions with
  // the same message.
  for (const char* bad : {"01.0.0", "1.0", "1.0.0+build.1", "1.0.0-", "v1.0.0", "", "1.0.0-rc_1", "1.0.0 ", "1..0"}) {
    auto got = compareVersion(bad, "1.0.0");
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message(), "invalid version") << bad;
    EXPECT_FALSE(compareVersion("1.0.0", bad).has_value()) << bad;
  }
  // One above the int64_t maximum matches the pattern but overflows in from_chars, so the message
  // is the out-of-range one, not "invalid version".
  auto big = compareVersion("9223372036854775808.0.0", "1.0.0");
  ASSERT_FALSE(big.has_value());
  EXPECT_THAT(big.error().message(), ::testing::HasSubstr("out of range"));
}

TEST(Payload, AllEmpty) {
  // All nine members appear, even when empty, in sorted key order, and no signature or notes key
  // is present.
  EXPECT_EQ(Manifest{}.Payload(),
            R"({"app_id":"","architecture":"","artifact_url":"","build_commit":"","channel":"",)"
            R"("minimum_version":"","platform":"","sha256":"","version":""})");
}

TEST(Payload, SignedMembersOnlyInKeyOrder) {
  Manifest m = GoodManifest();
  // Signature is set so the expected text can show it stays out of the payload. The Architecture
  // and Platform values come from the build.
  m.MinimumVersion = "0.1.5";
  m.Signature = "c2ln";
  EXPECT_EQ(m.Payload(),
            std::string(R"({"app_id":"vernalux","architecture":")") + std::string(buildinfo::Architecture) +
                R"(","artifact_url":"https://downloads.example.com/vernalux/0.2.0/setup.exe",)"
                R"("build_commit":"0123456789abcdef0123456789abcdef01234567","channel":"stable",)"
                R"("minimum_version":"0.1.5","platform":")" + std::string(buildinfo::Platform) +
                R"(","sha256":")" + std::string(64, 'a') + R"(","version":"0.2.0"})");
}

TEST(Payload, StringEscapes) {
  // Each in is stored as Version and must appear escaped exactly as want.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"back\\slash", R"(back\\slash)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
      {"\x7f", "\x7f"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"(line\u2028sep\u2029)"},
      {"<&>", "<&>"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"bad\xFFhere", R"(bad\ufffdhere)"},
      {"\xC3", R"(\ufffd)"},                          // cut sequence
      {"\xC0\xAF", R"(\ufffd\ufffd)"},                // overlong form, one per byte
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},      // surrogate
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},  // above U+10FFFF
      // Signed bytes: these expectations were recorded from the released writer and must not change.
      {"a/b</script>", "a/b</script>"},                        // "/" is never escaped
      {"\"\\/\"", R"(\"\\/\")"},
      {"\x1B[0m", R"(\u001b[0m)"},
      {"\x0B\x0E", R"(\u000b\u000e)"},
      {std::string("a\0b", 3), R"(a\u0000b)"},
      {"\xC2\x80\xC2\xA0", "\xC2\x80\xC2\xA0"},                 // C1 control and no-break space kept
      {"\xE0\xA0\x80 \xEF\xBF\xBF", "\xE0\xA0\x80 \xEF\xBF\xBF"},   // U+0800, U+FFFF
      {"\xEF\xBF\xBD\xEF\xBB\xBF", "\xEF\xBF\xBD\xEF\xBB\xBF"},     // U+FFFD itself, U+FEFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                     // U+10FFFF
      {"\xED\xA0\xBD\xED\xB8\x80", R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},  // a surrogate pair in UTF-8
      {R"(\ud83d\ude00)", R"(\\ud83d\\ude00)"},              // an escaped pair is plain text
      {"\x80", R"(\ufffd)"},                                  // lone continuation byte
      {"\xE2\x82", R"(\ufffd\ufffd)"},
      {"x\xF0\x9F\x98", R"(x\ufffd\ufffd\ufffd)"},
      {"\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},              // overlong three-byte form
      {"\xF5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xFE\xFF", R"(\ufffd\ufffd)"},
      {"\xC3(", R"(\ufffd()"},
      {"\xE2\xE2\x80\xA8", R"(\ufffd\u2028)"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98", "\xF0\x9F\x98\x80" R"(\ufffd\ufffd\ufffd)"},
      {"\xC3\xA9\x80", "\xC3\xA9" R"(\ufffd)"},
  };
  // Version is the last payload member, so its text sits between "version":" and the closing quote
  // and brace.
  for (const auto& c : cases) {
    Manifest m;
    m.Notes = c.in;  // not signed: never in the payload
    m.Version = c.in;
    const std::string p = m.Payload();
    const std::string key = "\"version\":\"";
    auto at = p.find(key);
    ASSERT_NE(at, std::string::npos);
    // The length drops the last two characters, the closing quote and brace. A failure prints the
    // input as hex so invalid bytes are visible.
    EXPECT_EQ(p.substr(at + key.size(), p.size() - at - key.size() - 2), c.want) << HexEncode(c.in);
  }
}

class ValidateTest : public ::testing::Test {
 protected:
  TestKey key;
  // Signs the good manifest, applies change, and signs again unless resign is false, in which case
  // the change tampers with signed content. The result is validated against current version 0.1.0
  // on the stable channel.
  vx::Status Run(const std::function<void(Manifest&)>& change, bool resign = true) {
    Manifest m = GoodManifest();
    key.SignManifest(m);
    change(m);
    if (resign) key.SignManifest(m);
    return m.Validate(key.PublicBase64(), "0.1.0", "stable");
  }
  std::string Message(const std::function<void(Manifest&)>& change, bool resign = true) {
    auto st = Run(change, resign);
    return st ? "" : st.error().message();
  }
};

TEST_F(ValidateTest, GoodManifestPasses) {
  EXPECT_EQ(Message([](Manifest&) {}), "");
  // A minimum equal to the update, or equal to the current version, passes.
  EXPECT_EQ(Message([](Manifest& m) { m.MinimumVersion = m.Version; }), "");  // minimum equal to the update
  EXPECT_EQ(Message([](Manifest& m) { m.MinimumVersion = "0.1.0"; }), "");
  EXPECT_EQ(Message([](Manifest& m) { m.Notes = "changed after signing"; }, false), "");  // notes are not signed
}

TEST_F(ValidateTest, TrustKey) {
  Manifest m = GoodManifest();
  key.SignManifest(m);
  // Tries an empty key, text that is not base64, 31 raw bytes, and the 44-character base64 of a
  // 32-byte key cut to 43 characters. Each is refused before the signature is looked at.
  for (std::string bad : {std::string(), std::string("not base64!"), Base64Encode(std::string(31, 'k')),
                          key.PublicBase64().substr(0, 43)}) {
    auto st = m.Validate(bad, "0.1.0", "stable");
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().message(), "update trust key is not configured") << bad;
  }
}

TEST_F(ValidateTest, Signature) {
  const std::string untrusted = "untrusted update signature";
  // Any signed member changed after signing.
  std::vector<std::function<void(Manifest&)>> changes = {
      [](Manifest& m) { m.AppID = "vernaluy"; },     [](Manifest& m) { m.Version = "0.2.1"; },
      [](Manifest& m) { m.Commit[0] = '1'; },        [](Manifest& m) { m.Platform += "x"; },
      [](Manifest& m) { m.Architecture += "x"; },    [](Manifest& m) { m.Channel = "beta"; },
      [](Manifest& m) { m.URL += "2"; },             [](Manifest& m) { m.SHA256[0] = 'b'; },
      [](Manifest& m) { m.MinimumVersion = "0.1.0"; },
  };
  // Each change is made without signing again, so the payload no longer matches the signature. i
  // identifies which change failed.
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(Message(changes[i], false), untrusted) << i;
  // Signatures that are not base64, empty, or 63 bytes long get the same text as a wrong
  // signature.
  EXPECT_EQ(Message([](Manifest& m) { m.Signature = "%%%"; }, false), untrusted);
  EXPECT_EQ(Message([](Manifest& m) { m.Signature = ""; }, false), untrusted);
  EXPECT_EQ(Message([](Manifest& m) { m.Signature = Base64Encode(std::string(63, 'x')); }, false), untrusted);
  // Signed with another key.
  TestKey other;
  // A valid signature made by a key other than the trusted one.
  Manifest m = GoodManifest();
  other.SignManifest(m);
  auto st = m.Validate(key.PublicBase64(), "0.1.0", "stable");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), untrusted);
}

TEST_F(ValidateTest, ChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    const char* want;
  } cases[] = {
      {"app", [](Manifest& m) { m.AppID = "other"; }, "update target mismatch"},
      {"platform", [](Manifest& m) { m.Platform = m.Platform == "windows" ? "linux" : "windows"; }, "update target mismatch"},
      {"arch", [](Manifest& m) { m.Architecture = "sparc"; }, "update target mismatch"},
      {"channel", [](Manifest& m) { m.Channel = "beta"; }, "update target mismatch"},
      {"target before version", [](Manifest& m) { m.AppID = ""; m.Version = "0.0.1"; }, "update target mismatch"},
      {"same version", [](Manifest& m) { m.Version = "0.1.0"; }, "update is not newer"},
      {"pre-release of current", [](Manifest& m) { m.Version = "0.1.0-rc.1"; }, "update is not newer"},
      {"older", [](Manifest& m) { m.Version = "0.0.9"; }, "update is not newer"},
      {"invalid version", [](Manifest& m) { m.Version = "0.2"; }, "update is not newer"},
      {"version before minimum", [](Manifest& m) { m.Version = "0.1.0"; m.MinimumVersion = "9.0.0"; }, "update is not newer"},
      {"minimum newer", [](Manifest& m) { m.MinimumVersion = "0.3.0"; }, "invalid minimum version"},
      {"minimum invalid", [](Manifest& m) { m.MinimumVersion = "latest"; }, "invalid minimum version"},
      {"minimum before hash", [](Manifest& m) { m.MinimumVersion = "0.3.0"; m.SHA256 = "x"; }, "invalid minimum version"},
      {"hash upper", [](Manifest& m) { m.SHA256 = std::string(64, 'A'); }, "invalid artifact hash"},
      {"hash short", [](Manifest& m) { m.SHA256 = std::string(62, 'a'); }, "invalid artifact hash"},
      {"hash not hex", [](Manifest& m) { m.SHA256 = std::string(64, 'g'); }, "invalid artifact hash"},
      {"hash before url", [](Manifest& m) { m.SHA256 = ""; m.URL = "http://x/"; }, "invalid artifact hash"},
      {"url http", [](Manifest& m) { m.URL = "http://downloads.example.com/setup.exe"; }, "invalid artifact URL"},
      {"url query", [](Manifest& m) { m.URL += "?v=2"; }, "invalid artifact URL"},
      {"url fragment", [](Manifest& m) { m.URL += "#top"; }, "invalid artifact URL"},
      {"url user", [](Manifest& m) { m.URL = "https://user:pw@downloads.example.com/setup.exe"; }, "invalid artifact URL"},
      {"url space", [](Manifest& m) { m.URL = "https://downloads.example.com/my setup.exe"; }, "invalid artifact URL"},
      {"url non-ascii", [](Manifest& m) { m.URL = "https://downloads.example.com/s\xC3\xA9tup.exe"; }, "invalid artifact URL"},
      {"url relative", [](Manifest& m) { m.URL = "/setup.exe"; }, "invalid artifact URL"},
      {"url no host", [](Manifest& m) { m.URL = "https:///setup.exe"; }, "invalid artifact URL"},
      {"url empty", [](Manifest& m) { m.URL = ""; }, "invalid artifact URL"},
      {"url before commit", [](Manifest& m) { m.URL = "ftp://x/"; m.Commit = ""; }, "invalid artifact URL"},
      {"url scheme case", [](Manifest& m) { m.URL = "HTTPS://downloads.example.com/setup.exe"; }, ""},
      {"url port", [](Manifest& m) { m.URL = "https://downloads.example.com:8443/setup.exe"; }, ""},
      {"commit upper", [](Manifest& m) { m.Commit = std::string(40, 'A'); }, "invalid build commit"},
      {"commit short", [](Manifest& m) { m.Commit = std::string(39, 'a'); }, "invalid build commit"},
      {"commit empty", [](Manifest& m) { m.Commit = ""; }, "invalid build commit"},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.change), c.want) << c.name;
}

class FileTest : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp folder, removed with its contents afterwards.
  void SetUp() override {
    char tmpl[] = "/tmp/vx-appupdate-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Writes in binary mode, so content is stored byte for byte.
  std::filesystem::path Write(const std::string& name, const std::string& content) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Returns an empty string on success, so expectations compare texts only.
  static std::string Msg(const vx::Status& st) { return st ? std::string() : st.error().message(); }
  std::filesystem::path dir;
};

TEST_F(FileTest, VerifyFile) {
  const std::string content = "installer bytes\n";
  const std::string sum = testing::Sha256Hex(content);
  auto f = Write("setup.exe", content);
  EXPECT_TRUE(VerifyFile(f, sum).has_value());

  auto msg = [](const vx::Status& st) { return st ? std::string() : st.error().message(); };
  // A wrong expected hash and the upper-case form of the right one both mismatch, because the
  // comparison is exact on lower-case hex.
  EXPECT_EQ(msg(VerifyFile(f, std::string(64, '0'))), "update hash mismatch");
  EXPECT_EQ(msg(VerifyFile(f, ToUpperASCII(sum))), "update hash mismatch");
  EXPECT_EQ(msg(VerifyFile(Write("empty", ""), testing::Sha256Hex(""))), "");
  // A folder fails the regular-file check, while a missing file reports the open error from the
  // system.
  EXPECT_EQ(msg(VerifyFile(dir, sum)), "invalid update file");
  EXPECT_THAT(msg(VerifyFile(dir / "missing", sum)), ::testing::HasSubstr("no such file"));
  // The cap is inclusive.
  EXPECT_EQ(msg(VerifyFile(f, sum, content.size())), "");
  EXPECT_EQ(msg(VerifyFile(f, sum, content.size() - 1)), "invalid update file");
}

// resize_file makes a sparse file one byte over the cap. The refusal comes from the fstat size, so
// the test needs no 500 MiB of real data.
TEST_F(FileTest, VerifyFileRefusesOneByteOver500MiBWithoutReading) {
  auto f = dir / "huge.exe";
  { std::ofstream(f, std::ios::binary).put('x'); }
  std::filesystem::resize_file(f, kMaxArtifactBytes + 1);  // sparse: nothing is written
  auto st = VerifyFile(f, std::string(64, '0'));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "invalid update file");
}

TEST_F(FileTest, CopyFile) {
  // 200003 bytes take four 64 KiB reads, so the copy loop must run past a single buffer.
  auto src = Write("src", std::string(200000, 'z') + "end");
  auto dst = Write("dst", std::string(300000, 'o'));  // longer: must be truncated
  ::chmod(dst.c_str(), 0644);
  ASSERT_TRUE(copyFile(src, dst).has_value());
  std::ifstream in(dst, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, std::string(200000, 'z') + "end");

  auto fresh = dir / "fresh";
  // A destination that does not yet exist is created with mode 0600.
  ASSERT_TRUE(copyFile(src, fresh).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A missing source fails before the destination is opened, so out is never created; a
  // destination inside a missing folder fails on open.
  auto missing = copyFile(dir / "nope", dir / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("nope"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_FALSE(copyFile(src, dir / "no-such-folder" / "out").has_value());
}

TEST(Ticket, RoundTripInFieldOrder) {
  Ticket t;
  t.Manifest = GoodManifest();
  t.Manifest.Signature = "c2ln";
  t.Artifact = "/home/u/.local/share/Vernalux/updates/" + std::string(64, 'a') + ".exe";
  t.Executable = "/home/u/.local/share/Programs/Vernalux/vernalux";
  t.ParentPID = 4242;
  t.CurrentVersion = "0.1.0";
  // The encoded text follows insertion order, so its start, a middle stretch and its end are
  // checked as exact text.
  const std::string text = EncodeTicket(t);
  EXPECT_TRUE(text.starts_with(R"({"manifest":{"app_id":"vernalux","version":"0.2.0","build_commit":)")) << text;
  EXPECT_NE(text.find(R"("signature":"c2ln","release_notes":"Faster start-up."},"artifact":)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(,"parent_pid":4242,"current_version":"0.1.0"})")) << text;

  // Splicing "extra":1 in just after the opening brace shows that unknown members are ignored on
  // decode.
  auto back = DecodeTicket(R"({"extra":1,)" + text.substr(1));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->Manifest.Payload(), t.Manifest.Payload());
  EXPECT_EQ(back->Manifest.Signature, "c2ln");
  EXPECT_EQ(back->Manifest.Notes, t.Manifest.Notes);
  EXPECT_EQ(back->Artifact, t.Artifact);
  EXPECT_EQ(back->Executable, t.Executable);
  EXPECT_EQ(back->ParentPID, 4242);
  EXPECT_EQ(back->CurrentVersion, "0.1.0");

  // A string parent_pid, a numeric version, an array and a truncated object are each refused.
  EXPECT_FALSE(DecodeTicket(R"({"parent_pid":"12"})").has_value());
  EXPECT_FALSE(DecodeTicket(R"({"manifest":{"version":2}})").has_value());
  EXPECT_FALSE(DecodeTicket("[]").has_value());
  EXPECT_FALSE(DecodeTicket("{").has_value());
}

// The publisher signature trailer: only a file carrying a signature by the configured key over
// exactly its content passes.
TEST_F(FileTest, PublisherTrailer) {
  TestKey publisher, other;
  const std::string program = "\x7f" "ELF program bytes " + std::string(100000, 'p');
  // Flips the lowest bit of the byte fromEnd bytes from the end of the file, reading and rewriting
  // it in place.
  auto flip = [](const std::filesystem::path& f, int64_t fromEnd) {
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(fromEnd, std::ios::end);
    const char c = static_cast<char>(io.get());
    io.seekp(fromEnd, std::ios::end);
    io.put(static_cast<char>(c ^ 0x01));
  };
  // Writes content, then appends a trailer signed with k, expecting the signing to succeed.
  auto signedBy = [&](const TestKey& k, const std::string& content) {
    auto f = Write("signed", content);
    EXPECT_EQ(Msg(testing::SignPublisherTrailer(f, k)), "");
    return f;
  };
  const char* kInvalid = "Windows publisher signature is invalid";
  const char* kUnconfigured = "Windows publisher is not configured";
  // Each case makes its file and names the identity to check it with. The two signed files pass,
  // every changed file and foreign key fails as invalid, and identities that are empty, not base64
  // or 16 bytes fail as not configured.
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;
    std::string identity;
    const char* want;
  } cases[] = {
      {"signed by the key", [&] { return signedBy(publisher, program); }, publisher.PublicBase64(), ""},
      {"empty content, signed", [&] { return signedBy(publisher, ""); }, publisher.PublicBase64(), ""},
      {"no trailer", [&] { return Write("plain", program); }, publisher.PublicBase64(), kInvalid},
      {"flipped byte in the content", [&] { auto f = signedBy(publisher, program); flip(f, -100); return f; },
       publisher.PublicBase64(), kInvalid},
      {"flipped first content byte", [&] { auto f = signedBy(publisher, program); flip(f, -static_cast<int64_t>(program.size() + 80)); return f; },
       publisher.PublicBase64(), kInvalid},
      {"flipped byte in the signature", [&] { auto f = signedBy(publisher, program); flip(f, -40); return f; },
       publisher.PublicBase64(), kInvalid},
      {"flipped byte in the magic", [&] { auto f = signedBy(publisher, program); flip(f, -1); return f; },
       publisher.PublicBase64(), kInvalid},
      {"bytes after the trailer", [&] { auto f = signedBy(publisher, program); std::ofstream(f, std::ios::app) << "x"; return f; },
       publisher.PublicBase64(), kInvalid},
      {"another key", [&] { return signedBy(other, program); }, publisher.PublicBase64(), kInvalid},
      {"empty file", [&] { return Write("empty", ""); }, publisher.PublicBase64(), kInvalid},
      {"magic only", [&] { return Write("magic", std::string(kPublisherTrailerMagic)); }, publisher.PublicBase64(), kInvalid},
      {"trailer only", [&] { return Write("trailer", std::string(64, '\0') + std::string(kPublisherTrailerMagic)); },
       publisher.PublicBase64(), kInvalid},
      {"missing file", [&] { return dir / "missing"; }, publisher.PublicBase64(), kInvalid},
      {"a folder", [&] { return dir; }, publisher.PublicBase64(), kInvalid},
      {"no key configured", [&] { return signedBy(publisher, program); }, "", kUnconfigured},
      {"key not base64", [&] { return signedBy(publisher, program); }, "not base64!", kUnconfigured},
      {"key of 16 bytes", [&] { return signedBy(publisher, program); }, Base64Encode(std::string(16, 'k')), kUnconfigured},
  };
  // Builds a fresh checker for each case. An appended byte, for instance, moves the magic off the
  // end, so the whole file counts as content with no signature.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = c.make();
    EXPECT_EQ(Msg(NewPublisherChecker(c.identity)->Check(f)), c.want);
  }
}

// Signing again replaces the trailer: the file never grows a second one, and the last key wins.
TEST_F(FileTest, ResigningReplacesTheTrailer) {
  TestKey first, second;
  const std::string program(5000, 'q');
  auto f = Write("program", program);
  ASSERT_EQ(Msg(testing::SignPublisherTrailer(f, first)), "");
  ASSERT_EQ(Msg(testing::SignPublisherTrailer(f, first)), "");
  // After two signings with the same key, the file holds the content plus exactly one trailer.
  EXPECT_EQ(std::filesystem::file_size(f), program.size() + kPublisherTrailerBytes);
  EXPECT_EQ(Msg(verifyPublisherTrailer(f, first.PublicRaw())), "");
  ASSERT_EQ(Msg(testing::SignPublisherTrailer(f, second)), "");
  EXPECT_EQ(std::filesystem::file_size(f), program.size() + kPublisherTrailerBytes);
  EXPECT_EQ(Msg(verifyPublisherTrailer(f, second.PublicRaw())), "");
  // Once the trailer is replaced, the earlier key no longer verifies.
  EXPECT_EQ(Msg(verifyPublisherTrailer(f, first.PublicRaw())), "Windows publisher signature is invalid");
  // The content read back has the original length and hash, with the trailer excluded.
  auto content = ReadSignedContent(f);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->length, program.size());
  EXPECT_EQ(HexEncode(content->sha256), testing::Sha256Hex(program));
}

// A sparse file one byte over content plus trailer is refused by the size check without being
// read.
TEST_F(FileTest, SignedContentOverTheCapIsRefusedWithoutReading) {
  auto f = dir / "huge";
  { std::ofstream(f, std::ios::binary).put('x'); }
  std::filesystem::resize_file(f, kMaxArtifactBytes + kPublisherTrailerBytes + 1);
  auto content = ReadSignedContent(f);
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().message(), "invalid update file");
}

// The build's own check: without a publisher key built in, every file is refused.
TEST_F(FileTest, BuildPublisherIdentity) {
  // On this build the identity compared is PublisherKey, and windowsSignature goes through the
  // same checker as NewPublisherChecker.
  EXPECT_EQ(BuildPublisherIdentity(), buildinfo::PublisherKey);
  if (buildinfo::PublisherKey.empty()) {
    EXPECT_EQ(Msg(windowsSignature(Write("any", "bytes"))), "Windows publisher is not configured");
  }
}

TEST(Publisher, EncodedCommandIsUTF16LEBase64) {
  // "a" encodes to the bytes 61 00, whose base64 is "YQA=".
  EXPECT_EQ(EncodePowerShellCommand("a"), "YQA=");
  EXPECT_EQ(EncodePowerShellCommand("\xF0\x9F\x98\x80"), "PdgA3g==");  // U+1F600 as a surrogate pair
  // The signature script is ASCII, so its UTF-16LE form is exactly twice as long with every second
  // byte zero.
  auto raw = Base64Decode(EncodePowerShellCommand(kSignatureScript));
  ASSERT_TRUE(raw.has_value());
  ASSERT_EQ(raw->size(), kSignatureScript.size() * 2);
  for (size_t i = 0; i < kSignatureScript.size(); ++i) {
    EXPECT_EQ((*raw)[2 * i], kSignatureScript[i]);
    EXPECT_EQ((*raw)[2 * i + 1], '\0');
  }
}

}  // namespace
}  // namespace vx::appupdate
