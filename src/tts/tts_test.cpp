/*
 * Tests each text-to-speech engine through its factory against a local fake HTTP server.
 * EnvFixture unsets every variable the factories read and points each base-URL variable at that
 * server, so requests never leave the test. Each test swaps the server's handler to script an
 * answer. It then checks the request's method, target, headers and body, and the samples, rate or
 * error message that come back. The later tests cover warmup and connection reuse across calls.
 */
#include "tts/tts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/json.h"
#include "common/text.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tts/internal.h"

namespace vx::tts {
namespace {

using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::FixedTokenSource;
using vx::testing::JsonResponse;
using vx::testing::EnvVar;
using vx::testing::TextResponse;

using vx::testing::Header;

// The rate written into the header is the rate that WAV-reading engines report, such as 22050 from
// the fixture's default handler.
FakeResponse WavResponse(const audio::Samples& pcm, int rate) {
  return FakeResponse{200, {{"Content-Type", "audio/wav"}}, audio::EncodeMonoWAV(pcm, rate)};
}

// Every variable the factories read, unset for the test's life unless the test sets it.
class EnvFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order: these unsettings first, then srv, then u1–u4, which
  // need srv.URL(). They are destroyed in reverse, so the variables are restored before the server
  // stops.
  EnvVar e1{"AZURE_SPEECH_KEY", std::nullopt}, e2{"AZURE_SPEECH_REGION", std::nullopt},
      e3{"ELEVENLABS_API_KEY", std::nullopt}, e4{"SPITCH_API_KEY", std::nullopt}, e5{"YARNGPT_API_KEY", std::nullopt},
      e6{"YARNGPT_TTS_URL", std::nullopt}, e7{"YARNGPT_VOICE", std::nullopt}, e8{"YARNGPT_VOICE_MALE", std::nullopt},
      e9{"YARNGPT_VOICE_FEMALE", std::nullopt}, e10{"YARNGPT_VOICE_NEUTRAL", std::nullopt};
  // The default answer is three samples at 22050 Hz. Tests that set no handler expect exactly
  // those from Spitch and YarnGPT.
  FakeHttpServer srv{[](const FakeRequest&) { return WavResponse({1, 2, 3}, 22050); }};
  EnvVar u1{"AZURE_SPEECH_URL", srv.URL()}, u2{"ELEVENLABS_API_URL", srv.URL()}, u3{"SPITCH_API_URL", srv.URL()},
      u4{"GOOGLE_TTS_URL", srv.URL()};
  // Google tests expect "Bearer tok", the token this source hands out.
  std::shared_ptr<FixedTokenSource> tokens = std::make_shared<FixedTokenSource>();

  // Passes an empty credentials file. EXPECT records a failed build with the provider's name, and
  // nullptr is returned in place of an engine.
  std::unique_ptr<Engine> Make(std::string_view provider, std::string_view language) {
    auto e = NewEngine(tokens, provider, language, "");
    EXPECT_TRUE(e.has_value()) << provider;
    return e ? std::move(*e) : nullptr;
  }
};

// Only the exact lower-case names, or "", are accepted. Google alone needs a token source, so null
// fails with the broker message.
TEST_F(EnvFixture, ProviderNamesAreExact) {
  for (std::string_view ok : {"", "google", "azure", "elevenlabs", "spitch", "yarngpt"}) {
    auto e = NewEngine(tokens, ok, "fr-FR", "");
    EXPECT_TRUE(e.has_value()) << ok << ": " << e.error().message();
  }
  for (std::string_view bad : {"Azure", "ElevenLabs", "yarnGPT", "polly"}) {
    auto e = NewEngine(tokens, bad, "fr-FR", "");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "unknown tts provider \"" + std::string(bad) + "\"");
  }
  auto e = NewEngine(nullptr, "google", "fr-FR", "");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "Google token broker is not configured");
}

