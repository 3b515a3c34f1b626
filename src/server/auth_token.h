// The sign-in token file: "auth_token.json" in the roaming "Vernalux" folder, holding
// {"token": "<session token>"} (compact), sealed for the current user with
// platform::protectData. An empty token means signed out. A file holding the plain JSON form is
// still read, and is sealed on the next write. Nothing of the token is kept in memory between
// calls: the file is the whole sign-in state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vx::server {

inline constexpr std::string_view kAuthTokenFileName = "auth_token.json";

// The file's full path, creating its folder (owner-only) when missing. Fails when no home
// folder can be found or the folder cannot be created.
Result<std::filesystem::path> authTokenPath();

// Writes {"token": token}, sealed, owner-only (0600), replacing any earlier content at once
// (a reader never meets a half-written file). An earlier file that cannot be read back
// (damaged, or sealed under a key that is gone) is not overwritten: it is kept aside first as
// "auth_token.json.damaged" (".damaged-2" … beside an earlier copy), with one log line.
// Returns the file's path.
Result<std::filesystem::path> saveToken(std::string_view token);

// The saved token. A missing file is an empty token and no error; an unreadable file, content
// that is neither sealed nor plain JSON, sealed content that does not open, or JSON that is not
// an object with a string "token" is an error; an object without "token" is an empty token.
// Error texts never carry the token.
Result<std::string> loadAuthToken();

// At start: one log line when a saved token file exists but cannot be read (the user is then
// signed out until the next sign-in); nothing otherwise.
void checkAuthTokenFile();

// Reads and decodes one token file (what loadAuthToken does after finding the path). A missing
// file is an error of kind ErrorKind::kNotFound.
Result<std::string> readTokenFile(const std::filesystem::path& path);

}  // namespace vx::server
