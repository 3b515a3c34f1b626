/*
 * Tests the translation module against local fake HTTP services: exact provider names, tag parsing
 * and region stripping, each cloud engine's request shape, and how it handles answers, warmup,
 * connection reuse and concurrent use. MakeEngine points a provider at the fake server through its
 * URL variable and sets its key only while the engine is built, because the engines read both
 * then. The ProviderTest fixtures give each provider one canned answer. AnswerHandling and the
 * later tests instead swap the server's handler or use Translated, which picks the reply shape
 * from the request path.
 */
#include "translation/translation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "common/json.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/fake_http_server.h"

namespace vx::translation {
namespace {

using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::FixedTokenSource;
using vx::testing::JsonResponse;
using vx::testing::EnvVar;
using vx::testing::TextResponse;

using vx::testing::Header;

// Every exact name must build an engine, "apertium" even without session languages. Any change of
// case must fail with the name quoted.
TEST(NewEngine, ProviderNamesAreExact) {
  auto tokens = std::make_shared<FixedTokenSource>();
  for (std::string_view ok : {"", "google", "openai", "spitch", "apertium"}) {
    auto e = NewEngine(tokens, ok, "");
    EXPECT_TRUE(e.has_value()) << ok << ": " << e.error().message();
  }
  for (std::string_view bad : {"OpenAI", "Google", "deepl", "Apertium"}) {
    auto e = NewEngine(tokens, bad, "");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), "unknown translation provider \"" + std::string(bad) + "\"");
  }
  // With a null token source, the default Google provider must fail with the ClientOptions error,
  // passed through unchanged.
  auto e = NewEngine(nullptr, "", "");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "Google token broker is not configured");
}

TEST(ParseLanguageTag, CanonicalisesAndRefusesIllFormedTags) {
  // Pairs of input and expected canonical output: "iw" checks the deprecated-code mapping and
  // "EN-us" the case normalisation.
  const std::pair<std::string_view, std::string_view> good[] = {
      {"fr", "fr"}, {"EN-us", "en-US"}, {"iw", "he"}, {"zh-TW", "zh-TW"}, {"yo", "yo"}, {"sr-Latn-RS", "sr-Latn-RS"},
  };
  for (auto [in, want] : good) {
    auto t = ParseLanguageTag(in);
    ASSERT_TRUE(t.has_value()) << in << ": " << t.error().message();
    EXPECT_EQ(*t, want);
  }
  // Empty text, an underscore separator, dangling or doubled hyphens, digits only, an over-long
  // subtag and a leading space must all get the same quoted message.
  for (std::string_view bad : {"", "en_US", "en-", "123", "en--US", "abcdefghi", " en"}) {
    auto t = ParseLanguageTag(bad);
    ASSERT_FALSE(t.has_value()) << bad << " gave " << *t;
    EXPECT_EQ(t.error().message(), "language: tag \"" + std::string(bad) + "\" is not well-formed");
  }
}