// All three genders produce the same body, because Azure ignores gender. The expected body fixes
// numeric escapes for quotes and apostrophes, and an explicit voice is escaped inside its
// attribute.
TEST_F(EnvFixture, AzureSendsEscapedSSML) {
  EnvVar k("AZURE_SPEECH_KEY", "az-key"), r("AZURE_SPEECH_REGION", "westeurope");
  srv.SetHandler([](const FakeRequest&) { return WavResponse({5, -5}, 16000); });
  auto e = Make("azure", "fr-FR");
  for (std::string_view gender : {"MALE", "FEMALE", ""}) {
    auto s = e->Synthesize(R"(Tom & "Jerry" <3 it's)", "", gender);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->samples, (audio::Samples{5, -5}));
    EXPECT_EQ(s->sampleRate, 16000);
    const FakeRequest q = srv.LastRequest();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/cognitiveservices/v1");
    EXPECT_EQ(q.body,
              R"(<speak version="1.0" xml:lang="fr-FR"><voice name="en-US-JennyNeural">)"
              R"(Tom &amp; &#34;Jerry&#34; &lt;3 it&#39;s</voice></speak>)");
    EXPECT_EQ(Header(q, "Content-Type"), "application/ssml+xml");
    EXPECT_EQ(Header(q, "Ocp-Apim-Subscription-Key"), "az-key");
    EXPECT_EQ(Header(q, "X-Microsoft-OutputFormat"), "riff-16khz-16bit-mono-pcm");
    EXPECT_EQ(Header(q, "User-Agent"), "vernalux");
  }
  ASSERT_TRUE(e->Synthesize("x", "de-DE-<Katja>", "").has_value());
  EXPECT_NE(srv.LastRequest().body.find(R"(<voice name="de-DE-&lt;Katja&gt;">)"), std::string::npos);
}

// What each HTTP engine makes of a success without usable audio (silence at the rate it
// assumes) and of a refusal (the service's status and text).
TEST_F(EnvFixture, Answers) {
  // empty is a 200 answer without usable audio and emptyRate the rate expected for it. refusal is
  // an error answer and error its expected message.
  struct Case {
    std::string provider, language;
    std::vector<std::pair<std::string, std::string>> env;
    FakeResponse empty;
    int emptyRate;
    FakeResponse refusal;
    std::string error;
  } cases[] = {
      {"azure", "en-US", {{"AZURE_SPEECH_KEY", "az-key"}, {"AZURE_SPEECH_REGION", "westeurope"}},
       FakeResponse{200, {}, ""}, 16000, TextResponse(401, "Access denied due to invalid subscription key."),
       "azure synthesize: status 401: Access denied due to invalid subscription key."},
      {"spitch", "en", {}, JsonResponse(200, R"({"audio":"not wav"})"), 0, TextResponse(401, "Unauthorized"),
       "spitch synthesize: status 401: Unauthorized"},
      {"yarngpt", "en-US", {{"YARNGPT_API_KEY", "yk"}, {"YARNGPT_TTS_URL", srv.URL() + "/api/v1/tts//"}},
       FakeResponse{200, {}, ""}, 0, TextResponse(402, "insufficient credits"),
       "yarngpt synthesize: status 402: insufficient credits"},
  };
  // ScopedEnv gives each case its own keys, so one provider's settings do not leak into the next.
  // The handlers capture c by reference, which is valid for the whole iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    vx::testing::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.Set(name, value);
    auto e = Make(c.provider, c.language);
    ASSERT_TRUE(e);
    // Handlers are set only after Make, because building an engine sends nothing.
    srv.SetHandler([&](const FakeRequest&) { return c.empty; });
    auto s = e->Synthesize("hi", "", "");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s->samples.empty());
    EXPECT_EQ(s->sampleRate, c.emptyRate);
    srv.SetHandler([&](const FakeRequest&) { return c.refusal; });
    s = e->Synthesize("hi", "", "");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.error);
  }
}

