#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "awsutil/config.h"
#include "awsutil/s3.h"
#include "awsutil/sigv4.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::awsutil {
namespace {

using namespace std::chrono_literals;

using vx::testing::ScopedEnv;

// Every variable of the AWS chain unset, HOME pointing at an empty folder.
class AwsEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vx-aws-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_SHARED_CREDENTIALS_FILE",
                          "AWS_CONFIG_FILE", "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL",
                          "AWS_ENDPOINT_URL_S3", "GOOGLE_CREDENTIALS_S3_URI"}) {
      env.Set(v, std::nullopt);
    }
    env.Set("HOME", (dir / "home").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Write(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  ScopedEnv env;
  std::filesystem::path dir;
};

TEST(ParseS3URI, Locations) {
  struct Case {
    std::string in, bucket, key, err;
  } cases[] = {
      {"s3://bucket/key.json", "bucket", "key.json", ""},
      {"s3://bucket/folder/key.json", "bucket", "folder/key.json", ""},
      {"S3://bucket/key.json", "bucket", "key.json", ""},
      {"s3://bucket/a%20b.json", "bucket", "a b.json", ""},
      {"s3://bucket/my key.json", "bucket", "my key.json", ""},
      {"s3://bucket/key.json?versionId=3#frag", "bucket", "key.json", ""},
      {"s3://bucket//double", "bucket", "/double", ""},
      {"s3://bucket:9000/key", "bucket:9000", "key", ""},
      {"s3://bucket", "", "", "invalid s3 uri \"s3://bucket\": expected s3://bucket/key"},
      {"s3://bucket/", "", "", "invalid s3 uri \"s3://bucket/\": expected s3://bucket/key"},
      {"s3:///key", "", "", "invalid s3 uri \"s3:///key\": expected s3://bucket/key"},
      {"https://bucket/key", "", "", "expected s3:// scheme, got \"https://bucket/key\""},
      {"bucket/key", "", "", "expected s3:// scheme, got \"bucket/key\""},
      {"s3://bucket:x/key", "", "", "parse \"s3://bucket:x/key\": invalid port after host"},
  };
  for (const auto& c : cases) {
    auto r = parseS3URI(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->bucket, c.bucket) << c.in;
      EXPECT_EQ(r->key, c.key) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.err) << c.in;
    }
  }
  auto bad = parseS3URI("s3://bucket/%zz");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse \"s3://bucket/%zz\": ")) << bad.error().message();
}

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

