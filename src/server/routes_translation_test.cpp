// Session control over HTTP: validation order and texts, engines built by the real factories
// against local fake services, SRT routes, and a live session end to end with a WebSocket
// client watching its events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "audio/samples.h"
#include "common/json.h"
#include "server/test_harness.h"
#include "streaming/srt_streamer.h"
#include "tests/support/child_process.h"
#include "tests/support/espeak_speech.h"
#include "tests/support/fake_audio.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_spitch.h"
#include "tests/support/files.h"
#include "tests/support/rsa_key.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vx::testing::FakeEnumerator;
using vx::testing::FakeHttpServer;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;

// Strips trailing newlines only, because reply bodies end in one:
// "{\"message\":\"started\",\"status\":\"success\"}\n" becomes the same text without the final
// "\n", which lets the tests compare against plain raw strings.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Each test gets a fake Spitch service, a fake ffmpeg script in a per-process temporary folder, a
// fake audio enumerator with one microphone and two outputs, and a fresh server built from these.
class SessionRoutes : public ::testing::Test {
 protected:
  // The order matters: the environment and the ffmpeg path are set before the server is built, so
  // the engines and streamers it creates can see them.
  void SetUp() override {
    // The Spitch engines reach this local fake through SPITCH_API_URL, with a fixed key that
    // LiveSessionEndToEnd later finds in the Authorization header.
    spitch_ = std::make_unique<FakeHttpServer>(vx::testing::FakeSpitch{});
    setenv("SPITCH_API_URL", spitch_->URL().c_str(), 1);
    setenv("SPITCH_API_KEY", "test-key", 1);
    // The folder name holds the process id, so test processes running at the same time do not
    // share the fake ffmpeg or its call log.
    dir_ = std::filesystem::temp_directory_path() / ("vx-session-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The script appends its last argument (the output address) to ffmpeg-calls and then reads its
    // input until it ends, so the tests can see which addresses reached ffmpeg without any
    // streaming taking place.
    auto ff = dir_ / "ffmpeg";
    // Notes the address it was given (its last argument), then takes the audio.
    std::ofstream(ff) << "#!/bin/sh\nfor a; do last=$a; done\nprintf '%s\\n' \"$last\" >> '"
                      << (dir_ / "ffmpeg-calls").string() << "'\nexec cat > /dev/null\n";
    // Without the execute bit the server could not start the script.
    std::filesystem::permissions(ff, std::filesystem::perms::owner_all);
    // The previous path is kept so TearDown can restore it for the tests that follow.
    oldFFmpeg_ = streaming::FFmpegPath();
    streaming::SetFFmpegPath(ff.string());
    audio_ = std::make_shared<FakeEnumerator>();
    audio_->SetInputDevices({{0, "Microphone", 1, 16000, "Fake"}});
    // Output device 1 is the target that LiveSessionEndToEnd names by device_index.
    audio_->SetOutputDevices({{0, "Speakers", 2, 48000, "Fake"}, {1, "Headphones", 2, 48000, "Fake"}});
    // The enumerator is shared, so the tests can script microphone capture and inspect the players
    // the server opened.
    srv_ = std::make_unique<testing::TestServer>(config::Config{}, Options{}, audio_);
  }
  void TearDown() override {
    // Any session a test left running is stopped while the fake ffmpeg, its folder and the
    // environment still exist, and before the server is destroyed.
    srv_->server().StopSession();
    srv_.reset();
    streaming::SetFFmpegPath(oldFFmpeg_);
    std::filesystem::remove_all(dir_);
    unsetenv("SPITCH_API_URL");
    unsetenv("SPITCH_API_KEY");
  }
  // Sends the body as JSON in-process and returns the reply with its newline trimmed; the status
  // is written only when the caller passes a place for it.
  std::string Post(const std::string& path, const std::string& body, int* status = nullptr) {
    auto r = srv_->server().Handler();
    net::Response resp = srv_->Call("POST", path, body, {{"Content-Type", "application/json"}});
    if (status) *status = resp.status;
    return Trim(resp.body);
  }
  // A GET with no body, its reply trimmed the same way.
  std::string Get(const std::string& path) { return Trim(srv_->Call("GET", path).body); }

  // Saves the cloud settings over the network (the settings routes want this program's Host).
  int PutSettings(const Json& body) {
    // Do returns an expected-like result; when the request fails, the test records a failure and 0
    // is returned, which never equals 200.
    auto r = srv_->Do("PUT", "/api/settings/cloud", body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->status : 0;
  }
  // The engines text is spliced in verbatim as JSON members, and the doubled braces are fmt
  // escapes; for example, StartBody(R"("stt_engine":"")") gives
  // {"audio_source":{"mode":"microphone","device_index":0},"stt_engine":"","languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR"}]}}.
  std::string StartBody(std::string_view engines, std::string_view input = "en-US") {
    return fmt::format(R"({{"audio_source":{{"mode":"microphone","device_index":0}},{},)"
                       R"("languages":{{"input_language":"{}","output_channels":[{{"language":"fr-FR"}}]}}}})",
                       engines, input);
  }

  vx::testing::TempProfile profile_;  // the cloud settings and sign-in token of these tests
  // The fake Spitch service, which records every request it receives.
  std::unique_ptr<FakeHttpServer> spitch_;
  // Shared with the server, so the devices, capture script and players set here are the ones the
  // server uses.
  std::shared_ptr<FakeEnumerator> audio_;
  std::unique_ptr<testing::TestServer> srv_;
  // The per-process folder that holds the fake ffmpeg, its call log, and paths that must never be
  // written.
  std::filesystem::path dir_;
  std::string oldFFmpeg_;
};

// Bare JSON members with no braces, meant to be spliced into a request body between other members.
constexpr const char* kSpitch = R"("stt_engine":"spitch","translation_engine":"spitch","tts_engine":"spitch")";

// Each body fails at a different check, so the cases together fix the order of validation and the
// exact text of each reply.
TEST_F(SessionRoutes, ValidationInOrder) {
  // Malformed JSON and wrongly typed fields get HTTP 400 with plain text, while semantic errors
  // get HTTP 200 with a JSON error.
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"", 400, "invalid body"},
      {R"({"audio_source":{"mode":"microphone","device_index":"0"}})", 400, "invalid body"},
      {R"({"audio_source":{"mode":"microphone"}})", 200,
       R"({"message":"device_index is required for microphone mode","status":"error"})"},
      {R"({"audio_source":{"mode":"mixed","app_pid":12}})", 200,
       R"({"message":"device_index (microphone side) is required for mixed mode","status":"error"})"},
      {R"({"audio_source":{"mode":"mixed","device_index":0}})", 200,
       R"({"message":"app_pid is required for mixed mode","status":"error"})"},
      {R"({"audio_source":{"mode":"application"}})", 200,
       R"({"message":"app_pid is required for application mode","status":"error"})"},
      {R"({"audio_source":{"mode":"Microphone","device_index":0}})", 200,
       R"({"message":"unknown audio source mode \"Microphone\"","status":"error"})"},
      {R"({"audio_source":{"mode":"microphone","device_index":0},"languages":{"output_channels":[]}})", 200,
       R"({"message":"at least one output channel is required","status":"error"})"},
      {R"({"audio_source":{"mode":"microphone","device_index":0},"stt_engine":"spitch","tts_engine":"nope",)"
       R"("translation_engine":"spitch","languages":{"output_channels":[{"language":"fr-FR"}]}})",
       200, R"({"message":"tts engine: unknown tts provider \"nope\"","status":"error"})"},
  };
  // The same server handles every case in turn, so none of the failures may leave a session
  // behind.
  for (const auto& c : cases) {
    int status = 0;
    EXPECT_EQ(Post("/api/translation/start", c.body, &status), c.reply) << c.body;
    EXPECT_EQ(status, c.status) << c.body;
  }
  // After every refusal the status still reports no session, an empty audio source mode and zeroed
  // counters.
  EXPECT_EQ(Get("/api/translation/status"),
            R"({"is_running":false,"pipeline_mode":"rti","audio_source_mode":"","cache_hits":0,"cache_misses":0,"detected_gender":"UNKNOWN"})");
}

