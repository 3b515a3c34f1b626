// Voice tables and voice selection: (language, gender) → a provider's voice name.
// The tables are built once and only read afterwards, from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vx::tts {

// Language code → (gender → Google voice name).
extern const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> voiceMap;
// Language code replacements applied by the Google engine first ("ar-SA" → "ar-XA").
extern const std::map<std::string, std::string, std::less<>> googleTTSLangMap;

struct spitchVoiceSet {
  std::vector<std::string> male;    // only the first entry is ever chosen
  std::vector<std::string> female;  // only the first entry is ever chosen
  std::string neutral;
};
// Spitch language code → its voices.
extern const std::map<std::string, spitchVoiceSet, std::less<>> spitchVoices;
// Input language code → Spitch language code; exact, case-sensitive.
extern const std::map<std::string, std::string, std::less<>> spitchLangMap;

// A Google voice for a language code (already passed through googleTTSLangMap) and a gender.
std::string getVoiceForLanguage(std::string_view languageCode, std::string_view gender);
// A Spitch voice for a Spitch language code and a gender.
std::string getSpitchVoice(std::string_view language, std::string_view gender);
// A YarnGPT voice for a gender; the YARNGPT_VOICE* variables are read at every call.
std::string getYarnGPTVoiceForGender(std::string_view gender);

}  // namespace vx::tts
