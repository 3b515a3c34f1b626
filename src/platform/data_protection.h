// Protection at rest for files that hold credentials, bound to the current user.
//
// protectData/unprotectData are the whole interface; each platform supplies one backend.
// On Linux (data_protection_linux.cpp) the data is sealed with AES-256-GCM under a random
// 256-bit key of the user, kept in its own owner-only key file in the local folder (see
// DataProtectionKeyPath), apart from the folders of the files it protects. A Windows backend
// uses the data-protection API for the current user (CryptProtectData / CryptUnprotectData,
// user scope, no extra entropy, no prompt) behind the same two functions.
//
// Sealed form on Linux (binary):
//   "VXDP"            4 bytes, magic
//   0x01              1 byte, format version
//   nonce             12 random bytes
//   ciphertext        as long as the plain data
//   tag               16 bytes, GCM authentication tag
// The five header bytes are authenticated as additional data. Plain JSON text never begins
// with "VXDP", so a reader can tell a sealed file from an older plain one (IsProtectedData).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vx::platform {

// Seals `plain` for the current user.
Result<std::string> protectData(std::string_view plain);

// Opens data sealed by protectData. Data that is not in the sealed form, is damaged or was
// sealed under another key fails.
Result<std::string> unprotectData(std::string_view sealed);

// True when `data` carries the sealed form's magic and version (it may still be damaged).
bool IsProtectedData(std::string_view data);

// Where the Linux backend keeps the user's key: LocalDir()/"vernalux-keys"/"data-protection.key".
// Key file format (text, 0600, folder 0700):
//   line 1: "vernalux-data-protection-key v1"
//   line 2: the 32 key bytes as 64 lowercase hex digits
// The key is created on first use; a key file that exists but does not have this form is an
// error (it is never silently replaced, since that would make every sealed file unreadable).
Result<std::filesystem::path> DataProtectionKeyPath();

}  // namespace vx::platform
