// Helpers for the speech-engine tests: one-variable environment overrides, a token source that hands out a
// fixed token, a multipart/form-data reader, and a one-shot raw HTTP capture for checking bytes
// exactly as they leave the client.
#pragma once

#include <boost/asio.hpp>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "googleauth/client_options.h"
#include "net/http_client.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace vx::testing {

// One variable set (or, with nullopt, unset) for the scope, in constructor form.
class EnvVar {
 public:
  EnvVar(const std::string& name, std::optional<std::string> value) { env_.Set(name, std::move(value)); }

 private:
  ScopedEnv env_;
};

// Hands out "tok" (or fails with `failure` when set) and counts the calls.
class FixedTokenSource : public googleauth::OAuthTokenSource {
 public:
  Result<googleauth::AccessToken> Token() override {
    ++calls;
    if (!failure.empty()) return Fail(failure);
    googleauth::AccessToken t;
    t.accessToken = token;
    t.expiry = std::chrono::system_clock::now() + std::chrono::hours(1);
    return t;
  }
  std::string token = "tok";
  std::string failure;
  std::atomic<int> calls{0};
};

struct FormPart {
  net::Headers headers;  // in the order they appear
  std::string body;
};

// Splits a multipart/form-data body by the boundary of its Content-Type. Empty on a malformed body.
inline std::vector<FormPart> ParseMultipart(std::string_view contentType, std::string_view body) {
  std::vector<FormPart> parts;
  const auto at = contentType.find("boundary=");
  if (at == std::string_view::npos) return {};
  const std::string delim = "--" + std::string(contentType.substr(at + 9));
  size_t pos = body.find(delim);
  if (pos != 0) return {};
  for (;;) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return {};
    pos += 2;
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return {};
    FormPart p;
    std::string_view head = body.substr(pos, headEnd - pos);
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return {};
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      p.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    }
    const size_t next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string_view::npos) return {};
    p.body = std::string(body.substr(headEnd + 4, next - headEnd - 4));
    parts.push_back(std::move(p));
    pos = next + 2;
  }
}

// Accepts one connection on 127.0.0.1, reads one request as raw bytes (head and a body of
// Content-Length bytes), answers with `response` and closes.
class RawCapture {
 public:
  explicit RawCapture(std::string response) : response_(std::move(response)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Run(); });
  }
  ~RawCapture() { Join(); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request bytes; waits for the exchange to end.
  std::string Request() {
    Join();
    return raw_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket sock(io_);
    acceptor_.accept(sock, ec);
    if (ec) return;
    char buf[4096];
    size_t need = std::string::npos;
    while (raw_.size() < need) {
      size_t n = sock.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      raw_.append(buf, n);
      const size_t headEnd = raw_.find("\r\n\r\n");
      if (need == std::string::npos && headEnd != std::string::npos) {
        size_t len = 0;
        for (std::string_view key : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
          size_t k = raw_.find(key);
          if (k != std::string::npos && k < headEnd) len = std::stoul(raw_.substr(k + key.size()));
        }
        need = headEnd + 4 + len;
      }
    }
    boost::asio::write(sock, boost::asio::buffer(response_), ec);
    sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::string response_;
  std::string raw_;
  std::thread thread_;
};

// A request header's value, or "<absent>" (so that a missing header reads clearly in a failure).
inline std::string Header(const FakeRequest& r, std::string_view name) {
  const std::string* v = r.Header(name);
  return v == nullptr ? "<absent>" : *v;
}

}  // namespace vx::testing
