// The deep-link reader (ParseSuccessToken, given whatever link the desktop hands over) and the
// pure helpers behind the link registration: the desktop entry's Exec line and the INI edit of
// mimeapps.list (of any content, with the entry the registration sets). Input: the first byte
// picks the function, the rest is its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "deeplink/deeplink.h"

namespace {

void Token(std::string_view link) {
  auto token = vx::deeplink::ParseSuccessToken(link);
  if (!token) return;
  if (token->empty()) std::abort();  // an empty first value gives no token
  // Only a vernalux://auth/success link carries one.
  if (link.size() < 11 || !vx::EqualFoldASCII(link.substr(0, 11), "vernalux://")) std::abort();
}

void ExecLine(std::string_view command) {
  auto line = vx::deeplink::DesktopExecLine(command);
  if (!line) return;
  // One field code for the link, and no control character in a desktop entry's value.
  if (line->find("%u") == std::string::npos) std::abort();
  for (unsigned char c : *line) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
}

void Ini(std::string_view text) {
  constexpr std::string_view section = "Default Applications";
  const std::string once =
      vx::deeplink::SetIniEntry(text, section, vx::deeplink::kSchemeMimeType, vx::deeplink::kDesktopFileName);
  // Setting the same entry again changes nothing.
  if (vx::deeplink::SetIniEntry(once, section, vx::deeplink::kSchemeMimeType, vx::deeplink::kDesktopFileName) != once) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Token(rest); break;
    case 1: ExecLine(rest); break;
    default: Ini(rest); break;
  }
  return 0;
}
