#include "googleauth/token_source.h"

#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "googleauth/manual_clock_test.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::googleauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::JsonResponse;

// Sets environment variables for one test and puts the old values back afterwards.
using EnvGuard = vx::testing::ScopedEnv;

// The signed-in user as the session function sees it.
struct Session {
  std::mutex mu;
  std::string bearer = "alice";
  std::optional<Error> err;
  void Set(std::string b) {
    std::lock_guard l(mu);
    bearer = std::move(b);
  }
  SessionFunc Func() {
    return [this]() -> Result<std::string> {
      std::lock_guard l(mu);
      if (err) return Fail(*err);
      return bearer;
    };
  }
};

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

class TokenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"GOOGLE_AUTH_TOKEN_URL", "GOOGLE_AUTH_BEARER_TOKEN", "AUTH_SERVICE_BEARER_TOKEN"}) {
      env.Set(v, std::nullopt);
    }
    server.SetHandler([this](const FakeRequest& r) {
      std::function<FakeResponse(const FakeRequest&)> h;
      {
        std::lock_guard l(mu);
        h = answer;
      }
      return h(r);
    });
  }

  // The broker answers every request with a fresh token "tok-<n>" valid for expiresIn seconds.
  void AnswerTokens(int expiresIn = 3600) {
    Answer([this, expiresIn](const FakeRequest&) {
      int n = ++issued;
      return JsonResponse(200, fmt::format(R"({{"access_token":"tok-{}","expires_in":{}}})", n, expiresIn));
    });
  }
  void Answer(std::function<FakeResponse(const FakeRequest&)> h) {
    std::lock_guard l(mu);
    answer = std::move(h);
  }

  std::shared_ptr<TokenSource> Make(std::string base = {}) {
    if (base.empty()) base = server.URL();
    return NewTokenSource(base, session.Func(), {.clock = clock});
  }

  int64_t UnixNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->Now().time_since_epoch()).count();
  }

  EnvGuard env;
  Session session;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::mutex mu;
  std::function<FakeResponse(const FakeRequest&)> answer;
  std::atomic<int> issued{0};
  FakeHttpServer server;
};