// The GET-object example of the SigV4 documentation for S3.
TEST(SignV4, AWSDocumentationGetObjectExample) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = "https://examplebucket.s3.amazonaws.com/test.txt";
  req.headers = {{"Range", "bytes=0-9"},
                 {"x-amz-content-sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}};
  ASSERT_TRUE(SignV4(req, {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""}, "us-east-1", "s3",
                     At(2013, 5, 24, 0, 0, 0)));
  EXPECT_EQ(*net::FindHeader(req.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(*net::FindHeader(req.headers, "x-amz-date"), "20130524T000000Z");
  EXPECT_EQ(*net::FindHeader(req.headers, "Host"), "examplebucket.s3.amazonaws.com");
}

TEST(SignV4, SessionTokenIsSentAndSigned) {
  net::HttpRequest req{"GET", "https://b.s3.us-east-1.amazonaws.com/k", {}, ""};
  ASSERT_TRUE(SignV4(req, {"AKID", "secret", "session-token"}, "us-east-1", "s3", At(2026, 1, 2, 3, 4, 5)));
  EXPECT_EQ(*net::FindHeader(req.headers, "X-Amz-Security-Token"), "session-token");
  EXPECT_NE(net::FindHeader(req.headers, "Authorization")->find("x-amz-security-token"), std::string::npos);
}

TEST(ObjectURL, AddressingStyles) {
  Config custom{.region = "us-east-1", .endpoint = "http://127.0.0.1:4568"};
  EXPECT_EQ(ObjectURL(custom, {"creds", "dir/a b+c.json"}), "http://127.0.0.1:4568/creds/dir/a%20b%2Bc.json");
  Config aws{.region = "eu-west-1"};
  EXPECT_EQ(ObjectURL(aws, {"creds-bucket", "k.json"}), "https://creds-bucket.s3.eu-west-1.amazonaws.com/k.json");
  EXPECT_EQ(ObjectURL(aws, {"my.bucket", "k.json"}), "https://s3.eu-west-1.amazonaws.com/my.bucket/k.json");
  Config china{.region = "cn-north-1"};
  EXPECT_EQ(ObjectURL(china, {"bucket", "k"}), "https://bucket.s3.cn-north-1.amazonaws.com.cn/k");
}

TEST_F(AwsEnvTest, CredentialsRegionAndEndpointChain) {
  const std::string credsFile = Write(dir / "home/.aws/credentials",
                                      "# shared credentials\n[default]\naws_access_key_id = FILEKEY\n"
                                      "aws_secret_access_key = FILESECRET\n\n[work]\naws_access_key_id=WORKKEY\n"
                                      "aws_secret_access_key=WORKSECRET\naws_session_token = WORKTOKEN\n");
  const std::string configFile = Write(dir / "home/.aws/config",
                                       "[default]\nregion = eu-west-1\ns3 =\n  addressing_style = path\n"
                                       "[profile work]\nregion = ap-south-1\n[profile cfgonly]\n"
                                       "aws_access_key_id = CFGKEY\naws_secret_access_key = CFGSECRET\nregion = us-east-2\n");
  {  // the shared files of the default profile
    auto cfg = LoadDefaultConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->credentials.accessKeyID, "FILEKEY");
    EXPECT_EQ(cfg->credentials.secretAccessKey, "FILESECRET");
    EXPECT_EQ(cfg->region, "eu-west-1");
    EXPECT_EQ(cfg->endpoint, "");
  }
  {  // a named profile, credentials file first
    env.Set("AWS_PROFILE", "work");
    auto cfg = LoadDefaultConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->credentials.accessKeyID, "WORKKEY");
    EXPECT_EQ(cfg->credentials.sessionToken, "WORKTOKEN");
    EXPECT_EQ(cfg->region, "ap-south-1");
  }
  {  // credentials in the config file's profile
    env.Set("AWS_PROFILE", "cfgonly");
    auto cfg = LoadDefaultConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->credentials.accessKeyID, "CFGKEY");
    EXPECT_EQ(cfg->region, "us-east-2");
  }
  {  // environment variables win; AWS_REGION before AWS_DEFAULT_REGION
    env.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
    env.Set("AWS_SECRET_ACCESS_KEY", "ENVSECRET");
    env.Set("AWS_SESSION_TOKEN", "ENVTOKEN");
    env.Set("AWS_DEFAULT_REGION", "sa-east-1");
    auto cfg = LoadDefaultConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->credentials.accessKeyID, "ENVKEY");
    EXPECT_EQ(cfg->credentials.sessionToken, "ENVTOKEN");
    EXPECT_EQ(cfg->region, "sa-east-1");
    env.Set("AWS_REGION", "us-west-1");
    EXPECT_EQ(LoadDefaultConfig()->region, "us-west-1");
  }
  {  // endpoints: the S3 one before the general one, trailing "/" dropped
    env.Set("AWS_ENDPOINT_URL", "http://127.0.0.1:9000/");
    EXPECT_EQ(LoadDefaultConfig()->endpoint, "http://127.0.0.1:9000");
    env.Set("AWS_ENDPOINT_URL_S3", "https://s3.example.net");
    EXPECT_EQ(LoadDefaultConfig()->endpoint, "https://s3.example.net");
    env.Set("AWS_ENDPOINT_URL_S3", "s3.example.net");
    auto bad = LoadDefaultConfig();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid AWS_ENDPOINT_URL_S3 \"s3.example.net\": expected http(s)://host[:port]");
  }
  {  // files named by the variables
    env.Set("AWS_ACCESS_KEY_ID", std::nullopt);
    env.Set("AWS_ENDPOINT_URL_S3", std::nullopt);
    env.Set("AWS_REGION", std::nullopt);
    env.Set("AWS_DEFAULT_REGION", std::nullopt);
    env.Set("AWS_PROFILE", std::nullopt);
    env.Set("AWS_SHARED_CREDENTIALS_FILE", Write(dir / "elsewhere/creds", "[default]\naws_access_key_id=OTHER\naws_secret_access_key=S\n"));
    env.Set("AWS_CONFIG_FILE", Write(dir / "elsewhere/config", "[profile default]\nregion=eu-north-1\n"));
    auto cfg = LoadDefaultConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->credentials.accessKeyID, "OTHER");
    EXPECT_EQ(cfg->region, "eu-north-1");
  }
  (void)credsFile;
  (void)configFile;
}

TEST_F(AwsEnvTest, MissingPieces) {
  auto none = LoadDefaultConfig();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("no AWS credentials: ")) << none.error().message();
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  auto noRegion = LoadDefaultConfig();
  ASSERT_FALSE(noRegion);
  EXPECT_TRUE(noRegion.error().message().starts_with("no AWS region: ")) << noRegion.error().message();
  env.Set("AWS_REGION", "evil.example.com/x");
  auto badRegion = LoadDefaultConfig();
  ASSERT_FALSE(badRegion);
  EXPECT_EQ(badRegion.error().message(), "invalid AWS region \"evil.example.com/x\"");
}

