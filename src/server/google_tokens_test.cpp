// The server's Google token source: built in New from AuthServiceURL with the saved sign-in
// token as its bearer, and closed by Close.
#include <gtest/gtest.h>

#include "server/auth_token.h"
#include "server/server.h"
#include "server/test_harness.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {

// Reaches the server's private token source through the test internals.
const std::shared_ptr<googleauth::TokenSource>& tokens(const Server& s) {
  return testing::ServerInternals::googleTokens(s);
}

TEST(GoogleTokens, FromTheBrokerWithTheSavedSignInTokenUntilClose) {
  vx::testing::TempDir tmp;
  vx::testing::ScopedEnv env;
  // Clears the token environment variables so that only AuthServiceURL decides the endpoint.
  env.Set("APPDATA", (tmp.path() / "roaming").string())
      .Set("LOCALAPPDATA", (tmp.path() / "local").string())
      .Set("HOME", (tmp.path() / "home").string())
      .Set("GOOGLE_AUTH_TOKEN_URL", std::nullopt)
      .Set("GOOGLE_AUTH_BEARER_TOKEN", std::nullopt)
      .Set("AUTH_SERVICE_BEARER_TOKEN", std::nullopt);
  vx::testing::FakeHttpServer broker([](const vx::testing::FakeRequest&) {
    return vx::testing::JsonResponse(200, R"({"access_token":"ya29.token","expires_in":3600})");
  });

  config::Config cfg;
  cfg.AuthServiceURL = broker.URL() + "/";
  auto srv = Server::New(cfg);
  ASSERT_NE(tokens(*srv), nullptr);
  // The trailing "/" in AuthServiceURL does not double the slash in the endpoint.
  EXPECT_EQ(tokens(*srv)->Endpoint(), broker.URL() + "/api/v1/google/access-token");
  EXPECT_EQ(broker.RequestCount(), 0u);  // New sends nothing

  auto signedOut = tokens(*srv)->Token();
  ASSERT_FALSE(signedOut);
  EXPECT_EQ(signedOut.error().message(), "sign in before using Google services");

  // The source was built before this save and still sends the new token as its bearer, so the
  // saved token is read when Token is called, not in New.
  ASSERT_TRUE(saveToken("user-session-token"));
  auto tok = tokens(*srv)->Token();
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(tok->accessToken, "ya29.token");
  EXPECT_EQ(*broker.LastRequest().Header("Authorization"), "Bearer user-session-token");

  // After Close, Token fails with the closed error instead of contacting the broker.
  srv->Close();
  auto closed = tokens(*srv)->Token();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "Google token broker is closed");
}

}  // namespace
}  // namespace vx::server
