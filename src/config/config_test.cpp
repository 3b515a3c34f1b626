/*
 * Tests Load against a cleared environment: the defaults for unset and for empty variables, every
 * variable read verbatim, Headless only for exactly "1", and an unchecked port string. The fixture
 * unsets all nine variables before and after each test, so one test's values never reach another.
 */
#include "config/config.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vx::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
  }
  // Clearing again afterward keeps other tests in the same process from seeing leftover values.
  void TearDown() override { SetUp(); }
  static constexpr const char* kVars[] = {"VERNALUX_PORT", "AUTH_SERVICE_URL", "FRONTEND_DIR", "VERNALUX_HEADLESS",
                                          "GOOGLE_APPLICATION_CREDENTIALS", "VERNALUX_ACCESS_TOKEN",
                                          "VERNALUX_STT_ENGINE", "VERNALUX_TRANSLATION_ENGINE",
                                          "VERNALUX_TTS_ENGINE"};
};

TEST_F(ConfigTest, DefaultsWhenUnsetOrEmpty) {
  Config c = Load();
  EXPECT_EQ(c.Port, "8004");
  EXPECT_EQ(c.AuthServiceURL, kDefaultAuthServiceURL);
  EXPECT_EQ(c.FrontendDir, "");
  EXPECT_FALSE(c.Headless);
  EXPECT_EQ(c.GoogleCredsPath, "");
  EXPECT_EQ(c.AccessToken, "");
  for (const auto& e : {c.DefaultSTTEngine, c.DefaultTranslationEngine, c.DefaultTTSEngine}) EXPECT_EQ(e, "google");

  // Setting each variable to the empty string must give the same defaults as leaving it unset.
  for (const char* v : kVars) setenv(v, "", 1);
  c = Load();
  EXPECT_EQ(c.Port, "8004");
  EXPECT_EQ(c.AuthServiceURL, kDefaultAuthServiceURL);
  EXPECT_FALSE(c.Headless);
  for (const auto& e : {c.DefaultSTTEngine, c.DefaultTranslationEngine, c.DefaultTTSEngine}) EXPECT_EQ(e, "google");
}

TEST_F(ConfigTest, ReadsEveryVariable) {
  setenv("VERNALUX_PORT", "9100", 1);
  setenv("AUTH_SERVICE_URL", "http://127.0.0.1:1/", 1);
  setenv("FRONTEND_DIR", "/tmp/front", 1);
  setenv("VERNALUX_HEADLESS", "1", 1);
  setenv("GOOGLE_APPLICATION_CREDENTIALS", "/tmp/key.json", 1);
  // The blanks around the token check that Load does no trimming.
  setenv("VERNALUX_ACCESS_TOKEN", " s3cret ", 1);
  setenv("VERNALUX_STT_ENGINE", "pocketsphinx", 1);
  setenv("VERNALUX_TRANSLATION_ENGINE", "apertium", 1);
  setenv("VERNALUX_TTS_ENGINE", "espeak-ng", 1);
  Config c = Load();
  EXPECT_EQ(c.Port, "9100");
  EXPECT_EQ(c.AuthServiceURL, "http://127.0.0.1:1/");  // trimming is each user's business
  EXPECT_EQ(c.FrontendDir, "/tmp/front");
  EXPECT_TRUE(c.Headless);
  EXPECT_EQ(c.GoogleCredsPath, "/tmp/key.json");
  EXPECT_EQ(c.AccessToken, " s3cret ");  // taken as it is
  EXPECT_EQ(c.DefaultSTTEngine, "pocketsphinx");
  EXPECT_EQ(c.DefaultTranslationEngine, "apertium");
  EXPECT_EQ(c.DefaultTTSEngine, "espeak-ng");
}

TEST_F(ConfigTest, HeadlessOnlyForExactlyOne) {
  // Common truthy spellings and padded forms of "1" must all leave Headless false.
  for (const char* v : {"true", "yes", "01", " 1", "1 ", "2", "TRUE"}) {
    setenv("VERNALUX_HEADLESS", v, 1);
    EXPECT_FALSE(Load().Headless) << '"' << v << '"';
  }
  setenv("VERNALUX_HEADLESS", "1", 1);
  EXPECT_TRUE(Load().Headless);
}

TEST_F(ConfigTest, PortIsNotValidated) {
  setenv("VERNALUX_PORT", "not-a-port", 1);
  // Load passes any string through unchanged.
  EXPECT_EQ(Load().Port, "not-a-port");
}

}  // namespace
}  // namespace vx::config