// One srt_channels entry whose language is "fr-fr" matches two output channels that differ only in
// letter case, and each of them gets its own stream.
TEST_F(SessionRoutes, StartSharedSrtChannelSecondStartAndStop) {
  const std::string body = std::string(R"({"audio_source":{"mode":"microphone","device_index":0},)") + kSpitch +
                           R"(,"languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR","device_index":1},)"
                           R"({"language":"FR-fr"}]},"srt_channels":[{"language":"fr-fr","srt_url":"srt://127.0.0.1:9"}]})";
  EXPECT_EQ(Post("/api/translation/start", body), R"({"message":"started","status":"success"})");
  // The stream names keep the letter case of the output channels, not that of the SRT entry.
  EXPECT_EQ(Get("/api/srt/status"), R"({"active_streams":["fr-FR","FR-fr"]})");
  EXPECT_THAT(Get("/api/translation/status"), HasSubstr(R"("is_running":true,"pipeline_mode":"rti","audio_source_mode":"microphone")"));
  // A second start while a session runs is refused, and the running session is left as it was.
  EXPECT_EQ(Post("/api/translation/start", body), R"({"message":"a translation session is already running","status":"error"})");
  EXPECT_EQ(Post("/api/srt/stop", R"({"language":"fr-FR"})"), R"({"language":"fr-FR","status":"success"})");
  // The first stop removed the "fr-FR" stream, so a second stop of the same name finds nothing,
  // and the reply says not_found rather than error.
  EXPECT_EQ(Post("/api/srt/stop", R"({"language":"fr-FR"})"), R"({"language":"fr-FR","status":"not_found"})");
  // The SRT route can only attach to languages that are already session outputs.
  EXPECT_EQ(Post("/api/srt/start", R"({"language":"de-DE","srt_url":"srt://x"})"),
            R"({"message":"no active target for language \"de-DE\" — it must already be one of the session's output languages","status":"error"})");
  EXPECT_EQ(Post("/api/translation/music", R"({"enabled":true})"), R"({"music_mode":true,"status":"success"})");
  EXPECT_EQ(Post("/api/translation/stop", ""), R"({"message":"stopped","status":"success"})");
  EXPECT_THAT(Get("/api/translation/status"), HasSubstr(R"("is_running":false,"pipeline_mode":"rti","audio_source_mode":"microphone")"));
  // Stopping with no session running still answers "stopped".
  EXPECT_EQ(Post("/api/translation/stop", ""), R"({"message":"stopped","status":"success"})");
}