TEST_F(TokenSourceTest, EndpointFromBaseAddressOrVariable) {
  struct Case {
    std::string base;
    std::optional<std::string> variable;
    std::string want;
  } cases[] = {
      {"https://auth.example.com", std::nullopt, "https://auth.example.com/api/v1/google/access-token"},
      {"https://auth.example.com///", std::nullopt, "https://auth.example.com/api/v1/google/access-token"},
      {"https://auth.example.com/base/", "", "https://auth.example.com/base/api/v1/google/access-token"},
      {"https://auth.example.com", "  https://broker.example/token \n", "https://broker.example/token"},
      {"https://auth.example.com", " \t ", "https://auth.example.com/api/v1/google/access-token"},
  };
  for (const auto& c : cases) {
    env.Set("GOOGLE_AUTH_TOKEN_URL", c.variable);
    auto ts = NewTokenSource(c.base, session.Func());
    EXPECT_EQ(ts->Endpoint(), c.want) << c.base;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(TokenSourceTest, HTTPSRequiredExceptOnLoopbackNames) {
  AnswerTokens();
  const std::string port = std::to_string(server.Port());
  const std::string refused = "Google token broker requires HTTPS (HTTP allowed on localhost)";
  struct Case {
    std::string endpoint;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/token", true},
      {"http://localhost:" + port + "/token", true},
      {"http://localhost/token", true},
      {"http://[::1]:" + port + "/token", true},
      {"https://127.0.0.1:" + port + "/token", true},
      {"HTTP://127.0.0.1:" + port + "/token", true},
      {"http://example.com/token", false},
      {"http://127.0.0.2:" + port + "/token", false},
      {"http://localhost.example.com:" + port + "/token", false},
      {"http://LOCALHOST:" + port + "/token", false},
      {"ftp://localhost/token", false},
      {"ws://127.0.0.1:" + port + "/token", false},
      {"http:///token", false},
      {"https:///token", false},
      {"127.0.0.1:" + port + "/token", false},
      {"/api/v1/google/access-token", false},
      {"http://127.0.0.1:port/token", false},
  };
  for (const auto& c : cases) {
    env.Set("GOOGLE_AUTH_TOKEN_URL", c.endpoint);
    const size_t before = server.RequestCount();
    auto ts = Make();
    auto tok = ts->Token();
    if (c.accepted) {
      // Either the fake broker answered or the address could not be reached; never refused.
      if (!tok) {
        EXPECT_EQ(tok.error().message(), "could not reach Google token broker") << c.endpoint;
      }
    } else {
      ASSERT_FALSE(tok) << c.endpoint;
      EXPECT_EQ(tok.error().message(), refused) << c.endpoint;
      EXPECT_EQ(server.RequestCount(), before) << c.endpoint;
    }
  }
}

TEST_F(TokenSourceTest, CachedUntilTenSecondsBeforeStoredExpiryAndRefreshedAhead) {
  AnswerTokens();
  auto ts = Make();
  const auto t0 = clock->Now();
  auto tok = ts->Token();
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(tok->accessToken, "tok-1");
  EXPECT_EQ(tok->tokenType, "Bearer");
  EXPECT_EQ(tok->expiry, t0 + 3570s);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(*server.LastRequest().Header("Authorization"), "Bearer alice");
  EXPECT_EQ(server.LastRequest().method, "GET");
  EXPECT_EQ(server.LastRequest().path, "/api/v1/google/access-token");
  ASSERT_TRUE(clock->WaitForSleepers(1));

  // Timed refreshes fail from now on: the old token stays in use while it is valid.
  Answer([](const FakeRequest&) { return JsonResponse(500, "{}"); });
  clock->Advance(3549s);
  EXPECT_EQ(ts->Token()->accessToken, "tok-1");
  EXPECT_EQ(server.RequestCount(), 1u);

  clock->Advance(1s);  // 3550 s: the timer refreshes 20 s before the stored expiry
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 2; }));
  ASSERT_TRUE(clock->WaitForSleepers(1));  // retry in 5 s, the old token being still valid
  clock->Advance(5s);                      // 3555 s
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 3; }));
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(4999ms);  // just before 3560 s: still served from the cache
  EXPECT_EQ(ts->Token()->accessToken, "tok-1");
  EXPECT_EQ(server.RequestCount(), 3u);

  clock->Advance(1ms);  // 3560 s: the retry fails and the old token is no longer valid
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 4; }));
  auto failed = ts->Token();  // refreshes on demand and reports the failure
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Google token broker returned HTTP 500");
  EXPECT_EQ(server.RequestCount(), 5u);
  clock->Advance(600s);  // no timer is left
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.RequestCount(), 5u);

  AnswerTokens();
  auto fresh = ts->Token();
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->expiry, clock->Now() + 3570s);
}

TEST_F(TokenSourceTest, TimerRefreshReplacesTheToken) {
  AnswerTokens();
  auto ts = Make();
  ASSERT_EQ(ts->Token()->accessToken, "tok-1");
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(3549s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.RequestCount(), 1u);
  clock->Advance(1s);
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 2; }));
  ASSERT_TRUE(clock->WaitForSleepers(1));  // the next refresh is scheduled
  EXPECT_EQ(ts->Token()->accessToken, "tok-2");
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(TokenSourceTest, NoTimerShorterThanFiveSeconds) {
  AnswerTokens(45);  // stored expiry 15 s ahead, refresh due at -5 s: the timer waits 5 s
  auto ts = Make();
  ASSERT_TRUE(ts->Token());
  ASSERT_TRUE(clock->WaitForSleepers(1));
  clock->Advance(4900ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.RequestCount(), 1u);
  clock->Advance(100ms);
  EXPECT_TRUE(Eventually([&] { return server.RequestCount() == 2; }));
}

