#include "googleauth/service_account.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "common/json.h"
#include "common/text.h"
#include "googleauth/manual_clock_test.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/rsa_key.h"

namespace vx::googleauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::JsonResponse;

using KeyPair = testing::RSAKeyPair;

std::string Base64URLDecode(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  s.append((4 - s.size() % 4) % 4, '=');
  return Base64Decode(s).value_or(std::string());
}

std::string FormValue(const std::string& body, const std::string& name) {
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (pair.starts_with(name + "=")) {
      std::string v = pair.substr(name.size() + 1), out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
          out.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(v[i] == '+' ? ' ' : v[i]);
        }
      }
      return out;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

// A token endpoint that accepts only assertions signed by `trusted` with the expected claims.
class TokenEndpoint {
 public:
  TokenEndpoint(const KeyPair& trusted, std::shared_ptr<ManualClock> clock) : trusted_(trusted), clock_(std::move(clock)) {
    server.SetHandler([this](const FakeRequest& r) { return Handle(r); });
  }
  std::string URI() const { return server.URL() + "/token"; }

  FakeResponse Handle(const FakeRequest& r) {
    auto refuse = [this](std::string why) {
      std::lock_guard l(mu);
      refusals.push_back(why);
      return JsonResponse(400, R"({"error":"invalid_grant","error_description":")" + why + "\"}");
    };
    if (r.method != "POST" || r.path != "/token") return refuse("wrong method or path");
    const std::string* ct = r.Header("Content-Type");
    if (ct == nullptr || *ct != "application/x-www-form-urlencoded") return refuse("wrong content type");
    if (FormValue(r.body, "grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") return refuse("grant_type");
    std::string jwt = FormValue(r.body, "assertion");
    size_t d1 = jwt.find('.'), d2 = jwt.find('.', d1 + 1);
    if (d1 == std::string::npos || d2 == std::string::npos) return refuse("not a JWT");
    std::string signingInput = jwt.substr(0, d2);
    std::string sig = Base64URLDecode(jwt.substr(d2 + 1));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool verified = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, trusted_.key.get()) == 1 &&
                    EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size()) == 1;
    EVP_MD_CTX_free(md);
    if (!verified) return refuse("bad signature");
    auto header = ParseJSON(Base64URLDecode(jwt.substr(0, d1)));
    auto claims = ParseJSON(Base64URLDecode(jwt.substr(d1 + 1, d2 - d1 - 1)));
    if (!header || !claims) return refuse("undecodable JWT");
    if ((*header)["alg"] != "RS256" || (*header)["typ"] != "JWT" || (*header)["kid"] != "key-1") return refuse("header");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
    if ((*claims)["iss"] != "engine@project.iam.gserviceaccount.com") return refuse("iss");
    if ((*claims)["scope"] != "https://www.googleapis.com/auth/cloud-platform") return refuse("scope");
    if ((*claims)["aud"] != URI()) return refuse("aud");
    if ((*claims)["iat"] != now) return refuse("iat");
    if ((*claims)["exp"] != now + 3600) return refuse("exp");
    int n = ++issued;
    FakeResponse resp = JsonResponse(200, fmt::format(R"({{"access_token":"sa-{}","expires_in":3599,"token_type":"Bearer"}})", n));
    resp.delay = delay;
    return resp;
  }

  std::mutex mu;
  std::vector<std::string> refusals;
  std::atomic<int> issued{0};
  std::chrono::milliseconds delay{0};
  FakeHttpServer server;

 private:
  const KeyPair& trusted_;
  std::shared_ptr<ManualClock> clock_;
};

class ServiceAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vx-sa-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string WriteFile(const std::string& name, const std::string& content) {
    auto p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string KeyFile(const KeyPair& signer, const std::string& tokenURI) {
    Json j;
    j["type"] = "service_account";
    j["project_id"] = "project";
    j["private_key_id"] = "key-1";
    j["private_key"] = signer.PrivatePEM();
    j["client_email"] = "engine@project.iam.gserviceaccount.com";
    j["token_uri"] = tokenURI;
    return WriteFile("key.json", j.dump(2));
  }

  std::filesystem::path dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  const KeyPair& key = SharedKey();

  static const KeyPair& SharedKey() { return KeyPair::Shared(); }
};

TEST_F(ServiceAccountTest, SignedAssertionExchangedAndCached) {
  TokenEndpoint endpoint(key, clock);
  auto src = ServiceAccountTokenSource::New(KeyFile(key, endpoint.URI()), {.clock = clock});
  ASSERT_TRUE(src) << src.error().message();
  auto tok = (*src)->Token();
  ASSERT_TRUE(tok) << tok.error().message();
  EXPECT_EQ(tok->accessToken, "sa-1");
  EXPECT_EQ(tok->tokenType, "Bearer");
  EXPECT_EQ(tok->expiry, clock->Now() + 3599s);
  EXPECT_TRUE(endpoint.refusals.empty());

  clock->Advance(3538s);  // more than a minute left: cached
  EXPECT_EQ((*src)->Token()->accessToken, "sa-1");
  EXPECT_EQ(endpoint.server.RequestCount(), 1u);

  clock->Advance(2s);  // less than a minute left: a new assertion with the new time
  auto renewed = (*src)->Token();
  ASSERT_TRUE(renewed) << renewed.error().message();
  EXPECT_EQ(renewed->accessToken, "sa-2");
  EXPECT_EQ(endpoint.server.RequestCount(), 2u);
  EXPECT_TRUE(endpoint.refusals.empty());
}