TEST(RegionlessLang, LanguageWithoutRegionLowerCased) {
  // "-US" checks that a leading hyphen yields an empty language, and "zh-Hant-TW" that only the
  // first subtag is kept.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-US", "en"}, {"FR", "fr"}, {"", ""}, {"fr-FR", "fr"}, {"FR-fr", "fr"},
      {"zh-Hant-TW", "zh"}, {"-US", ""}, {"yo", "yo"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(regionlessLang(in), want) << in;
}

// Each provider pointed at a local service by its address variable, with its key (when it has
// one) set while the engine is made: the variables are read then.
struct Provider {
  std::string_view name;
  const char* urlVar;
  const char* keyVar;
  const char* key;
};
// Google has no key variable; its token comes from the FixedTokenSource instead.
constexpr Provider kProviders[] = {
    {"google", "GOOGLE_TRANSLATE_URL", nullptr, nullptr},
    {"openai", "OPENAI_API_URL", "OPENAI_API_KEY", "sk-test"},
    {"spitch", "SPITCH_API_URL", "SPITCH_API_KEY", "sp"},
};

std::unique_ptr<Engine> MakeEngine(std::string_view provider, const std::string& url,
                                   std::shared_ptr<FixedTokenSource> tokens) {
  for (const Provider& p : kProviders) {
    if (p.name != provider) continue;
    // u and k live only for this iteration, so the variables are set just while NewEngine reads
    // them.
    EnvVar u(p.urlVar, url);
    std::optional<EnvVar> k;
    if (p.keyVar != nullptr) k.emplace(p.keyVar, p.key);
    // Only Google gets the token source; the other providers get null.
    auto e = NewEngine(provider == "google" ? std::move(tokens) : nullptr, provider, "");
    EXPECT_TRUE(e.has_value()) << provider;
    return e ? std::move(*e) : nullptr;
  }
  ADD_FAILURE() << "no provider " << provider;
  return nullptr;
}

// A success in each provider's own shape, told apart by the path asked for.
FakeResponse Translated(const FakeRequest& r, const std::string& text) {
  // The text is pasted into the JSON without escaping, so callers must pass text with no quote or
  // backslash.
  if (r.path == "/v1/chat/completions") return JsonResponse(200, R"({"choices":[{"message":{"content":")" + text + R"("}}]})");
  if (r.path == "/v1/translate") return JsonResponse(200, R"({"text":")" + text + R"("})");
  // Any other path, Google's included, gets the Google reply shape.
  return JsonResponse(200, R"({"data":{"translations":[{"translatedText":")" + text + R"("}]}})");
}

// One provider's engine against a local service that gives `usual` to every request.
class ProviderTest : public ::testing::Test {
 protected:
  // The handler returns a copy of usual for each request, so every call gets the same answer.
  ProviderTest(std::string_view provider, FakeResponse usual)
      : provider_(provider), srv{[usual](const FakeRequest&) { return usual; }} {}
  std::unique_ptr<Engine> Make() { return MakeEngine(provider_, srv.URL(), tokens); }

  std::string provider_;
  std::shared_ptr<FixedTokenSource> tokens = std::make_shared<FixedTokenSource>();
  FakeHttpServer srv;
};

class GoogleTest : public ProviderTest {
 protected:
  // The two translations, the entity and the trailing space check that only the first translation
  // is taken and that it is returned unchanged.
  GoogleTest()
      : ProviderTest("google", JsonResponse(200, R"({"data":{"translations":[{"translatedText":"Bonjour &amp; salut ","detectedSourceLanguage":"en"},{"translatedText":"x"}]}})")) {}
};

class OpenAITest : public ProviderTest {
 protected:
  // The newlines and spaces around the content, and the second choice, check the trimming and that
  // only the first choice is used.
  OpenAITest()
      : ProviderTest("openai", JsonResponse(200, R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"\n\n  E kaaro <3\n\n"}},{"message":{"content":"other"}}]})")) {}
};

class SpitchTest : public ProviderTest {
 protected:
  // The padded text and the extra member check that Spitch's text is kept as is and that other
  // members are ignored.
  SpitchTest() : ProviderTest("spitch", JsonResponse(200, R"({"text":"  ẹ n lẹ  ","x":1})")) {}
};

TEST_F(GoogleTest, SendsPlainTextRequestAndReturnsFirstTranslationAsIs) {
  auto out = Make()->Translate("Hello & hi", "en", "fr");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "Bonjour &amp; salut ");  // no trimming, no unescaping
  const FakeRequest r = srv.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/language/translate/v2");
  EXPECT_EQ(Header(r, "Authorization"), "Bearer tok");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"format":"text","q":["Hello \u0026 hi"],"source":"en","target":"fr"})");
}

TEST_F(GoogleTest, SourceIsLeftOutWhenEmptyOrUnparsable) {
  auto e = Make();
  for (std::string_view source : {"", "not a tag", "en_US"}) {
    // For each of the three sources, the source must be dropped while the target "iw" is still
    // canonicalised.
    ASSERT_TRUE(e->Translate("hi", source, "iw").has_value());
    auto body = ParseJSON(srv.LastRequest().body);
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(body->contains("source")) << source;
    EXPECT_EQ((*body)["target"], "he");  // canonical form of the deprecated code
  }
}

