/*
 * Runs NewEngine and the two cloud engines against a local fake HTTP server, pointing each engine
 * at it through the SPITCH_API_URL and GOOGLE_SPEECH_URL environment variables set by EnvVar just
 * before creation. Each test builds an engine, calls Transcribe or Warmup, then checks the last
 * request the server saw (method, target, headers, multipart parts or JSON body) along with the
 * returned text or error. Because the fixtures' Make helpers set the variables only around
 * NewEngine, engines must take their URL and key when they are created. Google engines get tokens
 * either from FixedTokenSource or from a service-account key file whose token endpoint is the same
 * fake server.
 */
#include "stt/stt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/samples.h"
#include "common/json.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/rsa_key.h"

namespace vx::stt {
namespace {

using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::FixedTokenSource;
using vx::testing::JsonResponse;
using vx::testing::ParseMultipart;
using vx::testing::EnvVar;
using vx::testing::TextResponse;

using vx::testing::Header;

// Provider names must match exactly: wrong case is rejected. The message quotes the name with
// escapes, so a"b plus a newline shows as "a\"b\n".
TEST(NewEngine, ProviderNamesAreExact) {
  auto tokens = std::make_shared<FixedTokenSource>();
  for (std::string_view ok : {"", "google", "spitch"}) {
    auto e = NewEngine(tokens, ok, "en-US", "");
    EXPECT_TRUE(e.has_value()) << ok << ": " << e.error().message();
  }
  struct Case {
    std::string_view provider, message;
  };
  for (const Case& c : {Case{"Google", R"(unknown stt provider "Google")"},
                        Case{"SPITCH", R"(unknown stt provider "SPITCH")"},
                        Case{"PocketSphinx", R"(unknown stt provider "PocketSphinx")"},
                        Case{"a\"b\n", R"(unknown stt provider "a\"b\n")"}}) {
    auto e = NewEngine(tokens, c.provider, "en-US", "");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), c.message);
  }
}

// The empty name counts as Google, and with neither a token source nor a credentials file,
// creation fails before anything is sent.
TEST(NewEngine, GoogleWithoutTokenSourceOrFileFails) {
  for (std::string_view provider : {"", "google"}) {
    auto e = NewEngine(nullptr, provider, "en-US", "");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "Google token broker is not configured");
  }
}

// With no key at hand and an unknown language "xx", creation still succeeds, so Spitch checks
// neither at this point.
TEST(NewEngine, SpitchNeverFailsWithoutKey) {
  EnvVar key("SPITCH_API_KEY", std::nullopt);
  EXPECT_TRUE(NewEngine(nullptr, "spitch", "xx", "").has_value());
}

class SpitchTest : public ::testing::Test {
 protected:
  // The key defaults to "k"; nullopt builds an engine with no key in the environment.
  std::unique_ptr<Engine> Make(std::string_view language, std::optional<std::string> key = "k") {
    EnvVar k("SPITCH_API_KEY", std::move(key));
    EnvVar u("SPITCH_API_URL", srv.URL() + "/");  // a trailing "/" is dropped
    auto e = NewEngine(nullptr, "spitch", language, "");
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
  }
  // The extra "segments" member in the default answer must be ignored.
  FakeHttpServer srv{[](const FakeRequest&) { return JsonResponse(200, R"({"text":"hello","segments":[]})"); }};
};

TEST_F(SpitchTest, SendsTheFormPartsInOrder) {
  auto e = Make("pcm-NG");
  const std::vector<int16_t> samples = {1, -2, 300};
  auto text = e->Transcribe(samples, 22050);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "hello");

  const FakeRequest r = srv.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/transcriptions");
  EXPECT_EQ(Header(r, "Authorization"), "Bearer k");
  const std::string ct = Header(r, "Content-Type");
  // Only the prefix is checked, because the boundary is chosen by the form writer.
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;

  auto parts = ParseMultipart(ct, r.body);
  ASSERT_EQ(parts.size(), 4u);
  const net::Headers fileHeaders = {{"Content-Disposition", R"(form-data; name="content"; filename="audio.wav")"},
                                    {"Content-Type", "application/octet-stream"}};
  EXPECT_EQ(parts[0].headers, fileHeaders);
  // The file part is a WAV at the caller's rate (22050 here), with no resampling.
  EXPECT_EQ(parts[0].body, audio::EncodeMonoWAV(samples, 22050));
  // The session language "pcm-NG" is sent as "pcm"; model and timestamp are fixed values.
  const std::pair<std::string, std::string> fields[] = {{"language", "pcm"}, {"model", "mansa_v1"}, {"timestamp", "sentence"}};
  for (size_t i = 0; i < 3; ++i) {
    const net::Headers h = {{"Content-Disposition", "form-data; name=\"" + fields[i].first + "\""}};
    EXPECT_EQ(parts[i + 1].headers, h);
    EXPECT_EQ(parts[i + 1].body, fields[i].second);
  }
}