TEST_F(ServiceAccountTest, ConcurrentCallersShareOneExchange) {
  TokenEndpoint endpoint(key, clock);
  endpoint.delay = 200ms;
  auto src = ServiceAccountTokenSource::New(KeyFile(key, endpoint.URI()), {.clock = clock});
  ASSERT_TRUE(src);
  std::vector<std::future<Result<AccessToken>>> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return (*src)->Token(); }));
  for (auto& f : calls) EXPECT_EQ(f.get()->accessToken, "sa-1");
  EXPECT_EQ(endpoint.server.RequestCount(), 1u);
}

TEST_F(ServiceAccountTest, RefusedAssertionIsReported) {
  TokenEndpoint endpoint(key, clock);
  KeyPair other;  // signs with a key the endpoint does not trust
  auto src = ServiceAccountTokenSource::New(KeyFile(other, endpoint.URI()), {.clock = clock});
  ASSERT_TRUE(src);
  auto tok = (*src)->Token();
  ASSERT_FALSE(tok);
  EXPECT_TRUE(tok.error().message().starts_with("Google service account token: status 400: ")) << tok.error().message();
  EXPECT_NE(tok.error().message().find("bad signature"), std::string::npos);
  EXPECT_TRUE(tok.error().Is(ErrorKind::kHTTPStatus, 400));
}

TEST_F(ServiceAccountTest, BrokenKeyFilesFailAtCreation) {
  TokenEndpoint endpoint(key, clock);
  Json good;
  good["type"] = "service_account";
  good["client_email"] = "engine@project.iam.gserviceaccount.com";
  good["private_key"] = key.PrivatePEM();
  good["token_uri"] = endpoint.URI();
  auto with = [&](const char* member, Json value) {
    Json j = good;
    if (value.is_null()) j.erase(member);
    else j[member] = value;
    return j.dump();
  };
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    std::string wantCause;
  } cases[] = {
      {"missing file", std::nullopt, "No such file or directory"},
      {"not JSON", "client_email=x", ""},
      {"not an object", "[1,2]", "not a JSON key object"},
      {"wrong member type", with("client_email", 5), "not a JSON key object"},
      {"user credentials", with("type", "authorized_user"), "type \"authorized_user\" is not a service-account key"},
      {"no client_email", with("client_email", nullptr), "no client_email"},
      {"no private_key", with("private_key", nullptr), "no private_key"},
      {"garbage private_key", with("private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
       "private_key is not an unencrypted RSA private key in PEM form"},
      {"plain http token_uri", with("token_uri", "http://oauth2.example.com/token"),
       "token_uri \"http://oauth2.example.com/token\" must use HTTPS (HTTP allowed on localhost)"},
  };
  for (const auto& c : cases) {
    std::string path = (dir / "absent.json").string();
    if (c.content) path = WriteFile("key.json", *c.content);
    auto opts = ClientOptions(nullptr, path);
    ASSERT_FALSE(opts) << c.name;
    const std::string prefix = "load Google credentials file \"" + path + "\": ";
    EXPECT_TRUE(opts.error().message().starts_with(prefix)) << c.name << ": " << opts.error().message();
    if (!c.wantCause.empty()) {
      EXPECT_EQ(opts.error().message(), prefix + c.wantCause) << c.name;
    }
    // The same text held in memory fails the same way, and its error never quotes the text.
    if (!c.content) continue;
    auto parsed = ParseServiceAccountKey(*c.content);
    Result<std::shared_ptr<ServiceAccountTokenSource>> src =
        parsed ? ServiceAccountTokenSource::FromKey(*parsed) : Fail(parsed.error());
    ASSERT_FALSE(src) << c.name;
    EXPECT_EQ(src.error().message(), c.wantCause.empty() ? "not JSON" : c.wantCause) << c.name;
  }
  auto inMemory = ParseServiceAccountKey(good.dump());
  ASSERT_TRUE(inMemory) << inMemory.error().message();
  EXPECT_EQ(inMemory->clientEmail, "engine@project.iam.gserviceaccount.com");
  EXPECT_TRUE(ServiceAccountTokenSource::FromKey(*inMemory));
  // Without a token_uri the key uses Google's token endpoint.
  auto noURI = ReadServiceAccountKey(WriteFile("key.json", with("token_uri", nullptr)));
  ASSERT_TRUE(noURI);
  EXPECT_EQ(noURI->tokenURI, "https://oauth2.googleapis.com/token");
}

class CountingSource final : public OAuthTokenSource {
 public:
  Result<AccessToken> Token() override {
    ++calls;
    return AccessToken{"session", "Bearer", {}};
  }
  std::atomic<int> calls{0};
};

TEST_F(ServiceAccountTest, ClientOptionsChoosesTheSource) {
  auto session = std::make_shared<CountingSource>();

  auto none = ClientOptions(nullptr, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Google token broker is not configured");

  auto fromSession = ClientOptions(session, "");
  ASSERT_TRUE(fromSession);
  EXPECT_EQ(fromSession->tokens, session);

  TokenEndpoint endpoint(key, clock);
  auto fromFile = ClientOptions(session, KeyFile(key, endpoint.URI()));
  ASSERT_TRUE(fromFile) << fromFile.error().message();
  EXPECT_NE(fromFile->tokens, session);
  EXPECT_NE(dynamic_cast<ServiceAccountTokenSource*>(fromFile->tokens.get()), nullptr);
  EXPECT_EQ(session->calls, 0);
}

}  // namespace
}  // namespace vx::googleauth