TEST_F(GoogleTest, BadTargetSendsNothing) {
  auto e = Make();
  for (std::string_view target : {"", "fr_FR"}) {
    auto out = e->Translate("hi", "en", target);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "language: tag \"" + std::string(target) + "\" is not well-formed");
  }
  // No request and no token call show that the target check runs before any network or auth work.
  EXPECT_EQ(srv.RequestCount(), 0u);
  EXPECT_EQ(tokens->calls.load(), 0);
}

TEST_F(OpenAITest, SendsThePromptAndTrimsTheReply) {
  auto out = Make()->Translate("Good morning", "en", "yo");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "E kaaro <3");
  const FakeRequest r = srv.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(Header(r, "Authorization"), "Bearer sk-test");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.body,
            R"({"messages":[{"content":"Translate this from en to yo:\nGood morning","role":"user"}],"model":"gpt-4o-mini","temperature":0.2})");
}

TEST_F(OpenAITest, UnsetKeyGoesOutAsBareBearer) {
  // A raw one-shot server lets the test search the exact request text, header lines included.
  vx::testing::RawCapture raw(
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
      "{\"error\":\"no key\"}\r\n");
  // nullopt unsets the key, so NewEngine reads an empty one and must still succeed.
  EnvVar k("OPENAI_API_KEY", std::nullopt);
  EnvVar u("OPENAI_API_URL", raw.URL());
  auto e = NewEngine(nullptr, "openai", "");
  ASSERT_TRUE(e.has_value());
  auto out = (*e)->Translate("hi", "en", "fr");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "openai translate: status 401: {\"error\":\"no key\"}\r\n");
  // The Authorization header is still sent, with nothing after "Bearer ".
  EXPECT_NE(raw.Request().find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << raw.Request();
}

TEST_F(SpitchTest, PassesCodesThroughAndKeepsSpaces) {
  auto out = Make()->Translate("hello <b>", "en-US", "YO");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "  ẹ n lẹ  ");
  const FakeRequest r = srv.LastRequest();
  EXPECT_EQ(r.target, "/v1/translate");
  EXPECT_EQ(Header(r, "Authorization"), "Bearer sp");
  EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"source":"en-US","target":"YO","text":"hello \u003cb\u003e"})");
}

// What each engine makes of the service's answer: a text (possibly empty) or the error.
TEST(AnswerHandling, EveryProvider) {
  struct Case {
    std::string_view provider;
    FakeResponse resp;
    std::optional<std::string> text;
    std::string error;
  };
  // A case with text expects success with that text, otherwise the exact error. Google treats an
  // empty or missing translations list as an empty success, OpenAI turns an empty choices list
  // into an error, and Spitch reads {} as empty text.
  const Case cases[] = {
      {"google", JsonResponse(200, R"({"data":{"translations":[]}})"), "", ""},
      {"google", JsonResponse(200, R"({"data":{}})"), "", ""},
      {"google", JsonResponse(403, R"({"error":{"code":403,"message":"Cloud Translation API has not been used","status":"PERMISSION_DENIED"}})"),
       std::nullopt, "google translate: status 403: PERMISSION_DENIED: Cloud Translation API has not been used"},
      {"google", TextResponse(502, "bad gateway"), std::nullopt, "google translate: status 502: bad gateway"},
      {"google", TextResponse(200, "nope"), std::nullopt, "google translate: invalid JSON"},
      {"openai", JsonResponse(200, R"({"choices":[]})"), std::nullopt, "openai translate: no choices in response"},
      {"openai", JsonResponse(200, R"({})"), std::nullopt, "openai translate: no choices in response"},
      {"openai", JsonResponse(200, R"({"choices":[{"message":{"content":""}}]})"), "", ""},
      {"openai", JsonResponse(429, R"({"error":{"message":"Rate limit"}})"), std::nullopt,
       R"(openai translate: status 429: {"error":{"message":"Rate limit"}})"},
      {"openai", TextResponse(200, "upstream said hi"), std::nullopt, "invalid JSON"},
      {"spitch", TextResponse(400, "unsupported pair"), std::nullopt, "spitch translate: status 400: unsupported pair"},
      {"spitch", JsonResponse(200, "{}"), "", ""},
      {"spitch", TextResponse(200, ""), std::nullopt, "unexpected end of JSON input"},
  };
  FakeHttpServer srv;
  auto tokens = std::make_shared<FixedTokenSource>();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + ": " + c.resp.body);
    // A fresh engine is made for each case against the one server, whose handler is replaced just
    // before the call.
    auto e = MakeEngine(c.provider, srv.URL(), tokens);
    ASSERT_TRUE(e);
    // The handler captures c by reference; this holds because Translate finishes before the loop
    // moves to the next case.
    srv.SetHandler([&](const FakeRequest&) { return c.resp; });
    auto out = e->Translate("hi", "en", "fr");
    if (c.text) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, *c.text);
    } else {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().message(), c.error);
    }
  }
}

