// The vernalux URL scheme: making the desktop start the application for "vernalux://" links,
// and reading the one link the application acts on, the sign-in success link
// vernalux://auth/success?token=<session token>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vx::deeplink {

inline constexpr std::string_view kScheme = "vernalux";

// Makes the running user's desktop open vernalux:// links with `launchCommand`: the program
// path and its arguments, where the argument "%1" stands for the link, e.g.
//   "/opt/vernalux/vernalux" "%1"
// Safe to call at every start: existing entries are overwritten with the same content, other
// entries are left alone. Returns the first error met.
//
// Linux (XDG): writes the desktop entry "vernalux-url-handler.desktop" for the type
// "x-scheme-handler/vernalux" into $XDG_DATA_HOME/applications (default
// ~/.local/share/applications) and makes it the default handler of that type in the user's
// $XDG_CONFIG_HOME/mimeapps.list (default ~/.config/mimeapps.list), [Default Applications].
// A Windows backend writes HKCU\Software\Classes\vernalux instead.
Status RegisterProtocol(std::string_view launchCommand);

// The session token of a sign-in success link: scheme "vernalux" in any letter case, host
// exactly "auth" without a port, path exactly "/success", and the first value of the query
// key "token" with percent-escapes and "+" decoded. Anything else, including an empty first
// value, gives no token. Never fails.
std::optional<std::string> ParseSuccessToken(std::string_view link);

// The desktop entry's file name and the type it handles.
inline constexpr std::string_view kDesktopFileName = "vernalux-url-handler.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/vernalux";

// The desktop entry's Exec value for a launch command (exposed for tests): each argument
// quoted as the desktop-entry rules ask, "%1" turned into the field code %u (appended when the
// command has no "%1"). Fails on an empty command, an unclosed quote or a control character.
Result<std::string> DesktopExecLine(std::string_view launchCommand);

// Sets `key`=`value` in `section` of an INI-style text (mimeapps.list), keeping every other
// line as it is: the first line of that key in the section is replaced and later duplicates
// are dropped; a missing key is added after the section's last entry; a missing section is
// appended at the end. Exposed for tests.
std::string SetIniEntry(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

}  // namespace vx::deeplink