// Covers key only, region only, and an empty key with a region. Each fails before sending, and the
// count checked after the loop confirms no request was made.
TEST_F(EnvFixture, AzureWithoutKeyOrRegionSendsNothing) {
  for (auto [key, region] : {std::pair<const char*, const char*>{"k", nullptr}, {nullptr, "westeurope"}, {"", "r"}}) {
    std::optional<std::string> k, r;
    if (key) k = key;
    if (region) r = region;
    EnvVar ke("AZURE_SPEECH_KEY", k), re("AZURE_SPEECH_REGION", r);
    auto e = Make("azure", "en-US");
    auto s = e->Synthesize("hi", "", "");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "azure tts: AZURE_SPEECH_KEY/AZURE_SPEECH_REGION not set");
    EXPECT_TRUE(e->Warmup().has_value());
  }
  EXPECT_EQ(srv.RequestCount(), 0u);
}

TEST_F(EnvFixture, ElevenLabsReadsRawPCM) {
  EnvVar k("ELEVENLABS_API_KEY", "el");
  // 7 bytes: three samples, the odd byte ignored.
  srv.SetHandler([](const FakeRequest&) { return FakeResponse{200, {}, std::string("\x01\x00\xff\xff\x00\x80\x7f", 7)}; });
  auto e = Make("elevenlabs", "yo-NG");
  auto s = e->Synthesize("Báwo <ni>", "", "FEMALE");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->samples, (audio::Samples{1, -1, -32768}));
  EXPECT_EQ(s->sampleRate, 44100);
  const FakeRequest q = srv.LastRequest();
  EXPECT_EQ(q.target, "/v1/text-to-speech/JBFqnCBsd6RMkjVDRZzb?output_format=pcm_44100");
  EXPECT_EQ(Header(q, "xi-api-key"), "el");
  EXPECT_EQ(Header(q, "Content-Type"), "application/json");
  EXPECT_EQ(q.Header("Authorization"), nullptr);
  EXPECT_EQ(q.body, R"({"model_id":"eleven_turbo_v2","text":"Báwo \u003cni\u003e"})");

  ASSERT_TRUE(e->Synthesize("x", "voice42", "").has_value());
  // path excludes the query, while target above includes it.
  EXPECT_EQ(srv.LastRequest().path, "/v1/text-to-speech/voice42");
  srv.SetHandler([](const FakeRequest&) { return JsonResponse(422, R"({"detail":"bad"})"); });
  s = e->Synthesize("x", "", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), R"(elevenlabs synthesize: status 422: {"detail":"bad"})");
}

// Covers three cases: yo-NG mapped to yo, fr-FR not in the map and so falling back to en with
// voices by gender, and pcm kept as it is. The 22050 rate and samples come from the fixture's
// default WAV.
TEST_F(EnvFixture, SpitchChoosesLanguageAndVoice) {
  EnvVar k("SPITCH_API_KEY", "sp");
  struct Case {
    std::string_view lang, gender, body;
  };
  const Case cases[] = {
      {"yo-NG", "FEMALE", R"({"format":"wav","language":"yo","text":"hi","voice":"sade"})"},
      {"fr-FR", "FEMALE", R"({"format":"wav","language":"en","text":"hi","voice":"lucy"})"},
      {"fr-FR", "MALE", R"({"format":"wav","language":"en","text":"hi","voice":"john"})"},
      {"pcm", "", R"({"format":"wav","language":"pcm","text":"hi","voice":"boma"})"},
  };
  for (const Case& c : cases) {
    auto s = Make("spitch", c.lang)->Synthesize("hi", "", c.gender);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->samples, (audio::Samples{1, 2, 3}));
    EXPECT_EQ(s->sampleRate, 22050);
    const FakeRequest q = srv.LastRequest();
    EXPECT_EQ(q.body, c.body) << c.lang << "/" << c.gender;
    EXPECT_EQ(q.target, "/v1/speech");
    EXPECT_EQ(Header(q, "Accept"), "audio/wav");
    EXPECT_EQ(Header(q, "Authorization"), "Bearer sp");
    EXPECT_EQ(Header(q, "Content-Type"), "application/json");
  }
}

