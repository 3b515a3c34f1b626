// awsutil against real peers: the object store s3rver (run from tests/s3 on 127.0.0.1) behind a
// front that checks every SigV4 signature, and botocore's signer.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "awsutil/s3.h"
#include "awsutil/sigv4.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::awsutil {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequest;
using testing::FakeResponse;

// VX_SOURCE_DIR wins; otherwise the tree root is taken as three levels above this file's
// compile-time path (src/awsutil/peers_test.cpp).
std::filesystem::path SourceDir() {
  if (const char* d = std::getenv("VX_SOURCE_DIR"); d != nullptr && *d != '\0') return d;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// timegm reads the fields as UTC, so the instant does not depend on the local time zone; At(2026,
// 12, 16, 11, 45, 7) is the same instant as the "20261216T114507Z" date given to botocore.
std::chrono::system_clock::time_point At(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// botocore (the AWS SDK for Python) signs the same requests with the same keys and time: one
// JSON request per input line, one Authorization header per output line.
constexpr const char* kBotocoreSigner = R"PY(
import sys, json, datetime
import botocore.auth
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
for line in sys.stdin:
    r = json.loads(line)
    fixed = datetime.datetime.strptime(r['date'], '%Y%m%dT%H%M%SZ').replace(tzinfo=datetime.timezone.utc)
    botocore.auth.get_current_datetime = lambda *a, **k: fixed
    req = AWSRequest(method=r['method'], url=r['url'], headers=dict(r['headers']), data=r['body'].encode())
    S3SigV4Auth(Credentials(r['ak'], r['sk'], r['token'] or None), 's3', r['region']).add_auth(req)
    print(req.headers['Authorization'], flush=True)
)PY";

TEST(SignV4, SameAuthorizationAsBotocore) {
  // Each case stresses a different part of signing: a percent-encoded non-ASCII path on a custom
  // port, a virtual-hosted host with a session token, a query with a value-less parameter plus a
  // Range header, and a PUT with a body, an encoded '+' and a header value with inner blanks.
  struct Case {
    std::string method, url, region, token, body;
    net::Headers headers;
  } cases[] = {
      {"GET", "http://127.0.0.1:4568/creds-bucket/folder/client%20key%C3%A9.json", "eu-central-1", "", "", {}},
      {"GET", "https://creds-bucket.s3.us-west-2.amazonaws.com/a/b/key.json", "us-west-2", "FQoGZXIvYXdzEXAMPLETOKEN", "", {}},
      {"GET", "https://s3.eu-west-1.amazonaws.com/my.bucket/key.json?versionId=abc&acl", "eu-west-1", "", "",
       {{"Range", "bytes=0-99"}}},
      {"PUT", "http://localhost:9000/bucket/new%2Bobject.json", "us-east-1", "", "{\"type\": \"service_account\"}",
       {{"Content-Type", "application/json"}, {"X-Amz-Meta-Note", "  two   blanks  "}}},
  };
  const std::string ak = "AKIDEXAMPLE", sk = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const auto when = At(2026, 12, 16, 11, 45, 7);
  // One python3 process signs every case; a null pointer means it could not be started.
  auto py = testing::ChildProcess::Start({"python3", "-c", kBotocoreSigner});
  ASSERT_NE(py, nullptr);
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    net::HttpRequest req{c.method, c.url, c.headers, c.body};
    // SignV4 adds the Authorization header to req.headers, which the next line reads back as our
    // answer.
    ASSERT_TRUE(SignV4(req, {ak, sk, c.token}, c.region, "s3", when));
    ours.push_back(*net::FindHeader(req.headers, "Authorization"));
    // "date" must be the same instant as `when`, written in X-Amz-Date form, or the two signatures
    // cannot match.
    Json line = {{"method", c.method}, {"url", c.url},   {"region", c.region},         {"ak", ak},
                 {"sk", sk},           {"token", c.token}, {"date", "20261216T114507Z"}, {"body", c.body},
                 {"headers", Json::array()}};
    // Headers go as a list of [name, value] pairs, which the script turns into a dict.
    for (const auto& [k, v] : c.headers) line["headers"].push_back({k, v});
    ASSERT_TRUE(py->WriteAll(line.dump() + "\n"));
  }
  // Closing stdin ends the script's loop after the last request, so it exits once it has answered
  // all of them.
  py->CloseStdin();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The script answers in input order, so the i-th line belongs to ours[i]; each read waits at
    // most 60 seconds.
    auto theirs = py->ReadLine(60s);
    ASSERT_TRUE(theirs) << "botocore gave no answer for " << cases[i].url;
    EXPECT_EQ(ours[i], *theirs) << cases[i].url;
  }
  // Exit status 0 shows the script raised no error, for instance on a failed botocore import.
  EXPECT_EQ(py->Wait(), 0);
}

