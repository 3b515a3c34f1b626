// Facts about this build, fixed when it was built.
#pragma once

#include <string_view>

namespace vx::buildinfo {

// The application's version, semantic-version form.
extern const std::string_view Version;
// The build's commit id: 40 lowercase hex digits (40 zeros when built outside git).
extern const std::string_view Commit;
// The release channel this build follows and accepts updates from.
extern const std::string_view Channel;
// Ed25519 public key (32 bytes, standard base64) that update manifests must be signed
// with; empty when this build was not given one.
extern const std::string_view UpdatePublicKey;
// Ed25519 public key (32 bytes, standard base64) that the release's programs and installer
// are signed with on Linux (a signature trailer the files carry); empty when not given.
extern const std::string_view PublisherKey;
// SHA-1 thumbprint of the certificate that signs the installer on Windows; empty when not given.
extern const std::string_view PublisherThumbprint;
// What this build runs on, as the registry and update manifests name it ("windows",
// "linux"; "amd64", "arm64").
extern const std::string_view Platform;
extern const std::string_view Architecture;
// Suffix of executable file names on this platform (".exe" on Windows, empty elsewhere).
extern const std::string_view ExecutableSuffix;
// True when this build is installed and updated by the system's package manager: it never
// updates itself.
extern const bool PackageManaged;

}  // namespace vx::buildinfo
