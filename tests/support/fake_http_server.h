// A scripted HTTP/1.1 server on 127.0.0.1 for tests: records every request, counts accepted
// connections, answers with whatever the test's handler returns. Keep-alive is honoured. It can
// also go down (connections refused) and come back on the same port.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace vx::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;    // target without the query
  std::string query;   // after "?", without it
  net::Headers headers;
  std::string body;
  int connection = 0;  // 1-based number of the connection it arrived on
  const std::string* Header(std::string_view name) const { return net::FindHeader(headers, name); }
};

struct FakeResponse {
  int status = 200;
  net::Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool closeConnection = false;        // close after answering
  bool dropConnection = false;         // close without answering
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeHttpServer(Handler handler = nullptr);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  void SetHandler(Handler h);
  int Port() const;
  std::string URL() const;  // "http://127.0.0.1:<port>"
  std::vector<FakeRequest> Requests() const;
  FakeRequest LastRequest() const;
  size_t RequestCount() const;
  int Connections() const;
  // Down: the listener closes and every open connection is dropped, so clients are refused
  // until SetDown(false) listens again on the same port. Requests being answered when it goes
  // down get no answer.
  void SetDown(bool down);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Helpers for handlers.
FakeResponse JsonResponse(int status, std::string body);
FakeResponse TextResponse(int status, std::string body);

}  // namespace vx::testing