// With no engine names in the body, the Google engines are built, and building the STT engine
// first fails because the credentials file does not exist.
TEST_F(SessionRoutes, EmptyEngineNamesMeanGoogle) {
  // Google engines read the configured credentials file when they are built.
  config::Config cfg;
  // The file is never created, so loading it fails every time.
  cfg.GoogleCredsPath = (dir_ / "missing-key.json").string();
  testing::TestServer srv(cfg, Options{}, audio_);
  net::Response resp = srv.Call(
      "POST", "/api/translation/start",
      R"({"audio_source":{"mode":"microphone","device_index":0},"languages":{"output_channels":[{"language":"fr-FR"}]}})");
  EXPECT_EQ(resp.status, 200);
  EXPECT_THAT(resp.body, HasSubstr(R"({"message":"stt engine: load Google credentials file \")"));
  EXPECT_THAT(resp.body, HasSubstr(R"(","status":"error"})"));
}

// Each case sets one engine default to an unknown provider and leaves that stage out of the
// request.
TEST_F(SessionRoutes, EmptyEnginesTakeTheConfiguredDefaults) {
  const struct {
    const char* var;  // which default names an unknown provider
    std::string engines;  // the request's engines: the named stage left empty, the others spitch
    std::string reply;
  } cases[] = {
      {"VERNALUX_STT_ENGINE", R"("translation_engine":"spitch","tts_engine":"spitch")",
       R"({"message":"stt engine: unknown stt provider \"nope\"","status":"error"})"},
      {"VERNALUX_TRANSLATION_ENGINE", R"("stt_engine":"spitch","translation_engine":"","tts_engine":"spitch")",
       R"({"message":"translation engine: unknown translation provider \"nope\"","status":"error"})"},
      {"VERNALUX_TTS_ENGINE", R"("stt_engine":"spitch","translation_engine":"spitch")",
       R"({"message":"tts engine: unknown tts provider \"nope\"","status":"error"})"},
  };
  for (const auto& c : cases) {
    vx::testing::ScopedEnv env;
    env.Set(c.var, "nope");
    // config::Load reads the environment just set, so each case builds its own server with that
    // default.
    testing::TestServer srv(config::Load(), Options{}, audio_);
    net::Response resp = srv.Call("POST", "/api/translation/start", StartBody(c.engines));
    EXPECT_EQ(Trim(resp.body), c.reply) << c.var;
    // A provider named in the request is not replaced by the default.
    resp = srv.Call("POST", "/api/translation/start", StartBody(kSpitch));
    EXPECT_EQ(Trim(resp.body), R"({"message":"started","status":"success"})") << c.var;
    srv.server().StopSession();
  }
  // Defaults that name real providers start a session.
  config::Config cfg;
  // A chained assignment that sets all three defaults to spitch.
  cfg.DefaultSTTEngine = cfg.DefaultTranslationEngine = cfg.DefaultTTSEngine = "spitch";
  testing::TestServer srv(cfg, Options{}, audio_);
  // The STT stage is empty and the other two are left out, so all three come from the spitch
  // defaults.
  EXPECT_EQ(Trim(srv.Call("POST", "/api/translation/start", StartBody(R"("stt_engine":"")")).body),
            R"({"message":"started","status":"success"})");
  srv.server().StopSession();
}

