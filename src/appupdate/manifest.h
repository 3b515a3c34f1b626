// The signed update manifest and the checks shared by the application and the updater
// program: the canonical signed form, manifest validation, version precedence, the installer
// hash check, the publisher signature check and the owner-only file copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "appupdate/signature_trailer.h"
#include "common/error.h"
#include "common/json.h"

namespace vx::appupdate {

// Largest installer accepted: 500 MiB.
inline constexpr uint64_t kMaxArtifactBytes = 524288000;

struct Manifest {
  std::string AppID;           // "app_id"
  std::string Version;         // "version"
  std::string Commit;          // "build_commit"
  std::string Platform;        // "platform"
  std::string Architecture;    // "architecture"
  std::string Channel;         // "channel"
  std::string URL;             // "artifact_url"
  std::string SHA256;          // "sha256"
  std::string MinimumVersion;  // "minimum_version"
  std::string Signature;       // "signature"
  std::string Notes;           // "release_notes" (not signed)

  // The bytes the signature covers: the nine signed members as compact JSON, keys sorted.
  std::string Payload() const;

  // The manifest checks, in order; the first failure is returned with its fixed text.
  // The platform and architecture must be this build's own.
  vx::Status Validate(std::string_view trustKey, std::string_view currentVersion, std::string_view channel) const;

  OrderedJson ToJSON() const;
  void Read(BodyReader& r);
};

// The hand-over from the application to the updater program ("pending-update.json").
struct Ticket {
  vx::appupdate::Manifest Manifest;
  std::string Artifact;
  std::string Executable;
  int64_t ParentPID = 0;
  std::string CurrentVersion;

  OrderedJson ToJSON() const;
  void Read(BodyReader& r);
};

std::string EncodeTicket(const Ticket& t);
Result<Ticket> DecodeTicket(std::string_view text);

// Semantic-version precedence of a against b: 1 (a newer), 0 (equal), -1 (a older).
// Fails with "invalid version" for texts outside the accepted form (no build metadata).
Result<int> compareVersion(std::string_view a, std::string_view b);

// Streams the file through SHA-256 and compares the digest's lower-case hex form with
// `expected`. "invalid update file" for anything but a regular file of at most `maxBytes`;
// "update hash mismatch" when the digest differs.
vx::Status VerifyFile(const std::filesystem::path& file, std::string_view expected,
                      uint64_t maxBytes = kMaxArtifactBytes);

// Copies src to dst, creating or truncating dst with permission bits 0600.
vx::Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);

// Checks that a file carries a valid code signature of the expected publisher.
class PublisherChecker {
 public:
  virtual ~PublisherChecker() = default;
  virtual vx::Status Check(const std::filesystem::path& file) = 0;
};

// The platform's publisher check for the given publisher identity: on Linux the publisher's
// Ed25519 public key (standard base64 of its 32 bytes), checked against the signature trailer
// the file carries (signature_trailer.h); on Windows the certificate thumbprint, checked by
// PowerShell. An empty identity, or a key that does not decode to 32 bytes, fails every check
// with "Windows publisher is not configured"; any other failure (no trailer, another key, a
// changed byte, an unreadable file) is "Windows publisher signature is invalid".
std::shared_ptr<PublisherChecker> NewPublisherChecker(std::string_view identity);

// This build's publisher identity: buildinfo::PublisherKey on Linux, PublisherThumbprint on
// Windows. Empty when the build was not given one.
std::string_view BuildPublisherIdentity();

// The publisher check with this build's publisher identity.
vx::Status windowsSignature(const std::filesystem::path& file);

// What a publisher signature covers in a file: the content before the trailer (the whole file
// when it carries none), hashed as a stream.
struct SignedContent {
  uint64_t length = 0;    // bytes of content
  std::string sha256;     // raw 32-byte SHA-256 of the content
  std::string signature;  // the trailer's 64 signature bytes; empty without a trailer
};

// Reads a regular file of at most kMaxArtifactBytes content plus a trailer. Open and read
// failures are returned as they are; anything else is "invalid update file".
Result<SignedContent> ReadSignedContent(const std::filesystem::path& file);

// The message the publisher signs for content with the given raw SHA-256.
std::string PublisherMessage(std::string_view sha256);

// The trailer check with a raw 32-byte publisher key: success only for a file carrying a
// signature by that key over its content; "Windows publisher signature is invalid" otherwise.
vx::Status verifyPublisherTrailer(const std::filesystem::path& file, std::string_view key);

// The one-line PowerShell check run by the Windows publisher check; it reads the file path
// from VERNALUX_SIGNED_FILE and the thumbprint from VERNALUX_SIGNER.
inline constexpr std::string_view kSignatureScript =
    "$s=Get-AuthenticodeSignature -LiteralPath $env:VERNALUX_SIGNED_FILE; if ($s.Status -ne 'Valid' -or "
    "$s.SignerCertificate.Thumbprint -ne $env:VERNALUX_SIGNER) {exit 1}";

// A script as PowerShell's -EncodedCommand takes it: UTF-16LE, then standard base64.
std::string EncodePowerShellCommand(std::string_view script);

// Pure Ed25519 verification (no pre-hash, no context) of sig over msg with a raw 32-byte key.
bool verifyEd25519(std::string_view key, std::string_view sig, std::string_view msg);

}  // namespace vx::appupdate