constexpr const char* kAccessKey = "S3RVER";  // s3rver's built-in account
constexpr const char* kSecret = "S3RVER";
constexpr const char* kBucket = "creds-bucket";

// Builds an S3-style XML error body; GetObject extracts Code and Message from it, which yields the
// expected texts such as "status 403: SignatureDoesNotMatch". code and message are inserted
// without escaping.
FakeResponse S3Error(int status, std::string code, std::string message) {
  return FakeResponse{.status = status,
                      .headers = {{"Content-Type", "application/xml"}},
                      .body = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                                          "<Message>{}</Message></Error>",
                                          code, message)};
}

// s3rver accepts any SigV4 signature of a known key id; this front recomputes each signature
// with the account's secret and passes only matching requests on.
class VerifyingFront {
 public:
  explicit VerifyingFront(std::string upstream) : upstream_(std::move(upstream)) {
    // The handler captures this, so the front must stay at its address while the server can call
    // it.
    server.SetHandler([this](const FakeRequest& r) { return Handle(r); });
  }

  FakeResponse Handle(const FakeRequest& r) {
    const std::string* auth = r.Header("Authorization");
    const std::string* date = r.Header("X-Amz-Date");
    // A request without a signature or date is refused before any parsing.
    if (auth == nullptr || date == nullptr) return S3Error(403, "AccessDenied", "Access Denied");
    // AWS4-HMAC-SHA256 Credential=<id>/<day>/<region>/s3/aws4_request, SignedHeaders=a;b, Signature=<hex>
    auto field = [&](std::string_view name) {
      // The value runs from after the name up to the next comma or blank:
      // "Credential=S3RVER/20261216/us-east-1/s3/aws4_request," yields
      // "S3RVER/20261216/us-east-1/s3/aws4_request".
      size_t a = auth->find(name);
      if (a == std::string::npos) return std::string();
      a += name.size();
      size_t b = auth->find_first_of(", ", a);
      return auth->substr(a, b == std::string::npos ? std::string::npos : b - a);
    };
    std::string credential = field("Credential="), signedHeaders = field("SignedHeaders=");
    std::vector<std::string> scope;
    // The scope splits on '/' into exactly five parts: key id, day, region, service and
    // terminator; scope[0] and scope[2] are used below.
    for (size_t p = 0; p <= credential.size();) {
      size_t s = credential.find('/', p);
      scope.push_back(credential.substr(p, s == std::string::npos ? std::string::npos : s - p));
      if (s == std::string::npos) break;
      p = s + 1;
    }
    if (scope.size() != 5) return S3Error(400, "AuthorizationHeaderMalformed", "bad credential");
    // The request is rebuilt from the Host header and target with only the signed headers, so
    // signing it again with the account secret reproduces the client's header only if the client
    // used that secret.
    net::HttpRequest again{r.method, "http://" + *r.Header("Host") + r.target, {}, r.body};
    std::string token;
    for (size_t p = 0; p <= signedHeaders.size();) {
      size_t s = signedHeaders.find(';', p);
      std::string name = signedHeaders.substr(p, s == std::string::npos ? std::string::npos : s - p);
      if (const std::string* v = r.Header(name)) again.headers.emplace_back(name, *v);
      // A signed session token is also passed into the credentials, as SignV4 would add it to the
      // headers.
      if (name == "x-amz-security-token" && r.Header(name)) token = *r.Header(name);
      if (s == std::string::npos) break;
      p = s + 1;
    }
    std::tm tm{};
    // The X-Amz-Date is parsed as UTC so the request is signed again at the same instant.
    if (strptime(date->c_str(), "%Y%m%dT%H%M%SZ", &tm) == nullptr) return S3Error(400, "InvalidRequest", "bad date");
    auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    // The whole header must match as a string; any difference counts as one refusal.
    if (!SignV4(again, {scope[0], kSecret, token}, scope[2], "s3", when) ||
        *net::FindHeader(again.headers, "Authorization") != *auth) {
      ++refused;
      return S3Error(403, "SignatureDoesNotMatch",
                     "The request signature we calculated does not match the signature you provided. "
                     "Check your key and signing method.");
    }
    // The original headers, Authorization included, go on to s3rver, which then checks the key id
    // itself. Host and Content-Length are dropped so the client sets them for the upstream address
    // and the forwarded body.
    net::HttpRequest fwd{r.method, upstream_ + r.target, {}, r.body};
    for (const auto& [k, v] : r.headers) {
      if (!EqualFoldASCII(k, "Host") && !EqualFoldASCII(k, "Content-Length")) fwd.headers.emplace_back(k, v);
    }
    auto resp = http_.Do(fwd, {.timeout = 10s});
    // A transport failure to s3rver becomes a 502 in the same XML error form.
    if (!resp) return S3Error(502, "BadGateway", resp.error().message());
    // Only the status, body and Content-Type are passed back to the client.
    FakeResponse out{.status = resp->status, .body = resp->body};
    if (const std::string* ct = resp->Header("Content-Type")) out.headers.emplace_back("Content-Type", *ct);
    return out;
  }