// Region subtags are dropped for known languages ("am-ET" becomes "am"), while unknown codes
// ("fr-FR") and the case-mismatched "yo-ng" fall back to "en".
TEST_F(SpitchTest, MapsInputLanguages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fr-FR", "en"}, {"pcm-NG", "pcm"}, {"en-GB", "en"}, {"yo", "yo"}, {"am-ET", "am"},
      {"ha-NG", "ha"}, {"ig", "ig"},      {"yo-ng", "en"},  // exact, case-sensitive
  };
  for (auto [in, want] : cases) {
    // Each case builds a fresh engine but shares the fake server, so LastRequest is this case's
    // request.
    ASSERT_TRUE(Make(in)->Transcribe(std::vector<int16_t>(10), 16000).has_value());
    auto parts = ParseMultipart(Header(srv.LastRequest(), "Content-Type"), srv.LastRequest().body);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1].body, want) << in;
  }
}

TEST_F(SpitchTest, EmptyKeyStillSendsBearer) {
  // RawCapture keeps the raw request bytes, so a header with an empty value can still be seen.
  vx::testing::RawCapture raw("HTTP/1.1 401 Unauthorized\r\nContent-Length: 12\r\nConnection: close\r\n\r\nbad api key!");
  EnvVar k("SPITCH_API_KEY", std::nullopt);
  EnvVar u("SPITCH_API_URL", raw.URL());
  auto e = NewEngine(nullptr, "spitch", "en", "");
  ASSERT_TRUE(e.has_value());
  auto text = (*e)->Transcribe(std::vector<int16_t>(4), 16000);
  ASSERT_FALSE(text.has_value());
  // A non-200 answer gives "spitch transcribe: status <code>: " followed by the raw body.
  EXPECT_EQ(text.error().message(), "spitch transcribe: status 401: bad api key!");
  EXPECT_NE(raw.Request().find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << raw.Request();
}

// Text is returned untouched (the trailing space in "a b " is kept). A missing "text", or a body
// of null, gives empty text. An error body is quoted whole, even when it is empty.
TEST_F(SpitchTest, AnswerHandling) {
  struct Case {
    FakeResponse resp;
    std::optional<std::string> text;  // nullopt: an error with `error`
    std::string error;
  };
  const Case cases[] = {
      {JsonResponse(200, R"({"text":"a b ","request_id":"x","timestamps":[{"start":0}]})"), "a b ", ""},
      {JsonResponse(200, "{}"), "", ""},
      {JsonResponse(200, "null"), "", ""},
      {TextResponse(401, "{\"detail\":\"Invalid API key\"}"), std::nullopt,
       "spitch transcribe: status 401: {\"detail\":\"Invalid API key\"}"},
      {TextResponse(503, ""), std::nullopt, "spitch transcribe: status 503: "},
      {TextResponse(200, "<html>oops</html>"), std::nullopt, "invalid JSON"},
      {JsonResponse(200, R"({"text":5})"), std::nullopt, "json: member \"text\" is not a string"},
  };
  auto e = Make("en-US");
  for (const Case& c : cases) {
    // One engine handles every case, so a failed answer must not spoil the next call.
    srv.SetHandler([&](const FakeRequest&) { return c.resp; });
    auto text = e->Transcribe(std::vector<int16_t>(4), 16000);
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.resp.body << ": " << text.error().message();
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text.has_value()) << c.resp.body;
      EXPECT_EQ(text.error().message(), c.error);
    }
  }
}