// Base-class members are built first, so srv.URL() is valid here. The doubled trailing slash makes
// every test in this class check the stripping.
class YarnGPTTest : public EnvFixture {
 protected:
  EnvVar url{"YARNGPT_TTS_URL", srv.URL() + "/api/v1/tts//"};
};

// MALE with no voice variable set gives Femi.
TEST_F(YarnGPTTest, CutsTheTextAt2000Bytes) {
  EnvVar k("YARNGPT_API_KEY", "yk");
  auto e = Make("yarngpt", "en-US");
  auto s = e->Synthesize(std::string(2500, 'a'), "", "MALE");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->samples, (audio::Samples{1, 2, 3}));
  EXPECT_EQ(s->sampleRate, 22050);
  FakeRequest q = srv.LastRequest();
  EXPECT_EQ(q.target, "/api/v1/tts");  // trailing "/" removed
  EXPECT_EQ(Header(q, "Authorization"), "Bearer yk");
  EXPECT_EQ(Header(q, "Content-Type"), "application/json");
  EXPECT_EQ(q.body, R"({"response_format":"wav","text":")" + std::string(2000, 'a') + R"(","voice":"Femi"})");

  // A cut inside a two-byte character leaves half of it, written as U+FFFD.
  ASSERT_TRUE(e->Synthesize(std::string(1999, 'b') + "é and more", "Chinenye", "").has_value());
  q = srv.LastRequest();
  EXPECT_EQ(q.body, R"({"response_format":"wav","text":")" + std::string(1999, 'b') + "\xEF\xBF\xBD" +
                        R"(","voice":"Chinenye"})");
}

// " female ", with spaces and in lower case, still gets the female default. A variable set after
// the engine was built changes the next call.
TEST_F(YarnGPTTest, VoiceSettingsAreReadAtEveryCall) {
  EnvVar k("YARNGPT_API_KEY", "yk");
  auto e = Make("yarngpt", "en-US");
  ASSERT_TRUE(e->Synthesize("a", "", " female ").has_value());
  EXPECT_NE(srv.LastRequest().body.find(R"("voice":"Wura")"), std::string::npos);
  EnvVar f("YARNGPT_VOICE_FEMALE", "Adaora");
  ASSERT_TRUE(e->Synthesize("a", "", "FEMALE").has_value());
  EXPECT_NE(srv.LastRequest().body.find(R"("voice":"Adaora")"), std::string::npos);
}

// Without YARNGPT_API_KEY, Synthesize and Warmup both succeed and the server sees no request.
TEST_F(YarnGPTTest, NoKeyIsSilence) {
  auto e = Make("yarngpt", "en-US");
  auto s = e->Synthesize("hello there", "", "MALE");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->samples.empty());
  EXPECT_EQ(s->sampleRate, 16000);
  EXPECT_TRUE(e->Warmup().has_value());
  EXPECT_EQ(srv.RequestCount(), 0u);
}

// Runs without the fixture. Three trailing slashes on a bare host leave the target "/". The
// header's 24000 Hz passes through as the rate.
TEST(YarnGPTURL, TrailingSlashesOfABareHostAreRemoved) {
  vx::testing::FakeHttpServer dummy([](const FakeRequest&) { return WavResponse({}, 24000); });
  EnvVar u("YARNGPT_TTS_URL", dummy.URL() + "///"), k("YARNGPT_API_KEY", "yk");
  auto s = NewYarnGPTEngine()->Synthesize("a", "", "");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->sampleRate, 24000);
  EXPECT_EQ(dummy.LastRequest().target, "/");
}