TEST_F(TokenSourceTest, BrokerAnswers) {
  const int64_t now = UnixNow();
  const std::string invalid = "invalid Google token broker response";
  const std::string expired = "Google token broker returned missing or expired credentials";
  auto padded = [](size_t total) {
    std::string head = R"({"access_token":"tok","expires_in":3600,"pad":")";
    std::string tail = "\"}";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    FakeResponse response;
    std::string wantError;  // empty: accepted
    std::chrono::seconds wantExpiry{0};
  } cases[] = {
      {"expires_in", JsonResponse(200, R"({"access_token":"tok","expires_in":3600})"), "", 3570s},
      {"expires_at wins", JsonResponse(200, fmt::format(R"({{"access_token":"tok","expires_in":3600,"expires_at":{}}})", now + 1000)), "", 970s},
      {"expires_at only", JsonResponse(200, fmt::format(R"({{"access_token":"tok","expires_at":{}}})", now + 600)), "", 570s},
      {"41 s left", JsonResponse(200, R"({"access_token":"tok","expires_in":41})"), "", 11s},
      {"extra members and trailing data", JsonResponse(200, R"({"access_token":"tok","expires_in":3600,"scope":"x"} trailing)"), "", 3570s},
      {"expires_at 30 s ahead", JsonResponse(200, fmt::format(R"({{"access_token":"tok","expires_at":{}}})", now + 30)), expired},
      {"40 s left", JsonResponse(200, R"({"access_token":"tok","expires_in":40})"), expired},
      {"expires_at in the past wins", JsonResponse(200, fmt::format(R"({{"access_token":"tok","expires_in":3600,"expires_at":{}}})", now - 10)), expired},
      {"empty token", JsonResponse(200, R"({"access_token":"","expires_in":3600})"), expired},
      {"no token", JsonResponse(200, R"({"expires_in":3600})"), expired},
      {"no expiry", JsonResponse(200, R"({"access_token":"tok"})"), expired},
      {"non-positive expiry", JsonResponse(200, R"({"access_token":"tok","expires_in":0,"expires_at":-5})"), expired},
      {"null", JsonResponse(200, "null"), expired},
      {"expiry as text", JsonResponse(200, R"({"access_token":"tok","expires_in":"3600"})"), invalid},
      {"expiry with fraction", JsonResponse(200, R"({"access_token":"tok","expires_in":3600.5})"), invalid},
      {"array", JsonResponse(200, "[1,2]"), invalid},
      {"not JSON", testing::TextResponse(200, "<html>bad gateway</html>"), invalid},
      {"empty body", testing::TextResponse(200, ""), invalid},
      {"exactly 65536 bytes", JsonResponse(200, padded(65536)), "", 3570s},
      {"over 65536 bytes", JsonResponse(200, padded(65537)), invalid},
      {"status 401", JsonResponse(401, R"({"error":"unauthorized"})"), "Google token broker returned HTTP 401"},
      {"status 500", JsonResponse(500, R"({"access_token":"tok","expires_in":3600})"), "Google token broker returned HTTP 500"},
  };
  for (auto& c : cases) {
    Answer([&](const FakeRequest&) { return c.response; });
    auto ts = Make();
    auto tok = ts->Token();
    if (c.wantError.empty()) {
      ASSERT_TRUE(tok) << c.name << ": " << tok.error().message();
      EXPECT_EQ(tok->accessToken, "tok") << c.name;
      EXPECT_EQ(tok->expiry, clock->Now() + c.wantExpiry) << c.name;
    } else {
      ASSERT_FALSE(tok) << c.name;
      EXPECT_EQ(tok.error().message(), c.wantError) << c.name;
    }
    ts->Close();
  }
}

TEST_F(TokenSourceTest, RedirectIsNotFollowed) {
  Answer([this](const FakeRequest& r) {
    if (r.path == "/elsewhere") return JsonResponse(200, R"({"access_token":"tok","expires_in":3600})");
    FakeResponse resp;
    resp.status = 302;
    resp.headers.emplace_back("Location", server.URL() + "/elsewhere");
    return resp;
  });
  auto ts = Make();
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "Google token broker returned HTTP 302");
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(TokenSourceTest, ConcurrentCallsShareOneRequest) {
  Answer([this](const FakeRequest&) {
    ++issued;
    FakeResponse r = JsonResponse(200, R"({"access_token":"shared","expires_in":3600})");
    r.delay = 200ms;
    return r;
  });
  auto ts = Make();
  std::vector<std::future<Result<AccessToken>>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return ts->Token(); }));
  for (auto& f : calls) {
    auto tok = f.get();
    ASSERT_TRUE(tok) << tok.error().message();
    EXPECT_EQ(tok->accessToken, "shared");
  }
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(TokenSourceTest, SignOutAndUserChange) {
  AnswerTokens();
  auto ts = Make();
  ASSERT_EQ(ts->Token()->accessToken, "tok-1");

  session.Set("");
  auto out = ts->Token();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "sign in before using Google services");
  EXPECT_EQ(server.RequestCount(), 1u);

  session.Set("bob");
  auto bob = ts->Token();
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->accessToken, "tok-2");
  EXPECT_EQ(*server.LastRequest().Header("Authorization"), "Bearer bob");

  session.Set("alice");  // back to the first user: her old token was forgotten
  EXPECT_EQ(ts->Token()->accessToken, "tok-3");
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(TokenSourceTest, PendingTimerDoesNotRefreshForAnotherUser) {
  AnswerTokens();
  auto ts = Make();
  ASSERT_TRUE(ts->Token());
  ASSERT_TRUE(clock->WaitForSleepers(1));
  session.Set("bob");  // no Token call yet: the timer still belongs to alice
  clock->Advance(3550s);
  ASSERT_TRUE(clock->WaitForSleepers(0));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(ts->Token()->accessToken, "tok-2");
  EXPECT_EQ(*server.LastRequest().Header("Authorization"), "Bearer bob");
}

