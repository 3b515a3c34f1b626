/*
 * Holds fixed tables from language code and gender to voice names for three speech engines, and
 * picks a voice from them. getVoiceForLanguage upper-cases the gender and turns anything other
 * than MALE, FEMALE or NEUTRAL into NEUTRAL. For a language missing from voiceMap, it builds a
 * "<code>-Wavenet-A" or "-B" name. getSpitchVoice expects a code already passed through
 * spitchLangMap and returns the first listed voice of the gender, or the set's neutral voice.
 * getYarnGPTVoiceForGender ignores the tables and reads environment variables on every call.
 */
#include "tts/voices.h"

#include "common/env.h"
#include "common/text.h"

namespace vx::tts {

// Keys match exactly and case-sensitively, and std::less<> lets a string_view be looked up without
// building a string. Names need not share the key's prefix: zh-CN gives cmn-CN voices. ar-SA
// repeats the ar-XA voices, so both codes resolve whether or not googleTTSLangMap was applied
// first.
const std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> voiceMap = {
    {"en-US", {{"MALE", "en-US-Chirp3-HD-Titus"}, {"FEMALE", "en-US-Chirp3-HD-Zephyr"}, {"NEUTRAL", "en-US-Wavenet-D"}}},
    {"fr-FR", {{"MALE", "fr-FR-Chirp3-HD-Puck"}, {"FEMALE", "fr-FR-Chirp3-HD-Zephyr"}, {"NEUTRAL", "fr-FR-Wavenet-A"}}},
    {"es-ES", {{"MALE", "es-ES-Neural2-B"}, {"FEMALE", "es-ES-Neural2-A"}, {"NEUTRAL", "es-ES-Wavenet-B"}}},
    {"de-DE", {{"MALE", "de-DE-Neural2-B"}, {"FEMALE", "de-DE-Neural2-A"}, {"NEUTRAL", "de-DE-Wavenet-A"}}},
    {"it-IT", {{"MALE", "it-IT-Neural2-C"}, {"FEMALE", "it-IT-Neural2-A"}, {"NEUTRAL", "it-IT-Wavenet-A"}}},
    {"pt-BR", {{"MALE", "pt-BR-Neural2-B"}, {"FEMALE", "pt-BR-Neural2-A"}, {"NEUTRAL", "pt-BR-Wavenet-A"}}},
    {"ja-JP", {{"MALE", "ja-JP-Neural2-C"}, {"FEMALE", "ja-JP-Neural2-B"}, {"NEUTRAL", "ja-JP-Wavenet-A"}}},
    {"ko-KR", {{"MALE", "ko-KR-Neural2-C"}, {"FEMALE", "ko-KR-Neural2-A"}, {"NEUTRAL", "ko-KR-Wavenet-A"}}},
    {"zh-CN", {{"MALE", "cmn-CN-Wavenet-B"}, {"FEMALE", "cmn-CN-Wavenet-A"}, {"NEUTRAL", "cmn-CN-Wavenet-C"}}},
    {"ru-RU", {{"MALE", "ru-RU-Wavenet-B"}, {"FEMALE", "ru-RU-Wavenet-A"}, {"NEUTRAL", "ru-RU-Wavenet-C"}}},
    {"ar-XA", {{"MALE", "ar-XA-Wavenet-B"}, {"FEMALE", "ar-XA-Wavenet-A"}, {"NEUTRAL", "ar-XA-Wavenet-C"}}},
    {"ar-SA", {{"MALE", "ar-XA-Wavenet-B"}, {"FEMALE", "ar-XA-Wavenet-A"}, {"NEUTRAL", "ar-XA-Wavenet-C"}}},
};

const std::map<std::string, std::string, std::less<>> googleTTSLangMap = {{"ar-SA", "ar-XA"}};

// In every entry, the neutral voice is the first female voice: am → hana, en → lucy, ha → amina.
const std::map<std::string, spitchVoiceSet, std::less<>> spitchVoices = {
    {"am", {{"selam", "tesfaye"}, {"hana", "tena"}, "hana"}},
    {"en", {{"john", "jude", "henry", "kingsley", "daniel"}, {"lucy", "lina", "kani", "favour", "comfort", "remi"}, "lucy"}},
    {"ha", {{"hasan", "aliyu"}, {"amina", "zainab"}, "amina"}},
    {"ig", {{"obinna", "ebuka"}, {"ngozi", "amara"}, "ngozi"}},
    {"yo", {{"segun", "femi"}, {"sade", "funmi"}, "sade"}},
    {"pcm", {{"justice", "tega"}, {"boma", "ufoma"}, "boma"}},
};

// Region and bare codes are both listed because lookup is exact; "yo-ng" or "EN" is not found.
const std::map<std::string, std::string, std::less<>> spitchLangMap = {
    {"ha-NG", "ha"}, {"ha", "ha"},     {"ig-NG", "ig"}, {"ig", "ig"},    {"yo-NG", "yo"},
    {"yo", "yo"},    {"am-ET", "am"},  {"am", "am"},    {"en-US", "en"}, {"en-GB", "en"},
    {"en", "en"},    {"pcm-NG", "pcm"}, {"pcm", "pcm"},
};

std::string getVoiceForLanguage(std::string_view languageCode, std::string_view gender) {
  // The gender is upper-cased but not trimmed, so " MALE" fails the check below and becomes
  // NEUTRAL.
  std::string g = ToUpperASCII(gender);
  if (g != "MALE" && g != "FEMALE" && g != "NEUTRAL") g = "NEUTRAL";
  if (auto lang = voiceMap.find(languageCode); lang != voiceMap.end()) {
    if (auto v = lang->second.find(g); v != lang->second.end()) return v->second;
    // Reached only if an entry lacks the requested gender; at() throws std::out_of_range if
    // NEUTRAL is missing too.
    return lang->second.at("NEUTRAL");
  }
  // The code is not normalised. hi-IN with MALE gives hi-IN-Wavenet-B, while FEMALE, NEUTRAL or ""
  // give hi-IN-Wavenet-A. "en-us" misses the table and becomes en-us-Wavenet-A.
  return std::string(languageCode) + "-Wavenet-" + (g == "MALE" ? "B" : "A");
}

std::string getSpitchVoice(std::string_view language, std::string_view gender) {
  auto it = spitchVoices.find(language);
  // An unknown language returns "amina", a ha voice, whatever the gender.
  if (it == spitchVoices.end()) return "amina";
  const spitchVoiceSet& set = it->second;
  const std::string g = ToUpperASCII(gender);
  if (g == "MALE" && !set.male.empty()) return set.male.front();
  if (g == "FEMALE" && !set.female.empty()) return set.female.front();
  // Covers NEUTRAL, empty or unknown genders, and a gender whose list is empty.
  return set.neutral;
}

std::string getYarnGPTVoiceForGender(std::string_view gender) {
  // Unlike the other two selectors, this one trims whitespace first, so " female " counts as
  // FEMALE.
  const std::string g = ToUpperASCII(TrimSpace(gender));
  if (g == "MALE") return GetEnvOr("YARNGPT_VOICE_MALE", "Femi");
  // A set but empty YARNGPT_VOICE_FEMALE still yields Wura.
  if (g == "FEMALE") return GetEnvOr("YARNGPT_VOICE_FEMALE", "Wura");
  // The empty default makes an unset variable indistinguishable from an empty one. Either way the
  // choice falls through to YARNGPT_VOICE, then to "Idera".
  const std::string neutral = GetEnvOr("YARNGPT_VOICE_NEUTRAL", "");
  if (!neutral.empty()) return neutral;
  return GetEnvOr("YARNGPT_VOICE", "Idera");
}

}  // namespace vx::tts