// Spitch needs no token source, so null is accepted. The header's rate field is overwritten to
// exceed any int, and wavSpeech refuses it.
TEST(WavAnswers, ARateNoIntHoldsIsRefused) {
  std::string wav = audio::EncodeMonoWAV(audio::Samples{1, 2}, 16000);
  wav[24] = wav[25] = wav[26] = wav[27] = '\xff';  // 4294967295 Hz
  vx::testing::FakeHttpServer srv([&](const FakeRequest&) { return FakeResponse{200, {}, wav}; });
  EnvVar u("SPITCH_API_URL", srv.URL());
  auto e = NewEngine(nullptr, "spitch", "en", "");
  ASSERT_TRUE(e.has_value());
  auto s = (*e)->Synthesize("a", "", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "spitch synthesize: unsupported sample rate 4294967295");
}

// Covers four inputs: a full WAV loses its header, headerless bytes are read as samples, empty
// input gives no samples, and 12 bytes starting with "RIFF" but lacking "WAVE" are read as 6 raw
// samples.
TEST(ParseWAVInt16, HeaderOrRawSamples) {
  const audio::Samples pcm = {7, -7, 300};
  EXPECT_EQ(parseWAVInt16(audio::EncodeMonoWAV(pcm, 24000)), pcm);
  EXPECT_EQ(parseWAVInt16(std::string("\x07\x00\xf9\xff\x2c\x01\x09", 7)), pcm);
  EXPECT_EQ(parseWAVInt16(""), audio::Samples{});
  // "RIFF" without "WAVE" is raw audio like any other bytes.
  EXPECT_EQ(parseWAVInt16(std::string("RIFF\x04\x00\x00\x00XXXX", 12)).size(), 6u);
}

class GoogleTest : public EnvFixture {};

// With no voice given, ar-SA is sent as ar-XA, and gender picks Wavenet-C (neutral) or Wavenet-A
// (female). An explicit voice wins over both. An empty audioContent still succeeds at 24000 Hz.
TEST_F(GoogleTest, MapsArabicAndChoosesTheVoice) {
  srv.SetHandler([](const FakeRequest&) { return JsonResponse(200, R"({"audioContent":""})"); });
  auto e = Make("google", "ar-SA");
  auto s = e->Synthesize("مرحبا", "", "");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(s->samples.empty());
  EXPECT_EQ(s->sampleRate, 24000);
  const FakeRequest q = srv.LastRequest();
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/v1/text:synthesize");
  EXPECT_EQ(Header(q, "Authorization"), "Bearer tok");
  EXPECT_EQ(Header(q, "Content-Type"), "application/json");
  EXPECT_EQ(q.body,
            R"({"audioConfig":{"audioEncoding":"LINEAR16","sampleRateHertz":24000},"input":{"text":"مرحبا"},)"
            R"("voice":{"languageCode":"ar-XA","name":"ar-XA-Wavenet-C"}})");
  ASSERT_TRUE(e->Synthesize("x", "", "FEMALE").has_value());
  EXPECT_NE(srv.LastRequest().body.find(R"("name":"ar-XA-Wavenet-A")"), std::string::npos);
  ASSERT_TRUE(e->Synthesize("x", "my-voice", "FEMALE").has_value());
  EXPECT_NE(srv.LastRequest().body.find(R"("name":"my-voice")"), std::string::npos);
}