// The keys the user saved reach the engines, unless the environment sets its own.
TEST_F(SessionRoutes, SavedKeysReachTheEngines) {
  // A fake OpenAI service that answers every chat request with "bonjour".
  FakeHttpServer openai([](const FakeRequest&) {
    return vx::testing::JsonResponse(200, R"({"choices":[{"message":{"content":"bonjour"}}]})");
  });
  vx::testing::ScopedEnv env;
  // std::nullopt unsets the variable, so at first only the saved key is available.
  env.Set("OPENAI_API_URL", openai.URL()).Set("OPENAI_API_KEY", std::nullopt);
  // The saved key goes through the settings route that PutSettings uses.
  ASSERT_EQ(PutSettings(Json{{"openai_api_key", "sk-saved-key-0001"}}), 200);

  const struct {
    std::optional<std::string> envKey;
    std::string bearer;
  } cases[] = {
      {std::nullopt, "Bearer sk-saved-key-0001"},
      {"sk-environment-key-0002", "Bearer sk-environment-key-0002"},
  };
  for (const auto& c : cases) {
    // In the first case the environment key is absent and the saved key is sent; in the second,
    // the environment key is sent instead of the saved one.
    env.Set("OPENAI_API_KEY", c.envKey);
    // The count is taken before the start, so the wait below only accepts a request made by this
    // session.
    const size_t before = openai.RequestCount();
    EXPECT_EQ(Post("/api/translation/start",
                   StartBody(R"("stt_engine":"spitch","translation_engine":"openai","tts_engine":"spitch")")),
              R"({"message":"started","status":"success"})");
    // The warm-up translation is the engine's first request.
    ASSERT_TRUE(vx::testing::WaitUntil([&] { return openai.RequestCount() > before; }, 30s)) << c.bearer;
    const FakeRequest got = openai.LastRequest();
    ASSERT_NE(got.Header("Authorization"), nullptr);
    EXPECT_EQ(*got.Header("Authorization"), c.bearer);
    // The reply is not checked; the stop only clears the way for the next case.
    Post("/api/translation/stop", "");
  }
}

