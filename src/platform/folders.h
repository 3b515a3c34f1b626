// The user's profile folders and private files.
//
//   roaming folder: APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config
//   local folder:   LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share
//
// The application's own folders ("Vernalux" inside either) are created with their parents,
// owner-only (0700). Relative XDG values are ignored, as the XDG base-directory rules ask.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace vx::platform {

inline constexpr std::string_view kAppFolderName = "Vernalux";

// The user's home folder: $HOME, else the password database entry. Fails when neither has one.
Result<std::filesystem::path> HomeDir();

// The base folders above (not created).
Result<std::filesystem::path> RoamingDir();
Result<std::filesystem::path> LocalDir();

// RoamingDir()/"Vernalux" and LocalDir()/"Vernalux", created with their parents (owner-only)
// when missing.
Result<std::filesystem::path> RoamingAppDir();
Result<std::filesystem::path> LocalAppDir();

// Creates `dir` and every missing parent with permission bits 0700. Existing folders are left
// as they are. Fails when a component exists and is not a folder.
Status MakePrivateDirs(const std::filesystem::path& dir);

// Replaces `path` with `data`: the bytes go into a new owner-only (0600) file in the same
// folder named `tempPrefix` + random digits, which is synced, closed and renamed over `path`,
// so a reader sees either the old or the new content, never a half-written file. The temporary
// file is removed on every failure.
Status WritePrivateFile(const std::filesystem::path& path, std::string_view data, std::string_view tempPrefix);

// Writes `data` into a new owner-only file in `dir` named `tempPrefix` + random digits, synced
// and closed; returns its path. Nothing is left behind on failure.
Result<std::filesystem::path> WritePrivateTempFile(const std::filesystem::path& dir, std::string_view data,
                                                   std::string_view tempPrefix);

// The same with permission bits 0700 (an owner-only program, e.g. a tool the program carries
// and writes out at start).
Status WritePrivateExecutable(const std::filesystem::path& path, std::string_view data, std::string_view tempPrefix);

// Opens `path` for writing, emptied, creating it owner-only (0600) when missing; close-on-exec.
// The caller closes the stream.
Result<std::FILE*> CreatePrivateFile(const std::filesystem::path& path);

// The whole content of a file. A missing file gives an error of kind ErrorKind::kNotFound.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// Moves a damaged file out of the way without losing it, before a fresh one takes its name:
// renames `path` to `path` + ".damaged", or ".damaged-2", ".damaged-3" … when that name is
// taken, so an earlier copy is never replaced. Returns the new path.
Result<std::filesystem::path> KeepDamagedFile(const std::filesystem::path& path);


}  // namespace vx::platform
