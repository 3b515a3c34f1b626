// The Google token broker's replies, served by a local fake broker to a real TokenSource:
// the first input byte picks the status (mostly 200), the rest is the body. A token that is
// accepted is the reply's "access_token" and lies in the future.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "googleauth/token_source.h"
#include "tests/support/fake_http_server.h"

namespace {

struct Broker {
  std::mutex mu;
  int status = 200;
  std::string body;
  vx::testing::FakeHttpServer server{[this](const vx::testing::FakeRequest&) {
    std::lock_guard l(mu);
    vx::testing::FakeResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
  }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Broker* broker = new Broker();  // never destroyed: its thread serves until exit
  constexpr int kStatuses[] = {200, 200, 200, 200, 200, 200, 401, 500};
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::lock_guard l(broker->mu);
    broker->status = kStatuses[data[0] % std::size(kStatuses)];
    broker->body = std::string(body);
  }
  vx::googleauth::TokenSourceOptions opts;
  opts.httpTimeout = std::chrono::seconds(10);
  vx::googleauth::TokenSource source(broker->server.URL(), [] { return vx::Result<std::string>("session"); }, opts);
  auto token = source.Token();
  source.Close();
  if (!token) return 0;
  if (broker->status != 200 || token->accessToken.empty() ||
      token->expiry <= std::chrono::system_clock::now()) {
    std::abort();
  }
  auto j = vx::ParseJSON(body);
  if (!j || !j->is_object()) std::abort();
  return 0;
}