// A saved service account authenticates the Google engines without a credentials file: its
// token endpoint is asked with the account's signed assertion, and the Google service gets the
// account's access token. The decrypted key is never written to disk.
TEST_F(SessionRoutes, SavedServiceAccountAuthenticatesGoogle) {
  // Plays the token endpoint, granting a fixed access token to every request.
  FakeHttpServer tokens([](const FakeRequest&) {
    return vx::testing::JsonResponse(200, R"({"access_token":"sa-access-token","token_type":"Bearer","expires_in":3600})");
  });
  FakeHttpServer translate([](const FakeRequest&) {
    return vx::testing::JsonResponse(200, R"({"data":{"translations":[{"translatedText":"bonjour"}]}})");
  });
  vx::testing::ScopedEnv env;
  // The other Google credential sources are unset, so only the saved service account can produce
  // the token that is expected here.
  env.Set("GOOGLE_TRANSLATE_URL", translate.URL()).Set("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt);
  env.Set("GOOGLE_AUTH_BEARER_TOKEN", std::nullopt).Set("AUTH_SERVICE_BEARER_TOKEN", std::nullopt);

  const std::string google = R"("stt_engine":"spitch","translation_engine":"google","tts_engine":"spitch")";
  // The key's token endpoint points at the local fake, so the token exchange can be observed.
  const std::string key = vx::testing::ServiceAccountKeyText("engines@project.iam.gserviceaccount.com", tokens.URL() + "/token");
  ASSERT_EQ(PutSettings(Json{{"google_service_account", key}}), 200);
  EXPECT_EQ(Post("/api/translation/start", StartBody(google)), R"({"message":"started","status":"success"})");
  ASSERT_TRUE(vx::testing::WaitUntil([&] { return translate.RequestCount() > 0; }, 30s));
  ASSERT_NE(translate.LastRequest().Header("Authorization"), nullptr);
  EXPECT_EQ(*translate.LastRequest().Header("Authorization"), "Bearer sa-access-token");
  ASSERT_GE(tokens.RequestCount(), 1u);
  // The token request uses the URL-encoded JWT bearer grant type.
  EXPECT_THAT(tokens.Requests()[0].body, HasSubstr("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"));
  Post("/api/translation/stop", "");

  // Confirms the saved key really contains a private key marker, so finding no marker in the scan
  // below means something.
  ASSERT_NE(key.find("BEGIN PRIVATE KEY"), std::string::npos);
  // Every regular file under the test profile is read in full, and none may hold the key's marker
  // or the account's name.
  for (const auto& e : std::filesystem::recursive_directory_iterator(profile_.Root())) {
    if (!e.is_regular_file()) continue;
    const std::string content = vx::testing::ReadFile(e.path());
    EXPECT_EQ(content.find("PRIVATE KEY"), std::string::npos) << e.path();
    EXPECT_EQ(content.find("engines@project"), std::string::npos) << e.path();
  }
}

// With no session running, the SRT status lists nothing, and stopping an unknown language answers
// not_found.
TEST_F(SessionRoutes, SrtAndMusicRoutesWithoutASession) {
  EXPECT_EQ(Get("/api/srt/status"), R"({"active_streams":[]})");
  EXPECT_EQ(Post("/api/srt/stop", R"({"language":"fr"})"), R"({"language":"fr","status":"not_found"})");
  EXPECT_EQ(Post("/api/srt/start", R"({"language":"fr","srt_url":"srt://x"})"),
            R"({"message":"no translation session is running","status":"error"})");
  // A JSON array instead of an object gets the plain "invalid body" reply.
  EXPECT_EQ(Post("/api/srt/start", "[]"), "invalid body");
  EXPECT_EQ(Post("/api/translation/music", R"({"enabled":false})"), R"({"music_mode":false,"status":"success"})");
  // enabled must be a JSON boolean; the string "yes" is rejected.
  EXPECT_EQ(Post("/api/translation/music", R"({"enabled":"yes"})"), "invalid body");
}

// FFmpeg writes to whatever address it is given (with -y, overwriting): only SRT addresses may
// pass, at session start and on the SRT route alike.
TEST_F(SessionRoutes, OnlySrtAddressesReachFFmpeg) {
  // This path must never come into existence; its absence at the end shows ffmpeg was never handed
  // it as an output.
  const std::string victim = (dir_ / "victim").string();
  // Each entry must be refused with the same message both when a session starts and on the SRT
  // route.
  const std::string hostile[] = {
      victim,                      // a file, overwritten
      "file:" + victim,            //
      "file://" + victim,          //
      "tcp://127.0.0.1:9",         // other protocols
      "http://127.0.0.1:9/x",      //
      "udp://127.0.0.1:9",         //
      "unix:" + victim,            //
      "-y",                        // an option
      "",                          //
      "srt:",                      // no //
      "srt:" + victim,             //
      "srt://",                    // no host
      "srt://:9000?mode=listener", //
      "srt://" + victim,           // a path where the host goes
      " srt://127.0.0.1:9000",     // white space and controls
      "srt://127.0.0.1:9000\n-y",  //
      "srt://127.0.0.1:9000\t",    //
      std::string("srt://127.0.0.1:9000\0", 21),
  };
  // Reads the log the fake ffmpeg appends to, one line per start.
  auto calls = [&] { return vx::testing::ReadFile((dir_ / "ffmpeg-calls").string()); };
  const std::string refused = R"({"message":"srt_url must be an srt:// address","status":"error"})";
  // Builds a full start body whose only SRT channel uses the given address, targeting the "fr-FR"
  // output under the name "FR-fr".
  auto session = [&](const std::string& url) {
    Json b = Json::parse(std::string(R"({"audio_source":{"mode":"microphone","device_index":0},)") + kSpitch +
                         R"(,"languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR"}]}})");
    b["srt_channels"] = Json::array({Json{{"language", "FR-fr"}, {"srt_url", url}}});
    return b.dump();
  };
  auto srtStart = [&](const std::string& url) { return Json{{"language", "fr-FR"}, {"srt_url", url}}.dump(); };

  // Every hostile address stops the session start with HTTP 200 and the error JSON.
  for (const auto& url : hostile) {
    int status = 0;
    EXPECT_EQ(Post("/api/translation/start", session(url), &status), refused) << url;
    EXPECT_EQ(status, 200);
  }
  // No refused start left a session running.
  EXPECT_THAT(Get("/api/translation/status"), HasSubstr(R"("is_running":false)"));

  // The scheme in any letter case; FFmpeg gets it in lower case.
  ASSERT_EQ(Post("/api/translation/start", session("SRT://127.0.0.1:9000")), R"({"message":"started","status":"success"})");
  // Exactly one ffmpeg start has been logged, and its address has a lower-case scheme.
  EXPECT_TRUE(vx::testing::WaitUntil([&] { return calls() == "srt://127.0.0.1:9000\n"; }, 10s)) << calls();
  // Now that a session is running, each hostile address is refused by the SRT route as well.
  for (const auto& url : hostile) EXPECT_EQ(Post("/api/srt/start", srtStart(url)), refused) << url;
  // The refusals left the existing stream untouched.
  EXPECT_EQ(Get("/api/srt/status"), R"({"active_streams":["fr-FR"]})");
  // A mixed-case scheme with a query string is accepted, and the query reaches ffmpeg unchanged.
  EXPECT_EQ(Post("/api/srt/start", srtStart("Srt://127.0.0.1:9001?mode=caller")),
            R"({"language":"fr-FR","status":"success"})");
  const std::string both = "srt://127.0.0.1:9000\nsrt://127.0.0.1:9001?mode=caller\n";
  EXPECT_TRUE(vx::testing::WaitUntil([&] { return calls() == both; }, 10s)) << calls();
  // Refused before anything else is looked at, also without a session.
  EXPECT_EQ(Post("/api/translation/stop", ""), R"({"message":"stopped","status":"success"})");
  // The reply is the address error, not "no translation session is running", which shows the
  // address is checked first.
  EXPECT_EQ(Post("/api/srt/start", srtStart("tcp://127.0.0.1:9")), refused);

  // Across all the refusals, the log still holds only the two accepted starts.
  EXPECT_EQ(calls(), both);
  EXPECT_FALSE(std::filesystem::exists(victim));
}

// A session stop racing SRT requests from other threads: every request answers, and once all
// have answered no FFmpeg is left.
TEST_F(SessionRoutes, StopRacingSrtRequestsAlwaysAnswers) {
  // Two outputs, with only fr-FR streaming at first, so the racing requests can stop a stream,
  // start a stream for a new language, and restart an existing one.
  const std::string body = std::string(R"({"audio_source":{"mode":"microphone","device_index":0},)") + kSpitch +
                           R"(,"languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR"},)"
                           R"({"language":"de-DE"}]},"srt_channels":[{"language":"fr-FR","srt_url":"srt://127.0.0.1:9"}]})";
  const std::string requests[][2] = {
      {"/api/translation/stop", ""},
      {"/api/srt/stop", R"({"language":"fr-FR"})"},
      {"/api/srt/start", R"({"language":"de-DE","srt_url":"srt://127.0.0.1:9/de"})"},
      {"/api/srt/start", R"({"language":"fr-FR","srt_url":"srt://127.0.0.1:9/fr"})"},
  };
  // The number of requests racing in each round, four here.
  constexpr int kN = std::size(requests);
  // Sixteen rounds cover each of the four stop delays combined with each of the four SRT delays.
  for (int round = 0; round < 16; ++round) {
    ASSERT_EQ(Post("/api/translation/start", body), R"({"message":"started","status":"success"})");
    // ready acts as a barrier so all threads are released together, and done counts the requests
    // that have answered.
    std::atomic<int> ready{0}, done{0};
    std::vector<int> statuses(kN, 0);
    std::vector<std::thread> ts;
    for (int i = 0; i < kN; ++i) {
      // i is captured by value, so each thread keeps its own index while the others are captured
      // by reference.
      ts.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kN) std::this_thread::yield();
        // The stop and the SRT requests each start up to 1.5 ms late, in every combination.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i == 0 ? round % 4 : (round / 4) % 4)));
        // Each thread writes only its own element, so the threads never write the same element.
        statuses[i] = srv_->Call("POST", requests[i][0], requests[i][1], {{"Content-Type", "application/json"}}).status;
        ++done;
      });
    }
    // A request that never answers would block join forever, so the wait is bounded first.
    if (!vx::testing::WaitUntil([&] { return done.load() == kN; }, 60s)) {
      ADD_FAILURE() << "round " << round << ": " << kN - done.load() << " requests never answered";
      // Joinable threads cannot be destroyed safely while they still hang, so the process ends at
      // once.
      std::_Exit(1);  // the hung threads cannot be joined
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(statuses, std::vector<int>(kN, 200));
    // No child process survives once every request has answered.
    EXPECT_TRUE(vx::testing::Children().empty()) << "round " << round << ": an FFmpeg outlived the session";
  }
}

TEST_F(SessionRoutes, LiveSessionEndToEnd) {
  vx::testing::FakeCaptureScript script;
  auto speech = vx::testing::Speech16k("Good morning everyone, and welcome to the meeting.");
  // The check requires more than 16000 samples of speech.
  ASSERT_GT(speech.size(), 16000u);
  // Silence first, in blocks of 320 zero samples.
  for (int s = 0; s < 25; ++s) script.blocks.emplace_back(320, 0);
  // The speech is cut into 320-sample blocks, and any tail shorter than a block is dropped.
  for (size_t off = 0; off + 320 <= speech.size(); off += 320) script.blocks.emplace_back(speech.begin() + off, speech.begin() + off + 320);
  // Trailing silence after the speech.
  for (int s = 0; s < 50; ++s) script.blocks.emplace_back(320, 0);
  // The blocks are delivered every 2 ms.
  script.interval = 2ms;
  audio_->SetMicCapture(script);

  auto ws = srv_->Connect();
  ASSERT_TRUE(ws.has_value()) << ws.error().message();
  // The client must be registered before the session starts, or the first events could be missed.
  ASSERT_TRUE(srv_->WaitForClients(1));
  const std::string body = std::string(R"({"audio_source":{"mode":"microphone","device_index":0},)") + kSpitch +
                           R"(,"languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR","device_index":1,"channel_indices":[1]}]}})";
  // Do returns the raw body, so here the trailing newline is part of the expected text.
  ASSERT_EQ(srv_->Do("POST", "/api/translation/start", body)->body, "{\"message\":\"started\",\"status\":\"success\"}\n");

  std::vector<std::string> events;
  // Pings are skipped; the first two real events must be the transcript and then its translation.
  while (events.size() < 2) {
    auto m = ws->Read(15s);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    auto j = ParseJSON(*m);
    ASSERT_TRUE(j.has_value());
    if ((*j)["type"] == "ping") continue;
    events.push_back((*j)["type"].get<std::string>() + "|" + (*j)["content"].get<std::string>());
  }
  EXPECT_EQ(events[0], "transcript|good morning");
  EXPECT_EQ(events[1], "translation|fr: bonjour");

  // Polls for up to 500 × 10 ms, about 5 s, until a player has been opened.
  for (int i = 0; i < 500 && audio_->Players().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(srv_->Do("POST", "/api/translation/stop")->status, 200);
  auto players = audio_->Players();
  // One output channel gives exactly one player.
  ASSERT_EQ(players.size(), 1u);
  // The player uses the output channel's device_index and channel_indices, with a rate of 24000.
  EXPECT_EQ(players[0].deviceIndex, 1);
  EXPECT_EQ(players[0].sampleRate, 24000);
  EXPECT_EQ(players[0].channelIndices, std::vector<int>{1});
  ASSERT_FALSE(players[0].writes.empty());
  EXPECT_EQ(players[0].writes[0], audio::Samples(2400, 1000));
  // The stop closed the player.
  EXPECT_TRUE(players[0].closed);

  // The recognition request carried the WAV of the segment at 16 kHz.
  bool sawTranscription = false;
  // Only transcription requests are checked; the fake also receives translation and speech
  // requests.
  for (const auto& r : spitch_->Requests()) {
    if (r.path != "/v1/transcriptions") continue;
    sawTranscription = true;
    ASSERT_NE(r.Header("Authorization"), nullptr);
    EXPECT_EQ(*r.Header("Authorization"), "Bearer test-key");
    // "RIFF" is the marker that begins a WAV file.
    EXPECT_THAT(r.body, HasSubstr("RIFF"));
  }
  EXPECT_TRUE(sawTranscription);
}

// The caption channel during a session with two targets: the transcript in the spoken language
// and each target's translation in its own language code, all naming the same segment.
TEST_F(SessionRoutes, CaptionsPerLanguage) {
  vx::testing::FakeCaptureScript script;
  auto speech = vx::testing::Speech16k("Good morning everyone, and welcome to the meeting.");
  for (int s = 0; s < 25; ++s) script.blocks.emplace_back(320, 0);
  for (size_t off = 0; off + 320 <= speech.size(); off += 320) script.blocks.emplace_back(speech.begin() + off, speech.begin() + off + 320);
  for (int s = 0; s < 50; ++s) script.blocks.emplace_back(320, 0);
  script.interval = 2ms;
  audio_->SetMicCapture(script);

  // The caption channel and the event channel are opened as separate WebSocket clients.
  auto captions = testing::WsClient::Connect(srv_->Port(), "/ws/captions");
  ASSERT_TRUE(captions.has_value()) << captions.error().message();
  auto events = srv_->Connect();
  ASSERT_TRUE(events.has_value()) << events.error().message();
  ASSERT_TRUE(srv_->WaitForClients(1));
  const std::string body = std::string(R"({"audio_source":{"mode":"microphone","device_index":0},)") + kSpitch +
                           R"(,"languages":{"input_language":"en-US","output_channels":[{"language":"fr-FR"},{"language":"DE-de"}]}})";
  ASSERT_EQ(srv_->Do("POST", "/api/translation/start", body)->body, "{\"message\":\"started\",\"status\":\"success\"}\n");

  // Each language must appear only once, which the check inside the loop enforces.
  std::map<std::string, std::string> text;  // language → text
  std::set<int64_t> segments;
  std::vector<std::string> order;
  // Three captions are read, one transcript and two translations, with pings skipped.
  while (order.size() < 3) {
    auto m = captions->Read(15s);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    auto j = ParseJSON(*m);
    ASSERT_TRUE(j.has_value()) << *m;
    if ((*j)["type"] == "ping") continue;
    ASSERT_EQ((*j)["type"], "caption") << *m;
    const std::string lang = (*j)["language"].get<std::string>();
    EXPECT_FALSE(text.contains(lang)) << "two captions for " << lang;
    text[lang] = (*j)["text"].get<std::string>();
    segments.insert((*j)["segment"].get<int64_t>());
    order.push_back(lang);
  }
  // The transcript is labelled with the input language, and each translation with its output
  // channel's code.
  EXPECT_EQ(text, (std::map<std::string, std::string>{{"en-US", "good morning"}, {"fr-FR", "fr: bonjour"}, {"DE-de", "de: bonjour"}}));
  EXPECT_EQ(order[0], "en-US");  // the transcript comes before its translations
  // All three captions carry the same segment number, which is at least 1.
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_GE(*segments.begin(), 1);

  // The event channel carries its own messages, unchanged: no caption among them.
  std::multiset<std::string> seen;
  // A multiset is used because the order of the two translations is not fixed on this channel.
  while (seen.size() < 3) {
    auto m = events->Read(15s);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    auto j = ParseJSON(*m);
    ASSERT_TRUE(j.has_value());
    if ((*j)["type"] == "ping") continue;
    // Every event has exactly two members, type and content, so none of them carries caption
    // fields.
    ASSERT_EQ(j->size(), 2u) << *m;
    seen.insert((*j)["type"].get<std::string>() + "|" + (*j)["content"].get<std::string>());
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"transcript|good morning", "translation|fr: bonjour", "translation|de: bonjour"}));
}

}  // namespace
}  // namespace vx::server
