/*
 * Checks voice selection against the tables: case folding and fallbacks in getVoiceForLanguage and
 * getSpitchVoice, and that every voiceMap entry holds all three genders. It also checks the order
 * in which YarnGPT variables are consulted, and exact matching in spitchLangMap. The selector
 * tests are table-driven and stream the language and gender into each failure message.
 */
#include "tts/voices.h"

#include <gtest/gtest.h>

#include "tests/support/engine_test_util.h"

namespace vx::tts {
namespace {

using vx::testing::EnvVar;

TEST(GetVoiceForLanguage, TableAndBuiltNames) {
  struct Case {
    std::string_view lang, gender, want;
  };
  // " MALE" shows the gender is not trimmed. hi-IN shows names built for an absent language, and
  // en-us shows that a lower-case region misses the table.
  const Case cases[] = {
      {"en-US", "male", "en-US-Chirp3-HD-Titus"},   {"en-US", "MALE", "en-US-Chirp3-HD-Titus"},
      {"en-US", "Female", "en-US-Chirp3-HD-Zephyr"}, {"en-US", "UNKNOWN", "en-US-Wavenet-D"},
      {"en-US", "", "en-US-Wavenet-D"},              {"en-US", " MALE", "en-US-Wavenet-D"},
      {"zh-CN", "NEUTRAL", "cmn-CN-Wavenet-C"},      {"ar-XA", "FEMALE", "ar-XA-Wavenet-A"},
      {"ar-SA", "MALE", "ar-XA-Wavenet-B"},          {"ja-JP", "female", "ja-JP-Neural2-B"},
      {"hi-IN", "MALE", "hi-IN-Wavenet-B"},          {"hi-IN", "FEMALE", "hi-IN-Wavenet-A"},
      {"hi-IN", "NEUTRAL", "hi-IN-Wavenet-A"},       {"hi-IN", "", "hi-IN-Wavenet-A"},
      {"en-us", "FEMALE", "en-us-Wavenet-A"},        {"en-us", "male", "en-us-Wavenet-B"},
  };
  for (const Case& c : cases) EXPECT_EQ(getVoiceForLanguage(c.lang, c.gender), c.want) << c.lang << "/" << c.gender;
}

// Guards the NEUTRAL fallback in getVoiceForLanguage, which would throw for an entry missing that
// key.
TEST(VoiceTables, EveryLanguageHasAllThreeGenders) {
  for (const auto& [lang, voices] : voiceMap) {
    for (const char* g : {"MALE", "FEMALE", "NEUTRAL"}) EXPECT_TRUE(voices.contains(g)) << lang << " " << g;
  }
  EXPECT_EQ(googleTTSLangMap.at("ar-SA"), "ar-XA");
}

TEST(GetSpitchVoice, FirstEntryOrNeutral) {
  struct Case {
    std::string_view lang, gender, want;
  };
  // "fr" and "EN" are absent from spitchVoices, so every gender gives amina. "ha"/"female" also
  // gives amina, but from the table.
  const Case cases[] = {
      {"en", "MALE", "john"},   {"en", "FEMALE", "lucy"}, {"en", "UNKNOWN", "lucy"}, {"en", "male", "john"},
      {"yo", "FEMALE", "sade"}, {"yo", "MALE", "segun"},  {"am", "", "hana"},        {"pcm", "NEUTRAL", "boma"},
      {"ha", "female", "amina"}, {"ig", "MALE", "obinna"}, {"fr", "MALE", "amina"},  {"fr", "FEMALE", "amina"},
      {"EN", "MALE", "amina"},
  };
  for (const Case& c : cases) EXPECT_EQ(getSpitchVoice(c.lang, c.gender), c.want) << c.lang << "/" << c.gender;
}

TEST(GetYarnGPTVoiceForGender, DefaultsAndVariablesReadAtEveryCall) {
  // Each variable starts from std::nullopt, so the defaults are checked regardless of the
  // surrounding environment.
  EnvVar m("YARNGPT_VOICE_MALE", std::nullopt), f("YARNGPT_VOICE_FEMALE", std::nullopt),
      n("YARNGPT_VOICE_NEUTRAL", std::nullopt), v("YARNGPT_VOICE", std::nullopt);
  EXPECT_EQ(getYarnGPTVoiceForGender(" female "), "Wura");
  EXPECT_EQ(getYarnGPTVoiceForGender("Male\t"), "Femi");
  // With no variables set, empty and unknown genders both fall through to Idera.
  EXPECT_EQ(getYarnGPTVoiceForGender(""), "Idera");
  EXPECT_EQ(getYarnGPTVoiceForGender("UNKNOWN"), "Idera");
  {
    // Variables are set one after another in one block; each call sees the latest value because
    // nothing is cached.
    EnvVar only("YARNGPT_VOICE", "Zainab");
    EXPECT_EQ(getYarnGPTVoiceForGender(""), "Zainab");
    EnvVar neutral("YARNGPT_VOICE_NEUTRAL", "Osagie");
    // YARNGPT_VOICE_NEUTRAL is consulted before YARNGPT_VOICE.
    EXPECT_EQ(getYarnGPTVoiceForGender("neutral"), "Osagie");  // wins over YARNGPT_VOICE
    EnvVar male("YARNGPT_VOICE_MALE", "Jude");
    EXPECT_EQ(getYarnGPTVoiceForGender("MALE"), "Jude");
    EnvVar emptyFemale("YARNGPT_VOICE_FEMALE", "");
    EXPECT_EQ(getYarnGPTVoiceForGender("FEMALE"), "Wura");  // empty counts as unset
  }
  // Once the block ends, its settings no longer apply and MALE returns the default again.
  EXPECT_EQ(getYarnGPTVoiceForGender("MALE"), "Femi");
}

TEST(SpitchLangMap, ExactMatching) {
  EXPECT_EQ(spitchLangMap.at("pcm-NG"), "pcm");
  EXPECT_EQ(spitchLangMap.at("en-GB"), "en");
  // Lower-case region codes are not folded.
  EXPECT_FALSE(spitchLangMap.contains("yo-ng"));
}

}  // namespace
}  // namespace vx::tts