TEST_F(TokenSourceTest, BearerFromSessionThenVariables) {
  AnswerTokens();
  struct Case {
    std::string session;
    std::optional<std::string> google, auth;
    std::string want;  // empty: signed out
  } cases[] = {
      {"alice", " g ", " a ", "Bearer alice"},
      {"", "  g-token\n", " a ", "Bearer g-token"},
      {"", "   ", " a-token ", "Bearer a-token"},
      {"", std::nullopt, "a-token", "Bearer a-token"},
      {"", " ", " ", ""},
  };
  for (const auto& c : cases) {
    session.Set(c.session);
    env.Set("GOOGLE_AUTH_BEARER_TOKEN", c.google);
    env.Set("AUTH_SERVICE_BEARER_TOKEN", c.auth);
    auto ts = Make();
    auto tok = ts->Token();
    if (c.want.empty()) {
      ASSERT_FALSE(tok);
      EXPECT_EQ(tok.error().message(), "sign in before using Google services");
    } else {
      ASSERT_TRUE(tok) << tok.error().message();
      EXPECT_EQ(*server.LastRequest().Header("Authorization"), c.want);
    }
  }
}

TEST_F(TokenSourceTest, SessionFailureIsWrapped) {
  AnswerTokens();
  {
    std::lock_guard l(session.mu);
    session.err = Error("token file unreadable");
  }
  auto ts = Make();
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "read auth session: token file unreadable");
  ASSERT_NE(tok.error().cause(), nullptr);
  EXPECT_EQ(tok.error().cause()->message(), "token file unreadable");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(TokenSourceTest, UserChangeDuringRefreshDiscardsTheResult) {
  Answer([this](const FakeRequest& r) {
    if (*r.Header("Authorization") == "Bearer alice") session.Set("bob");
    return JsonResponse(200, fmt::format(R"({{"access_token":"for-{}","expires_in":3600}})",
                                         r.Header("Authorization")->substr(7)));
  });
  auto ts = Make();
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "auth session changed during Google token renewal");
  auto bob = ts->Token();
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->accessToken, "for-bob");
}

TEST_F(TokenSourceTest, CloseCancelsAnInFlightFetch) {
  Answer([](const FakeRequest&) {
    FakeResponse r = JsonResponse(200, R"({"access_token":"late","expires_in":3600})");
    r.delay = 20s;
    return r;
  });
  auto ts = Make();
  auto call = std::async(std::launch::async, [&] { return ts->Token(); });
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == 1; }));
  const auto started = std::chrono::steady_clock::now();
  ts->Close();
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  auto tok = call.get();
  ASSERT_FALSE(tok);
  // The fetch was cut off and the closed source keeps nothing.
  EXPECT_EQ(tok.error().message(), "auth session changed during Google token renewal");
  EXPECT_EQ(ts->Token().error().message(), "Google token broker is closed");
}

TEST_F(TokenSourceTest, NoRequestAfterClose) {
  AnswerTokens();
  auto ts = Make();
  ASSERT_TRUE(ts->Token());
  ASSERT_TRUE(clock->WaitForSleepers(1));
  ts->Close();
  EXPECT_EQ(clock->Sleepers(), 0);  // the timer thread has ended
  clock->Advance(7200s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(server.RequestCount(), 1u);
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "Google token broker is closed");
  ts->Close();  // again: nothing happens
}

TEST_F(TokenSourceTest, UnreachableBroker) {
  FakeHttpServer gone;
  const std::string url = gone.URL();
  gone.Stop();
  auto ts = Make(url);
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "could not reach Google token broker");
  EXPECT_EQ(tok.error().cause(), nullptr);
}

TEST_F(TokenSourceTest, BrokerTimeOut) {
  Answer([](const FakeRequest&) {
    FakeResponse r = JsonResponse(200, R"({"access_token":"late","expires_in":3600})");
    r.delay = 5s;
    return r;
  });
  auto ts = NewTokenSource(server.URL(), session.Func(), {.clock = clock, .httpTimeout = 200ms});
  auto tok = ts->Token();
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().message(), "could not reach Google token broker");
}

}  // namespace
}  // namespace vx::googleauth
