// The engine list and the cloud settings, in a private profile: how the keys are stored, what
// the routes show, refuse and change, and what survives a damaged file.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/data_protection.h"
#include "server/cloud_settings.h"
#include "server/test_harness.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/rsa_key.h"
#include "tests/support/scoped_env.h"

namespace vx::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vx::testing::FileMode;
using vx::testing::ReadFile;
using vx::testing::ScopedEnv;
using vx::testing::TempProfile;
using TestServer = vx::server::testing::TestServer;

constexpr const char* kEmail = "engines@project.iam.gserviceaccount.com";
constexpr const char* kOpenAIKey = "sk-saved-openai-0123456789abcd";

// Every variable that could make a provider ready, unset for the test.
void ClearServiceVariables(ScopedEnv& env) {
  for (const char* v : {"SPITCH_API_KEY", "OPENAI_API_KEY", "ELEVENLABS_API_KEY", "AZURE_SPEECH_KEY",
                        "AZURE_SPEECH_REGION", "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_AUTH_BEARER_TOKEN",
                        "AUTH_SERVICE_BEARER_TOKEN", "YARNGPT_API_KEY"}) {
    env.Set(v, std::nullopt);
  }
}

Json Body(const Result<net::HttpResponse>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if (!r) return Json();
  return Json::parse(r->body, nullptr, false);
}

class CloudRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearServiceVariables(env_);
    Start();
  }
  void Start(config::Config cfg = {}) {
    srv_.reset();
    srv_ = std::make_unique<TestServer>(std::move(cfg));
  }
  Result<net::HttpResponse> Put(const std::string& body, net::Headers h = {}) {
    h.emplace_back("Content-Type", "application/json");
    return srv_->Do("PUT", "/api/settings/cloud", body, std::move(h));
  }
  Json Settings() { return Body(srv_->Get("/api/settings/cloud")); }
  Json Engines() { return Body(srv_->Get("/api/engines")); }
  // The provider of that stage, or null JSON.
  Json Provider(const std::string& stage, const std::string& name) {
    const Json all = Engines();
    for (const auto& p : all.value(stage, Json::array())) {
      if (p.value("name", "") == name) return p;
    }
    return Json();
  }
  fs::path File() const { return profile_.AppDir() / kCloudSettingsFileName; }
  std::string KeyFile(const std::string& text) {
    const fs::path p = profile_.Root() / "key.json";
    std::ofstream(p) << text;
    return p.string();
  }

  TempProfile profile_;
  ScopedEnv env_;
  std::unique_ptr<TestServer> srv_;
};

