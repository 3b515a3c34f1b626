// The shared HTTP client (libcurl): overall time-out, redirect policy, cancellation through a
// context, a cap on the bytes read, streaming bodies, and connections kept alive across calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace vx::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, matched case-insensitively; null when absent.
const std::string* FindHeader(const Headers& h, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;  // the body was longer than RequestOptions::maxBodyBytes
  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
};

// A service's refusal as an error: "<op>: status <code>: <body as received>", of kind
// ErrorKind::kHTTPStatus with the status as its code.
Error StatusError(std::string_view op, const HttpResponse& resp);
// The same from parts: "[<op>: ]status <code>[: <detail>]" (an empty op or detail is left out),
// for services whose refusal needs picking out of the body first.
Error StatusError(std::string_view op, int status, std::string_view detail);

struct RequestOptions {
  std::chrono::milliseconds timeout{0};  // whole exchange; 0 = none
  bool followRedirects = false;           // false: a 3xx is returned as it is
  size_t maxBodyBytes = 0;                // 0 = no cap; beyond it reading stops and `truncated` is set
  // Undo a Content-Encoding of the reply (gzip, deflate, br, zstd), so the body arrives as the
  // plain representation. An Accept-Encoding header of the request is sent as it is; without
  // one, libcurl offers the encodings it can undo.
  bool decodeContent = false;
  Context ctx;                            // cancels the exchange when done
  // Called once the status line and headers of the final response are in; returning false
  // stops the exchange before the body is read (the result is then an error of kind ErrorKind::kAborted).
  std::function<bool(int status, const Headers& headers)> onHeaders;
  // When set, body bytes go here instead of into HttpResponse::body; returning false stops.
  std::function<bool(std::string_view chunk)> onBody;
};


// Thread-safe; handles and their connections are pooled and reused across calls.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Errors read like `Post "https://host/path": <reason>`; a time-out or a done context has
  // kind ErrorKind::kDeadlineExceeded or ErrorKind::kCanceled in its chain.
  Result<HttpResponse> Do(const HttpRequest& req, const RequestOptions& opts = {});

 private:
  struct Handle;
  std::unique_ptr<Handle> Take();
  void Give(std::unique_ptr<Handle> h);
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

// multipart/form-data bodies in the usual form: parts separated by "--boundary", each part's
// headers sorted by name, closed with "--boundary--".
class MultipartWriter {
 public:
  MultipartWriter();  // random 60-hex-digit boundary
  explicit MultipartWriter(std::string boundary);
  void AddField(std::string_view name, std::string_view value);
  void AddFile(std::string_view field, std::string_view filename, std::string_view data,
               std::string_view contentType = "application/octet-stream");
  // Adds a part with the given headers (written sorted by name).
  void AddPart(Headers headers, std::string_view data);
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }
  // The finished body (closing delimiter included). Call once, after the last part.
  std::string Finish();
  const std::string& Boundary() const { return boundary_; }

 private:
  std::string boundary_;
  std::string body_;
  bool any_ = false;
};

// Method as it appears in error texts: "Get", "Post".
std::string MethodForError(std::string_view method);

}  // namespace vx::net
