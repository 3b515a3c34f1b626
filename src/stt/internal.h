// Shared by the engines of this module and their tests.
#pragma once

#include "common/env.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vx::stt {

// Input language code → Spitch language code; exact, case-sensitive matching.
extern const std::map<std::string, std::string, std::less<>> spitchLangMap;
// The entry for code, or "en" when the code is not in the table.
std::string_view spitchLanguage(std::string_view code);

// Default service addresses; each can be replaced by an environment variable holding a base
// address (scheme, host, optional port) to which the request path is appended.
inline constexpr std::string_view kGoogleSpeechURL = "https://speech.googleapis.com";

class Engine;
// SPITCH_API_URL is read here; the key is the caller's.
std::unique_ptr<Engine> newSpitchEngine(std::string apiKey, std::string languageCode);

}  // namespace vx::stt