TEST_F(CloudRoutes, SavedSealedOwnerOnlyAndShownByLastFourOnly) {
  vx::testing::LogCapture log;
  auto r = Put(Json{{"openai_api_key", kOpenAIKey},
                    {"spitch_api_key", "short123"},
                    {"azure_speech_region", " westeurope\n"},
                    {"google_service_account", vx::testing::ServiceAccountKeyText(kEmail, "https://oauth2.example/t")}}
                   .dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  const Json want = Json::parse(R"({
    "openai_api_key": {"set": true, "last4": "abcd", "source": "settings"},
    "spitch_api_key": {"set": true, "source": "settings"},
    "elevenlabs_api_key": {"set": false},
    "azure_speech_key": {"set": false},
    "azure_speech_region": {"set": true, "value": "westeurope", "source": "settings"},
    "google_service_account": {"set": true, "client_email": "engines@project.iam.gserviceaccount.com", "source": "settings"}
  })");
  EXPECT_EQ(Body(r), want);
  EXPECT_EQ(Settings(), want);

  // On disk: sealed, owner-only, no temporary file left beside it.
  const std::string raw = ReadFile(File());
  EXPECT_TRUE(platform::IsProtectedData(raw));
  for (const char* secret : {kOpenAIKey, "short123", "westeurope", kEmail, "PRIVATE KEY"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(FileMode(File()), 0600u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(profile_.AppDir())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{std::string(kCloudSettingsFileName)});

  // A restarted program has them; "" removes one, keys left out stay as they are.
  Start();
  EXPECT_EQ(Settings(), want);
  r = Put(R"({"openai_api_key": "", "google_service_account": ""})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json after = want;
  after["openai_api_key"] = Json{{"set", false}};
  after["google_service_account"] = Json{{"set", false}};
  EXPECT_EQ(Body(r), after);
  auto reopened = CloudSettings::Open(File(), "");
  EXPECT_EQ(reopened->Lookup("OPENAI_API_KEY"), "");
  EXPECT_EQ(reopened->Lookup("SPITCH_API_KEY"), "short123");
  EXPECT_EQ(reopened->Lookup("AZURE_SPEECH_REGION"), "westeurope");
  EXPECT_EQ(reopened->GoogleServiceAccount(), nullptr);

  for (const auto& line : log.Lines()) {
    for (const char* secret : {kOpenAIKey, "short123", "PRIVATE KEY"}) EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
  }
}

TEST_F(CloudRoutes, TheEnvironmentWinsWhenSet) {
  ASSERT_EQ(Put(Json{{"openai_api_key", kOpenAIKey}, {"azure_speech_region", "westeurope"}}.dump())->status, 200);
  auto store = CloudSettings::Open(File(), "");
  const struct {
    const char* envValue;  // OPENAI_API_KEY; nullptr: unset
    const char* lookup;
    Json view;
  } cases[] = {
      {nullptr, kOpenAIKey, {{"set", true}, {"last4", "abcd"}, {"source", "settings"}}},
      {"", kOpenAIKey, {{"set", true}, {"last4", "abcd"}, {"source", "settings"}}},  // empty counts as unset
      {"sk-from-environment-9999", "sk-from-environment-9999", {{"set", true}, {"last4", "9999"}, {"source", "environment"}}},
      {"tiny", "tiny", {{"set", true}, {"source", "environment"}}},
  };
  for (const auto& c : cases) {
    ScopedEnv e;
    e.Set("OPENAI_API_KEY", c.envValue ? std::optional<std::string>(c.envValue) : std::nullopt);
    EXPECT_EQ(store->Lookup("OPENAI_API_KEY"), c.lookup) << (c.envValue ? c.envValue : "unset");
    EXPECT_EQ(Settings()["openai_api_key"], c.view) << (c.envValue ? c.envValue : "unset");
  }
  // Variables of no setting come from the environment alone.
  ScopedEnv e;
  e.Set("YARNGPT_API_KEY", "yarn");
  EXPECT_EQ(store->Lookup("YARNGPT_API_KEY"), "yarn");
  EXPECT_EQ(store->Lookup("SPITCH_API_KEY"), "");

  // A configured credentials file wins over a saved account, and its account is shown.
  ASSERT_EQ(Put(Json{{"google_service_account", vx::testing::ServiceAccountKeyText("saved@x.iam.gserviceaccount.com",
                                                                                    "https://oauth2.example/t")}}
                    .dump())
                ->status,
            200);
  config::Config cfg;
  cfg.GoogleCredsPath = KeyFile(vx::testing::ServiceAccountKeyText(kEmail, "https://oauth2.example/t"));
  Start(cfg);
  EXPECT_EQ(Settings()["google_service_account"],
            (Json{{"set", true}, {"client_email", kEmail}, {"source", "environment"}}));
  EXPECT_EQ(CloudSettings::Open(File(), cfg.GoogleCredsPath)->GoogleServiceAccount(), nullptr);
  EXPECT_NE(CloudSettings::Open(File(), "")->GoogleServiceAccount(), nullptr);
}

TEST_F(CloudRoutes, RefusedChangesSaveNothing) {
  const std::string good = vx::testing::ServiceAccountKeyText(kEmail, "https://oauth2.example/t");
  auto account = [&](const char* member, Json value) {
    Json j = Json::parse(good);
    if (value.is_null()) {
      j.erase(member);
    } else {
      j[member] = value;
    }
    return Json{{"openai_api_key", kOpenAIKey}, {"google_service_account", j.dump()}}.dump();
  };
  const std::string sa = "google_service_account is not a service-account JSON key: ";
  const struct {
    std::string name;
    std::string body;
    std::string reply;  // the whole body without its newline
  } cases[] = {
      {"unknown key beside a good one", Json{{"openai_api_key", kOpenAIKey}, {"x", "1"}}.dump(),
       R"({"message":"unknown setting \"x\"","status":"error"})"},
      {"not JSON", Json{{"google_service_account", "{\"private_key\": \"-----BEGIN"}}.dump(),
       Json{{"message", sa + "not JSON"}, {"status", "error"}}.dump()},
      {"no type", account("type", nullptr), Json{{"message", sa + "type is not \"service_account\""}, {"status", "error"}}.dump()},
      {"user credentials", account("type", "authorized_user"),
       Json{{"message", sa + "type is not \"service_account\""}, {"status", "error"}}.dump()},
      {"no client_email", account("client_email", nullptr), Json{{"message", sa + "no client_email"}, {"status", "error"}}.dump()},
      {"no private_key", account("private_key", nullptr), Json{{"message", sa + "no private_key"}, {"status", "error"}}.dump()},
      {"broken private_key", account("private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
       Json{{"message", sa + "private_key is not an unencrypted RSA private key in PEM form"}, {"status", "error"}}.dump()},
      {"a number", R"({"openai_api_key": 5})", "invalid body"},
      {"not an object", R"(["openai_api_key"])", "invalid body"},
      {"empty", "", "invalid body"},
  };
  const Json before = Settings();
  for (const auto& c : cases) {
    auto r = Put(c.body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    std::string body = r->body;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    EXPECT_EQ(body, c.reply) << c.name;
    EXPECT_FALSE(fs::exists(File())) << c.name;
    EXPECT_EQ(Settings(), before) << c.name;
  }
}

TEST_F(CloudRoutes, AFailedSaveKeepsTheFileAndTheValues) {
  ASSERT_EQ(Put(Json{{"openai_api_key", kOpenAIKey}}.dump())->status, 200);
  const std::string saved = ReadFile(File());
  // The data-protection key turns unreadable (a folder in its place): nothing can be sealed. (A
  // damaged key would be kept aside and replaced.)
  auto keyPath = platform::DataProtectionKeyPath();
  ASSERT_TRUE(keyPath);
  fs::remove(*keyPath);
  fs::create_directory(*keyPath);
  auto r = Put(Json{{"openai_api_key", "sk-another-key-00000000"}}.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  const Json body = Body(r);
  EXPECT_EQ(body["status"], "error");
  EXPECT_THAT(body["message"].get<std::string>(), ::testing::StartsWith("save cloud settings: protect data: "));
  EXPECT_EQ(ReadFile(File()), saved);
  EXPECT_EQ(Settings()["openai_api_key"]["last4"], "abcd");
}

TEST_F(CloudRoutes, ADamagedFileIsReportedKeptAsideAndReplaced) {
  const auto sealed = [](std::string_view text) { return platform::protectData(text).value(); };
  ASSERT_TRUE(platform::protectData("x"));  // makes the key
  std::string truncated = sealed(R"({"openai_api_key":"sk-1234567890"})");
  truncated.resize(truncated.size() - 3);
  const struct {
    const char* name;
    std::string content;
    const char* why;
  } cases[] = {
      {"plain text", R"({"openai_api_key":"sk-1234567890"})", "not in the protected form"},
      {"sealed, not JSON", sealed("openai_api_key=sk-1234567890"), "content is not a JSON object"},
      {"sealed JSON, not an object", sealed("[1]"), "content is not a JSON object"},
      {"sealed, a value not a string", sealed(R"({"openai_api_key":7})"), "value of \"openai_api_key\" is not a string"},
      {"truncated", truncated, "unprotect data"},
  };
  fs::create_directories(profile_.AppDir());
  for (const auto& c : cases) {
    { std::ofstream(File(), std::ios::binary | std::ios::trunc) << c.content; }
    fs::remove(File().string() + ".damaged");
    vx::testing::LogCapture log;
    Start();
    const auto lines = log.Matching("cloud settings: ");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_THAT(lines[0].text, HasSubstr(File().string())) << c.name;
    EXPECT_THAT(lines[0].text, HasSubstr(c.why)) << c.name;
    EXPECT_THAT(lines[0].text, ::testing::Not(HasSubstr("sk-1234567890"))) << c.name;
    EXPECT_EQ(Settings()["openai_api_key"], (Json{{"set", false}})) << c.name;
    EXPECT_EQ(ReadFile(File()), c.content) << c.name << ": left alone until the next save";

    auto r = Put(Json{{"spitch_api_key", "spitch-key-123456"}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.name << ": " << r->body;
    EXPECT_EQ(ReadFile(File().string() + ".damaged"), c.content) << c.name;
    EXPECT_EQ(CloudSettings::Open(File(), "")->Lookup("SPITCH_API_KEY"), "spitch-key-123456") << c.name;
  }
}

TEST_F(CloudRoutes, EngineReadinessFollowsCredentialsAtOnce) {
  const std::vector<std::string> cloud[] = {{"google", "spitch"},
                                            {"google", "openai", "spitch"},
                                            {"google", "azure", "elevenlabs", "spitch", "yarngpt"}};
  const char* stages[] = {"stt", "translation", "tts"};
  Json list = Engines();
  ASSERT_TRUE(list.is_object());
  EXPECT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Json& got = list[stages[i]];
    ASSERT_GE(got.size(), cloud[i].size()) << stages[i];
    for (size_t k = 0; k < cloud[i].size(); ++k) {
      EXPECT_EQ(got[k].value("name", ""), cloud[i][k]) << stages[i];
      EXPECT_EQ(got[k].value("local", true), false) << stages[i] << " " << cloud[i][k];
      EXPECT_EQ(got[k].value("ready", true), false) << stages[i] << " " << cloud[i][k];
      EXPECT_NE(got[k].value("reason", ""), "") << stages[i] << " " << cloud[i][k];
    }
    EXPECT_EQ(got[0].value("reason", ""), "no Google credentials");
    for (const auto& p : got) EXPECT_EQ(p.contains("reason"), !p.value("ready", false)) << p.dump();
  }
  EXPECT_EQ(Provider("stt", "spitch")["languages"], (Json{"en", "ha", "ig", "yo", "am", "pcm"}));

  const auto googleReady = [&] {
    const bool stt = Provider("stt", "google").value("ready", false);
    const bool tr = Provider("translation", "google").value("ready", false);
    const bool tts = Provider("tts", "google").value("ready", false);
    EXPECT_EQ(stt, tr);
    EXPECT_EQ(stt, tts);
    return stt;
  };

  // Saved keys count at once.
  ASSERT_EQ(Put(Json{{"openai_api_key", kOpenAIKey}, {"azure_speech_key", "azure-key-12345"}}.dump())->status, 200);
  EXPECT_EQ(Provider("translation", "openai")["ready"], true);
  EXPECT_EQ(Provider("tts", "azure")["ready"], false);  // a region is needed too
  ASSERT_EQ(Put(R"({"azure_speech_region": "westeurope"})")->status, 200);
  EXPECT_EQ(Provider("tts", "azure")["ready"], true);
  EXPECT_FALSE(Provider("tts", "azure").contains("reason"));

  // Google: a saved service account, a credentials file, or being signed in.
  EXPECT_FALSE(googleReady());
  ASSERT_EQ(Put(Json{{"google_service_account", vx::testing::ServiceAccountKeyText(kEmail, "https://o.example/t")}}.dump())->status,
            200);
  EXPECT_TRUE(googleReady());
  ASSERT_EQ(Put(R"({"google_service_account": ""})")->status, 200);
  EXPECT_FALSE(googleReady());

  ASSERT_EQ(srv_->Do("POST", "/api/save-auth-token", R"({"token":"signed-in"})")->status, 200);
  EXPECT_TRUE(googleReady());
  ASSERT_EQ(srv_->Do("POST", "/api/save-auth-token", R"({"token":""})")->status, 200);
  EXPECT_FALSE(googleReady());

  config::Config cfg;
  cfg.GoogleCredsPath = KeyFile(vx::testing::ServiceAccountKeyText(kEmail, "https://o.example/t"));
  Start(cfg);
  EXPECT_TRUE(googleReady());
}

// Saves of different keys at the same time, with readers in between: none is lost.
TEST_F(CloudRoutes, ConcurrentChangesAreAllKept) {
  const char* keys[] = {"spitch_api_key", "openai_api_key", "elevenlabs_api_key", "azure_speech_key"};
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const char* key : keys) {
    threads.emplace_back([&, key] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = Put(Json{{key, fmt::format("{}-value-{:04}", key, i)}}.dump());
        if (!r || r->status != 200) ++failures;
        auto e = srv_->Get("/api/engines");
        if (!e || e->status != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto store = CloudSettings::Open(File(), "");
  for (const char* key : keys) {
    const CloudSetting* s = findCloudSetting(key);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(store->Lookup(s->envVar), fmt::format("{}-value-{:04}", key, kRounds - 1)) << key;
  }
}

TEST_F(CloudRoutes, OnlyThisProgramsOwnPagesReachTheSettings) {
  const std::string own = srv_->URL();
  const std::string put = Json{{"openai_api_key", kOpenAIKey}}.dump();
  const struct {
    const char* name;
    std::string method;
    net::Headers headers;
    bool inProcess;
    int status;
    std::string reply;
  } cases[] = {
      {"GET, foreign Host", "GET", {{"Host", "evil.example:8004"}}, true, 403, "untrusted host\n"},
      {"PUT, foreign Host", "PUT", {{"Host", "evil.example:8004"}}, true, 403, "untrusted host\n"},
      {"GET, no Host", "GET", {}, true, 403, "untrusted host\n"},
      {"GET, foreign page", "GET", {{"Origin", "http://evil.example"}}, false, 403, "untrusted origin\n"},
      {"PUT, foreign page", "PUT", {{"Origin", "http://evil.example"}}, false, 403, "untrusted origin\n"},
      {"PUT, other port", "PUT", {{"Origin", "http://127.0.0.1:1"}}, false, 403, "untrusted origin\n"},
  };
  for (const auto& c : cases) {
    net::Headers h = c.headers;
    const std::string body = c.method == "PUT" ? put : "";
    int status = 0;
    std::string reply;
    if (c.inProcess) {
      net::Response resp = srv_->Call(c.method, "/api/settings/cloud", body, h);
      status = resp.status;
      reply = resp.body;
    } else {
      auto r = srv_->Do(c.method, "/api/settings/cloud", body, h);
      ASSERT_TRUE(r) << c.name;
      status = r->status;
      reply = r->body;
    }
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
  }
  EXPECT_FALSE(fs::exists(File()));

  // The program's own page, by either name, and the web view in-process.
  auto r = Put(put, {{"Origin", own}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const std::string host = own.substr(std::string("http://").size());
  EXPECT_EQ(srv_->Call("GET", "/api/settings/cloud", "", {{"Host", host}}).status, 200);
  r = srv_->Get("/api/settings/cloud", {{"Origin", "http://localhost:" + std::to_string(srv_->Port())}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_NE(r->Header("Access-Control-Allow-Origin"), nullptr);
}

}  // namespace
}  // namespace vx::server