// With the server stopped, the transport error is returned as the client gave it, starting with
// Post and the URL, without the "spitch transcribe" prefix.
TEST_F(SpitchTest, TransportFailureComesBackUnchanged) {
  auto e = Make("en");
  srv.Stop();
  auto text = e->Transcribe(std::vector<int16_t>(4), 16000);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().message().starts_with("Post \"" + srv.URL() + "/v1/transcriptions\": "))
      << text.error().message();
}

TEST_F(SpitchTest, WarmupSendsAThirdOfASecondOfSilence) {
  srv.SetHandler([](const FakeRequest&) { return JsonResponse(200, R"({"text":""})"); });
  ASSERT_TRUE(Make("en")->Warmup().has_value());
  auto parts = ParseMultipart(Header(srv.LastRequest(), "Content-Type"), srv.LastRequest().body);
  ASSERT_EQ(parts.size(), 4u);
  // 4800 zero samples at 16000 Hz is 0.3 s, sent as a WAV file like any other segment.
  EXPECT_EQ(parts[0].body, audio::EncodeMonoWAV(std::vector<int16_t>(4800, 0), 16000));
}

class GoogleTest : public ::testing::Test {
 protected:
  // Unlike Spitch, Google needs the fixture's token source, which yields "tok".
  std::unique_ptr<Engine> Make(std::string_view language) {
    EnvVar u("GOOGLE_SPEECH_URL", srv.URL());
    auto e = NewEngine(tokens, "google", language, "");
    EXPECT_TRUE(e.has_value());
    return std::move(*e);
  }
  std::shared_ptr<FixedTokenSource> tokens = std::make_shared<FixedTokenSource>();
  FakeHttpServer srv{[](const FakeRequest&) { return JsonResponse(200, "{}"); }};
};

// The session language "yo-NG" is passed through unchanged, the rate 8000 is sent as given, and a
// {} answer with no results gives empty text.
TEST_F(GoogleTest, SendsRawLinear16InlineWithTheSessionLanguage) {
  auto e = Make("yo-NG");
  // 1 → 01 00, -2 → fe ff, 0x1234 → 34 12: base64 of those six bytes is "AQD+/zQS".
  auto text = e->Transcribe(std::vector<int16_t>{1, -2, 0x1234}, 8000);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "");
  const FakeRequest r = srv.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/speech:recognize");
  EXPECT_EQ(Header(r, "Authorization"), "Bearer tok");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"audio":{"content":"AQD+/zQS"},"config":{"encoding":"LINEAR16","languageCode":"yo-NG","sampleRateHertz":8000}})");
}

// The first alternative of each result is concatenated without separators, and results with an
// empty or absent alternatives list are skipped: "good" + " morning" = "good morning".
TEST_F(GoogleTest, JoinsFirstAlternativesAsTheyCome) {
  srv.SetHandler([](const FakeRequest&) {
    return JsonResponse(200, R"({"results":[
      {"alternatives":[{"transcript":"good","confidence":0.9},{"transcript":"could"}]},
      {"alternatives":[]},
      {"resultEndTime":"1s"},
      {"alternatives":[{"transcript":" morning"}],"languageCode":"en-us"}],"totalBilledTime":"15s"})");
  });
  auto text = Make("en-US")->Transcribe(std::vector<int16_t>(10), 16000);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "good morning");
}

TEST_F(GoogleTest, ErrorsComeBack) {
  auto e = Make("en-US");
  srv.SetHandler([](const FakeRequest&) {
    return JsonResponse(400, R"({"error":{"code":400,"message":"Invalid recognition 'config'","status":"INVALID_ARGUMENT"}})");
  });
  auto text = e->Transcribe(std::vector<int16_t>(10), 16000);
  ASSERT_FALSE(text.has_value());
  // The message is built from the error's status and message fields, and the error stays matchable
  // as HTTP status 400.
  EXPECT_EQ(text.error().message(),
            "google speech recognize: status 400: INVALID_ARGUMENT: Invalid recognition 'config'");
  EXPECT_TRUE(text.error().Is(ErrorKind::kHTTPStatus, 400));

  // Without a token nothing is sent.
  const size_t before = srv.RequestCount();
  // The failure is set on the shared token source after creation, so the engine must ask for a
  // token on each call.
  tokens->failure = "sign in before using Google services";
  text = e->Transcribe(std::vector<int16_t>(10), 16000);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "google speech recognize: sign in before using Google services");
  EXPECT_EQ(srv.RequestCount(), before);
}