  // Counts requests whose signature did not match; the tests compare it with an expected number.
  std::atomic<int> refused{0};
  testing::FakeHttpServer server;

 private:
  std::string upstream_;
  net::HttpClient http_;
};

using vx::testing::ScopedEnv;

class S3rverTest : public ::testing::Test {
 protected:
  // One s3rver for the whole suite: starting Node takes a while.
  static void SetUpTestSuite() {
    // The directory name holds the process id, so concurrent test processes do not share data.
    // Each static pointer is created here and freed in TearDownTestSuite.
    dataDir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                         ("vx-s3rver-" + std::to_string(::getpid())));
    std::filesystem::remove_all(*dataDir_);
    std::filesystem::create_directories(*dataDir_);
    const auto script = SourceDir() / "tests/s3/server.js";
    // A missing install is recorded rather than asserted, so SetUp then fails every test with this
    // message.
    if (!std::filesystem::exists(SourceDir() / "tests/s3/node_modules/s3rver")) {
      startError_ = new std::string("s3rver is not installed: run ./dev deps (npm ci in tests/s3)");
      return;
    }
    s3rver_ = testing::ChildProcess::Start({"node", script.string(), dataDir_->string(), kBucket}).release();
    if (s3rver_ == nullptr) {
      startError_ = new std::string("cannot start node");
      return;
    }
    // server.js reports its port as the first line on stdout; up to 60 seconds are allowed for
    // Node to start.
    auto line = s3rver_->ReadLine(60s);
    if (!line || line->empty()) {
      startError_ = new std::string("s3rver did not report its port");
      return;
    }
    // url_ is set only on success, so startError_ and url_ are never both set.
    url_ = new std::string("http://127.0.0.1:" + *line);
  }
  static void TearDownTestSuite() {
    if (s3rver_ != nullptr) {
      s3rver_->CloseStdin();
      s3rver_->Stop();  // SIGTERM, then SIGKILL; always waited for
      delete s3rver_;
      s3rver_ = nullptr;
    }
    if (dataDir_ != nullptr) std::filesystem::remove_all(*dataDir_);
    delete dataDir_;
    delete url_;
    delete startError_;
    dataDir_ = nullptr;
    url_ = nullptr;
    startError_ = nullptr;
  }

  void SetUp() override {
    // If the suite setup failed, each test stops here with the recorded reason.
    ASSERT_EQ(startError_, nullptr) << *startError_;
    // Each test gets its own directory named after the test, holding a home folder.
    dir = *dataDir_ / ("out-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir / "home");
    // Every variable that LoadDefaultConfig or FetchGoogleCredentials reads is cleared, so
    // settings of the machine running the tests cannot leak into a case.
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_SHARED_CREDENTIALS_FILE",
                          "AWS_CONFIG_FILE", "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL",
                          "AWS_ENDPOINT_URL_S3", "GOOGLE_CREDENTIALS_S3_URI"}) {
      env.Set(v, std::nullopt);
    }
    // HOME points into the test directory, so the default ~/.aws paths resolve there.
    env.Set("HOME", (dir / "home").string());
  }

  // Stores an object through the front, signed like every other request.
  void Put(const std::string& key, const std::string& data) {
    // Put builds its Config directly instead of loading it, and it sends through the front, so the
    // upload's signature is verified as well.
    Config cfg{.credentials = {kAccessKey, kSecret, ""}, .region = "us-east-1", .endpoint = front.server.URL()};
    net::HttpRequest req{"PUT", ObjectURL(cfg, {kBucket, key}), {{"Content-Type", "application/json"}}, data};
    ASSERT_TRUE(SignV4(req, cfg.credentials, cfg.region, "s3", std::chrono::system_clock::now()));
    auto resp = net::HttpClient().Do(req, {.timeout = 10s});
    ASSERT_TRUE(resp) << resp.error().message();
    ASSERT_EQ(resp->status, 200) << resp->body;
  }

  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::filesystem::path* dataDir_;
  static std::string* url_;
  static std::string* startError_;
  static testing::ChildProcess* s3rver_;

  ScopedEnv env;
  std::filesystem::path dir;
  // The front is created per test against s3rver's address; the address is empty only when startup
  // failed, and SetUp then stops the test before use.
  VerifyingFront front{url_ != nullptr ? *url_ : std::string()};
};