// Sends each body twice, once as the full WAV and once with its 44-byte header removed. Both must
// decode to the same samples.
TEST_F(GoogleTest, AudioWithOrWithoutHeader) {
  const audio::Samples pcm = {100, -100, 32767, -32768};
  auto e = Make("google", "fr-FR");
  for (const std::string& bytes : {audio::EncodeMonoWAV(pcm, 24000), audio::EncodeMonoWAV(pcm, 24000).substr(44)}) {
    srv.SetHandler(
        [&](const FakeRequest&) { return JsonResponse(200, R"({"audioContent":")" + Base64Encode(bytes) + "\"}"); });
    auto s = e->Synthesize("bonjour", "", "MALE");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->samples, pcm);
    EXPECT_EQ(s->sampleRate, 24000);
  }
  // Odd byte count of raw audio: the last byte is dropped.
  srv.SetHandler([](const FakeRequest&) { return JsonResponse(200, R"({"audioContent":"AQACAAM="})"); });
  auto s = e->Synthesize("x", "", "");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->samples, (audio::Samples{1, 2}));
}

// A refusal's message carries the status, the service's status word and its message. "@@@" fails
// the length check, and the error is prefixed with the operation name.
TEST_F(GoogleTest, Errors) {
  auto e = Make("google", "fr-FR");
  srv.SetHandler([](const FakeRequest&) {
    return JsonResponse(400, R"({"error":{"code":400,"message":"Voice 'x' does not exist.","status":"INVALID_ARGUMENT"}})");
  });
  auto s = e->Synthesize("x", "x", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "google synthesize speech: status 400: INVALID_ARGUMENT: Voice 'x' does not exist.");
  srv.SetHandler([](const FakeRequest&) { return JsonResponse(200, R"({"audioContent":"@@@"})"); });
  s = e->Synthesize("x", "", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message().starts_with("google synthesize speech: illegal base64 data")) << s.error().message();
}

// Google's path gets JSON and every other path gets a WAV. Azure's body is SSML, so "hello"
// appears between tags, and in the others as a JSON string. A failed warmup returns the request's
// error unchanged.
TEST_F(EnvFixture, WarmupsSynthesiseHello) {
  EnvVar k1("AZURE_SPEECH_KEY", "k"), k2("AZURE_SPEECH_REGION", "r"), k3("YARNGPT_API_KEY", "y");
  EnvVar url("YARNGPT_TTS_URL", srv.URL() + "/yarn");
  srv.SetHandler([](const FakeRequest& r) {
    if (r.path == "/v1/text:synthesize") return JsonResponse(200, R"({"audioContent":""})");
    return WavResponse({1}, 16000);
  });
  // The ElevenLabs and Spitch keys stay unset here, yet their engines still build and send.
  for (std::string_view provider : {"google", "azure", "elevenlabs", "spitch", "yarngpt"}) {
    auto e = Make(provider, "en-US");
    ASSERT_TRUE(e->Warmup().has_value()) << provider;
    const std::string body = srv.LastRequest().body;
    EXPECT_NE(body.find(provider == "azure" ? ">hello<" : "\"hello\""), std::string::npos) << body;
  }
  srv.SetHandler([](const FakeRequest&) { return TextResponse(500, "down"); });
  auto w = Make("elevenlabs", "en-US")->Warmup();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "elevenlabs synthesize: status 500: down");
}

// Each engine keeps one HTTP client for its life, so ten calls raise the server's connection count
// by exactly one per provider.
TEST_F(EnvFixture, TenCallsShareOneConnection) {
  EnvVar k1("AZURE_SPEECH_KEY", "k"), k2("AZURE_SPEECH_REGION", "r"), k3("YARNGPT_API_KEY", "y");
  EnvVar url("YARNGPT_TTS_URL", srv.URL() + "/yarn");
  srv.SetHandler([](const FakeRequest& r) {
    if (r.path == "/v1/text:synthesize") return JsonResponse(200, R"({"audioContent":"AQA="})");
    return WavResponse({1}, 16000);
  });
  for (std::string_view provider : {"google", "azure", "elevenlabs", "spitch", "yarngpt"}) {
    auto e = Make(provider, "en-US");
    const int before = srv.Connections();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(e->Synthesize("a", "", "").has_value()) << provider;
    EXPECT_EQ(srv.Connections() - before, 1) << provider;
  }
}

}  // namespace
}  // namespace vx::tts