TEST_F(AwsEnvTest, FetchWithoutLocationDoesNothing) {
  testing::FakeHttpServer s3([](const testing::FakeRequest&) { return testing::TextResponse(200, "{}"); });
  env.Set("AWS_ENDPOINT_URL_S3", s3.URL());
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  env.Set("AWS_REGION", "us-east-1");
  const std::string dest = (dir / "key.json").string();
  for (std::optional<std::string> v : {std::optional<std::string>(), std::optional<std::string>("")}) {
    env.Set("GOOGLE_CREDENTIALS_S3_URI", v);
    auto r = FetchGoogleCredentials(Context::Background(), dest);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
  }
  EXPECT_EQ(s3.RequestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(AwsEnvTest, FetchFailuresNameTheStep) {
  testing::FakeHttpServer s3([](const testing::FakeRequest&) {
    return testing::FakeResponse{.status = 403,
                                 .headers = {{"Content-Type", "application/xml"}},
                                 .body = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                                         "<Message>Access Denied</Message></Error>"};
  });
  const std::string dest = (dir / "key.json").string();
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "https://bucket/key.json");
  EXPECT_EQ(FetchGoogleCredentials(Context::Background(), dest).error().message(),
            "parse GOOGLE_CREDENTIALS_S3_URI: expected s3:// scheme, got \"https://bucket/key.json\"");
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://bucket/key.json");
  auto noCreds = FetchGoogleCredentials(Context::Background(), dest);
  ASSERT_FALSE(noCreds);
  EXPECT_TRUE(noCreds.error().message().starts_with("load AWS config: no AWS credentials")) << noCreds.error().message();
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", s3.URL());
  auto denied = FetchGoogleCredentials(Context::Background(), dest);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "get s3 object s3://bucket/key.json: GetObject: status 403: AccessDenied: Access Denied");
  EXPECT_TRUE(denied.error().Is(ErrorKind::kHTTPStatus, 403));
  EXPECT_EQ(s3.LastRequest().path, "/bucket/key.json");
  EXPECT_FALSE(std::filesystem::exists(dest));

  testing::FakeHttpServer gone;
  env.Set("AWS_ENDPOINT_URL_S3", gone.URL());
  gone.Stop();
  auto unreachable = FetchGoogleCredentials(Context::Background(), dest);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("get s3 object s3://bucket/key.json: GetObject: Get \""))
      << unreachable.error().message();
}

// An endpoint that takes the connection and never answers: the fetch gives up at its time-out
// instead of holding up the server's start for good.
TEST_F(AwsEnvTest, FetchFromAStalledEndpointEndsAtTheTimeout) {
  // Connections complete in the listen queue and are never accepted, let alone answered.
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 16), 0);
  ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://bucket/key.json");
  const std::string dest = (dir / "key.json").string();

  auto fetch = std::async(std::launch::async, [&] { return FetchGoogleCredentials(Context::Background(), dest, 300ms); });
  const bool ended = fetch.wait_for(30s) == std::future_status::ready;
  ::close(l);  // resets a connection still waiting, so a fetch that did not end comes back now
  ASSERT_TRUE(ended) << "the fetch waited for the stalled endpoint past its time-out";
  auto r = fetch.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("get s3 object s3://bucket/key.json: GetObject: ")) << r.error().message();
  EXPECT_NE(r.error().message().find("context deadline exceeded"), std::string::npos) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(AwsEnvTest, FetchReplacesTheFileOwnerOnly) {
  testing::FakeHttpServer s3([](const testing::FakeRequest&) { return testing::TextResponse(200, "{\"new\":true}"); });
  env.Set("AWS_ACCESS_KEY_ID", "K");
  env.Set("AWS_SECRET_ACCESS_KEY", "S");
  env.Set("AWS_REGION", "us-east-1");
  env.Set("AWS_ENDPOINT_URL_S3", s3.URL());
  env.Set("GOOGLE_CREDENTIALS_S3_URI", "s3://bucket/key.json");
  const std::string path = Write(dir / "key.json", "old contents that are longer");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto r = FetchGoogleCredentials(Context::Background(), path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, path);
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{\"new\":true}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);

  const std::string absent = (dir / "absent/key.json").string();
  auto missing = FetchGoogleCredentials(Context::Background(), absent);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("write " + absent + ": ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos) << missing.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

}  // namespace
}  // namespace vx::awsutil