std::filesystem::path* S3rverTest::dataDir_ = nullptr;
std::string* S3rverTest::url_ = nullptr;
std::string* S3rverTest::startError_ = nullptr;
testing::ChildProcess* S3rverTest::s3rver_ = nullptr;

const std::string kKeyFile = R"({"type":"service_account","client_email":"engine@p.iam.gserviceaccount.com"})";

TEST_F(S3rverTest, FetchesTheObjectIntoAnOwnerOnlyFile) {
  Put("google/client key.json", kKeyFile);
  env.Set("AWS_ACCESS_KEY_ID", kAccessKey);
  env.Set("AWS_SECRET_ACCESS_KEY", kSecret);
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", front.server.URL());
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://creds-bucket/google/client%20key.json");

  const auto dest = dir / "client_key1.json";
  // Existing content that is longer and world-readable checks that the file is fully replaced and
  // that its mode is narrowed to 0600.
  std::ofstream(dest) << "an older, longer file that must be replaced completely";
  ASSERT_EQ(::chmod(dest.c_str(), 0644), 0);
  auto got = FetchGoogleCredentials(Context::Background(), dest.string());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dest.string());
  EXPECT_EQ(Read(dest), kKeyFile);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(front.refused, 0);
  // The blank in the key travels as %20, in the path-style address under the endpoint.
  EXPECT_EQ(front.server.LastRequest().path, "/creds-bucket/google/client%20key.json");
}

// Credentials come from the credentials file and the region from the config file, both for profile
// "ci"; the general endpoint carries a trailing slash.
TEST_F(S3rverTest, SharedFilesAndGeneralEndpoint) {
  Put("shared.json", kKeyFile);
  std::filesystem::create_directories(dir / "home/.aws");
  std::ofstream(dir / "home/.aws/credentials") << "[ci]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n";
  std::ofstream(dir / "home/.aws/config") << "[profile ci]\nregion = eu-west-3\n";
  env.Set("AWS_PROFILE", "ci");
  env.Set("AWS_ENDPOINT_URL", front.server.URL() + "/");
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://creds-bucket/shared.json");
  auto got = FetchGoogleCredentials(Context::Background(), (dir / "key.json").string());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Read(dir / "key.json"), kKeyFile);
  // The region from the config file must appear in the signature's credential scope.
  EXPECT_NE(front.server.LastRequest().Header("Authorization")->find("/eu-west-3/s3/aws4_request"), std::string::npos);
}

TEST_F(S3rverTest, MissingObject) {
  env.Set("AWS_ACCESS_KEY_ID", kAccessKey);
  env.Set("AWS_SECRET_ACCESS_KEY", kSecret);
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", front.server.URL());
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://creds-bucket/missing.json");
  auto got = FetchGoogleCredentials(Context::Background(), (dir / "key.json").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("get s3 object s3://creds-bucket/missing.json: GetObject: status 404: NoSuchKey"))
      << got.error().message();
  // A failed fetch must leave no destination file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "key.json"));
}

TEST_F(S3rverTest, WrongSecretIsRefused) {
  Put("secret.json", kKeyFile);
  env.Set("AWS_ACCESS_KEY_ID", kAccessKey);
  env.Set("AWS_SECRET_ACCESS_KEY", "not-the-secret");
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", front.server.URL());
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://creds-bucket/secret.json");
  auto got = FetchGoogleCredentials(Context::Background(), (dir / "key.json").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with(
      "get s3 object s3://creds-bucket/secret.json: GetObject: status 403: SignatureDoesNotMatch"))
      << got.error().message();
  // Exactly one request, the GetObject, was refused by the front.
  EXPECT_EQ(front.refused, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "key.json"));
}

// This sends straight to s3rver without the front, so s3rver itself rejects the unknown key id.
TEST_F(S3rverTest, UnknownAccessKeyStraightToS3rver) {
  env.Set("AWS_ACCESS_KEY_ID", "NOBODY");
  env.Set("AWS_SECRET_ACCESS_KEY", kSecret);
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", *url_);
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://creds-bucket/whatever.json");
  auto got = FetchGoogleCredentials(Context::Background(), (dir / "key.json").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("get s3 object s3://creds-bucket/whatever.json: GetObject: status 403: InvalidAccessKeyId"))
      << got.error().message();
}

}  // namespace
}  // namespace vx::awsutil
