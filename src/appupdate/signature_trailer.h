// The layout of a Linux publisher signature, carried at the end of the signed file itself:
//
//   file = content || signature (64 bytes) || kPublisherTrailerMagic (16 bytes)
//
// The signature is a pure Ed25519 signature by the publisher key over
// kPublisherMessagePrefix followed by the raw 32-byte SHA-256 of the content. ELF programs run
// unchanged with the trailer. Header-only, without dependencies: the release installer uses it
// to find where its own payload ends.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::appupdate {

inline constexpr std::string_view kPublisherTrailerMagic = "VERNALUX-SIG-V1\n";
inline constexpr std::string_view kPublisherMessagePrefix = "vernalux publisher signature v1\n";
inline constexpr uint64_t kPublisherSignatureBytes = 64;
inline constexpr uint64_t kPublisherTrailerBytes = kPublisherSignatureBytes + 16;

static_assert(kPublisherTrailerMagic.size() == 16);

}  // namespace vx::appupdate