// A tenth of a second at 16 kHz is 1600 samples, or 3200 bytes. In base64, 3200 = 3×1066 + 2,
// giving 1067 groups of 4 characters (4268 in all), and the final two-byte group ends in "AAA=".
TEST_F(GoogleTest, WarmupSendsATenthOfASecondOfSilence) {
  ASSERT_TRUE(Make("en-US")->Warmup().has_value());
  auto body = ParseJSON(srv.LastRequest().body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["config"]["sampleRateHertz"], 16000);
  // 3200 zero bytes in base64: 4268 characters ending in "=".
  EXPECT_EQ((*body)["audio"]["content"].get<std::string>(), std::string(4264, 'A') + "AAA=");
}

// A service-account key file whose token endpoint is the fake itself.
class KeyFile {
 public:
  // Writes a service-account key into a temporary directory, with its token URI set to the given
  // URL.
  explicit KeyFile(const std::string& tokenURI) {
    path_ = dir_.path() / "key.json";
    std::ofstream(path_) << vx::testing::ServiceAccountKeyText("engine@example.iam.gserviceaccount.com", tokenURI);
  }
  std::string Path() const { return path_.string(); }

 private:
  vx::testing::TempDir dir_;
  std::filesystem::path path_;
};

// Creation sends nothing. The first Transcribe fetches "sa-1" from /token and then recognises with
// it.
TEST(GoogleCredentialsFile, TokensComeFromTheServiceAccount) {
  FakeHttpServer srv([](const FakeRequest& r) {
    if (r.path == "/token") return JsonResponse(200, R"({"access_token":"sa-1","expires_in":3599,"token_type":"Bearer"})");
    return JsonResponse(200, R"({"results":[{"alternatives":[{"transcript":"ok"}]}]})");
  });
  KeyFile key(srv.URL() + "/token");
  EnvVar u("GOOGLE_SPEECH_URL", srv.URL());
  auto e = NewEngine(nullptr, "google", "en-US", key.Path());  // no session source needed
  ASSERT_TRUE(e.has_value()) << e.error().message();
  EXPECT_EQ(srv.RequestCount(), 0u);  // nothing is sent at creation
  auto text = (*e)->Transcribe(std::vector<int16_t>(10), 16000);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "ok");
  EXPECT_EQ(Header(srv.LastRequest(), "Authorization"), "Bearer sa-1");

  // A named key file that is missing fails creation even though a token source is given, so there
  // is no fallback to the source.
  auto missing = NewEngine(std::make_shared<FixedTokenSource>(), "", "en-US", key.Path() + ".missing");
  EXPECT_FALSE(missing.has_value());
}

// For each provider, ten 10 ms calls on one engine open exactly one new connection. The count is
// taken before the loop so earlier engines' connections are excluded.
TEST(ConnectionReuse, TenCallsShareOneConnection) {
  FakeHttpServer srv([](const FakeRequest&) { return JsonResponse(200, R"({"text":"x"})"); });
  EnvVar u1("SPITCH_API_URL", srv.URL());
  EnvVar u2("GOOGLE_SPEECH_URL", srv.URL());
  auto tokens = std::make_shared<FixedTokenSource>();
  for (std::string_view provider : {"spitch", "google"}) {
    auto e = NewEngine(tokens, provider, "en", "");
    ASSERT_TRUE(e.has_value());
    const int before = srv.Connections();
    // The Google engine reads this Spitch-shaped answer as having no results, which gives empty
    // text.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE((*e)->Transcribe(std::vector<int16_t>(160), 16000).has_value());
    EXPECT_EQ(srv.Connections() - before, 1) << provider;
  }
}

}  // namespace
}  // namespace vx::stt