TEST(Warmup, EveryEngineTranslatesHelloFromEnToFr) {
  FakeHttpServer srv([](const FakeRequest& r) { return Translated(r, "bonjour"); });
  auto tokens = std::make_shared<FixedTokenSource>();
  for (const Provider& p : kProviders) {
    const std::string_view provider = p.name;
    auto e = MakeEngine(provider, srv.URL(), tokens);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->Warmup().has_value()) << provider;
    const std::string body = srv.LastRequest().body;
    EXPECT_NE(body.find("hello"), std::string::npos) << body;
    // OpenAI carries the languages in its prompt; the other providers send them in a "target"
    // member.
    EXPECT_NE(body.find(provider == "openai" ? "from en to fr" : "\"target\":\"fr\""), std::string::npos) << body;
  }
  // From here the server fails every request, to check that Warmup returns Translate's error
  // unchanged.
  srv.SetHandler([](const FakeRequest&) { return TextResponse(500, "down"); });
  auto e = MakeEngine("spitch", srv.URL(), tokens);
  ASSERT_TRUE(e);
  auto w = e->Warmup();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "spitch translate: status 500: down");
}

TEST(ConnectionReuse, TenCallsShareOneConnection) {
  FakeHttpServer srv([](const FakeRequest& r) { return Translated(r, "x"); });
  auto tokens = std::make_shared<FixedTokenSource>();
  for (const Provider& p : kProviders) {
    const std::string_view provider = p.name;
    auto e = MakeEngine(provider, srv.URL(), tokens);
    ASSERT_TRUE(e);
    // Counting from before the first call keeps the earlier providers' connections out of this
    // engine's count.
    const int before = srv.Connections();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(e->Translate("a", "en", "fr").has_value()) << provider;
    // Ten calls in sequence over a single connection show that the engine keeps its client and
    // reuses the kept-alive connection.
    EXPECT_EQ(srv.Connections() - before, 1) << provider;
  }
}

TEST(Concurrency, OneEngineServesSeveralThreads) {
  FakeHttpServer srv([](const FakeRequest& r) {
    auto body = ParseJSON(r.body);
    // Echoing the text with "!" added lets each thread check that it got the answer to its own
    // request.
    return JsonResponse(200, EncodeJSON(Json{{"text", body ? (*body)["text"].get<std::string>() + "!" : "?"}}));
  });
  EnvVar u("SPITCH_API_URL", srv.URL());
  auto e = NewEngine(nullptr, "spitch", "");
  ASSERT_TRUE(e.has_value());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    // t is copied so that each thread builds its own texts, such as "2-4".
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        auto out = (*e)->Translate(text, "en", "fr");
        if (out && *out == text + "!") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // All 4 × 5 = 20 calls must come back with their own text.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_LE(srv.Connections(), 4);  // at most one connection per thread, kept alive
}

}  // namespace
}  // namespace vx::translation
