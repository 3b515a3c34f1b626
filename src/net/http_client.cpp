/*
 * Runs HTTP exchanges through libcurl and builds multipart/form-data bodies. Do takes a pooled
 * Handle and resets its easy handle. It then sets the options and the request, and runs the
 * transfer on the handle's own multi handle so a done context can wake it. Received data flows
 * through a Transfer record: OnHeaderLine collects headers and decides which response is final,
 * and OnBodyBytes applies the byte cap and the streaming callback. The results are turned into a
 * response or an error prefixed with the method and URL.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "common/format.h"
#include "common/text.h"

namespace vx::net {

Error StatusError(std::string_view op, const HttpResponse& resp) {
  // For example, op "upload" with a 404 reply "not found" gives "upload: status 404: not found".
  return Error(fmt::format("{}: status {}: {}", op, resp.status, resp.body), ErrorKind::kHTTPStatus, resp.status);
}

Error StatusError(std::string_view op, int status, std::string_view detail) {
  // With an empty op and an empty detail, status 500 gives just "status 500".
  std::string text = op.empty() ? fmt::format("status {}", status) : fmt::format("{}: status {}", op, status);
  if (!detail.empty()) text.append(": ").append(detail);
  return Error(std::move(text), ErrorKind::kHTTPStatus, status);
}
namespace {

void GlobalInit() {
  // A function-local static is initialised once, even when several threads construct clients at
  // the same time, so curl_global_init runs a single time.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// What is cut from both ends of a received header's name and value.
constexpr std::string_view kHeaderBlanks = " \t\r\n";

}  // namespace

const std::string* FindHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    // This returns the first match, so a header that occurs twice yields its earlier value.
    if (EqualFoldASCII(k, name)) return &v;
  }
  return nullptr;
}

std::string MethodForError(std::string_view method) {
  if (method.empty()) return {};
  // For example, "POST" and "post" both give "Post"; a one-letter method is only uppercased.
  return ToUpperASCII(method.substr(0, 1)) + ToLowerASCII(method.substr(1));
}

// One easy handle inside its own multi handle: the multi handle keeps the connection cache,
// and curl_multi_wakeup lets a context cancel a transfer at once.
struct HttpClient::Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handle() {
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  ~Handle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

HttpClient::HttpClient() { GlobalInit(); }
HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::Take() {
  {
    std::lock_guard l(mu_);
    // The most recently returned handle is reused first, since its connections are likely still
    // open.
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void HttpClient::Give(std::unique_ptr<Handle> h) {
  std::lock_guard l(mu_);
  // At most 16 handles are kept idle; any further handle is destroyed here, along with its
  // connections.
  if (idle_.size() < 16) idle_.push_back(std::move(h));
}

namespace {

// Per-call state shared by the two libcurl callbacks and Do. headersDone makes onHeaders run at
// most once. stoppedByCaller and capped tell Do why libcurl aborted. bodyBytes counts only the
// bytes kept.
struct Transfer {
  const RequestOptions* opts;
  HttpResponse resp;
  bool headersDone = false;
  bool stoppedByCaller = false;
  bool capped = false;
  size_t bodyBytes = 0;
  CURL* easy = nullptr;
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each status line opens a new response, so header lines from earlier responses are dropped.
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue or a followed redirect): start over.
    t->resp.headers.clear();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // A response is final when its code is 200 or higher, unless it is a 3xx with Location that
    // libcurl will follow. For example, a 100 or a followed 302 is skipped, while a 302 with
    // followRedirects off is final.
    bool final = code >= 200 && !(t->opts->followRedirects && code >= 300 && code < 400 &&
                                  FindHeader(t->resp.headers, "Location") != nullptr);
    if (final && !t->headersDone) {
      t->headersDone = true;
      t->resp.status = static_cast<int>(code);
      if (t->opts->onHeaders && !t->opts->onHeaders(t->resp.status, t->resp.headers)) {
        t->stoppedByCaller = true;
        // Returning fewer bytes than given makes libcurl abort the transfer, which is how
        // onHeaders stops it.
        return 0;
      }
    }
    return line.size();
  }
  auto colon = line.find(':');
  // Lines without a colon, such as folded continuations, are ignored.
  if (colon != std::string_view::npos) {
    t->resp.headers.emplace_back(Trim(line.substr(0, colon), kHeaderBlanks),
                                 Trim(line.substr(colon + 1), kHeaderBlanks));
  }
  return line.size();
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view chunk(data, len);
  const size_t cap = t->opts->maxBodyBytes;
  if (cap > 0 && t->bodyBytes + len > cap) {
    // With a cap of 10, 8 bytes kept and a 5-byte chunk, only 2 bytes are kept. Once the cap is
    // reached, later chunks shrink to nothing and onBody is not called with them.
    chunk = chunk.substr(0, cap - t->bodyBytes);
    t->capped = true;
  }
  t->bodyBytes += chunk.size();
  if (t->opts->onBody) {
    if (!chunk.empty() && !t->opts->onBody(chunk)) {
      t->stoppedByCaller = true;
      return 0;
    }
  } else {
    t->resp.body.append(chunk);
  }
  // Returning 0 makes libcurl fail with a write error; Do turns that back into success with
  // truncated set.
  if (t->capped) return 0;  // stop reading: the rest is not wanted
  return len;
}

// Options of every exchange: callbacks into t, the redirect and protocol policy, the
// time-out, content decoding.
void SetTransferOptions(CURL* e, Transfer& t, char* errbuf, const RequestOptions& opts) {
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // This keeps libcurl from using signals for time-outs, which matters when threads share a
  // process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBodyBytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, opts.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // An empty string makes libcurl offer every encoding it supports and decode the reply.
  if (opts.decodeContent) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  auto timeout = opts.timeout;
  if (auto dl = opts.ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
    // An expired deadline is clamped to 1 ms, because 0 would mean no time-out to libcurl.
    if (left.count() < 1) left = std::chrono::milliseconds(1);
    // The earlier of the two limits wins: a 5000 ms timeout with a deadline 1200 ms away gives
    // 1200 ms.
    if (timeout.count() == 0 || left < timeout) timeout = left;
  }
  if (timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The method, body and header lines of req. The returned list must outlive the transfer.
HeaderList SetRequest(CURL* e, const HttpRequest& req) {
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  const std::string& m = req.method;
  if (m == "GET" && req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // libcurl does not copy POSTFIELDS, so req.body must stay alive until Perform returns.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  }

  curl_slist* hdrs = nullptr;
  bool hasAccept = false, hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    if (EqualFoldASCII(k, "Accept")) hasAccept = true;
    if (EqualFoldASCII(k, "Content-Type")) hasContentType = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // libcurl's own defaults are left out unless the caller asked for them.
  if (!hasAccept) hdrs = curl_slist_append(hdrs, "Accept:");
  // This drops the form Content-Type that libcurl would otherwise add for a POSTFIELDS body.
  if (!hasContentType && m != "GET" && m != "HEAD") hdrs = curl_slist_append(hdrs, "Content-Type:");
  // An empty "Expect:" stops libcurl from waiting for a 100 Continue before sending a body.
  hdrs = curl_slist_append(hdrs, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);
  return HeaderList(hdrs, &curl_slist_free_all);
}

struct Outcome {
  CURLcode rc = CURLE_OK;
  bool cancelled = false;  // the context ended the transfer
};

// Runs the transfer on its own multi handle until it ends or the context is done; a done
// context wakes the poll at once.
Outcome Perform(CURLM* multi, CURL* e, const Context& ctx) {
  curl_multi_add_handle(multi, e);
  std::atomic<bool> cancelled{false};
  // The callback may run on another thread, so the flag is atomic and curl_multi_wakeup breaks the
  // poll at once.
  Registration reg = ctx.OnDone([&] {
    cancelled.store(true);
    curl_multi_wakeup(multi);
  });

  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      // A multi-handle failure has no transfer code of its own, so it is reported as
      // CURLE_FAILED_INIT.
      rc = CURLE_FAILED_INIT;
      break;
    }
    int msgs = 0;
    bool finished = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &msgs)) {
      if (msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    if (cancelled.load()) break;
    // The poll wakes on socket activity, on a wakeup, or after at most one second.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (cancelled.load()) break;
  }
  // The registration ends before the function returns, because the callback holds references to
  // locals of this frame.
  reg.Reset();
  curl_multi_remove_handle(multi, e);
  return {rc, cancelled.load()};
}

// A failed transfer as an error: a time-out has kind ErrorKind::kDeadlineExceeded (or is the context's
// own error once it is done); anything else has kind ErrorKind::kTransport with libcurl's code.
Error TransferError(CURLcode rc, const char* errbuf, const Context& ctx) {
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (ctx.Done()) return ctx.Err();
    return Error("context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                 ErrorKind::kDeadlineExceeded);
  }
  // libcurl's error buffer has the more specific text when it is filled; the generic text for the
  // code is the fallback.
  std::string why = errbuf[0] != 0 ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return Error(std::move(why), ErrorKind::kTransport, static_cast<int>(rc));
}

}  // namespace

Result<HttpResponse> HttpClient::Do(const HttpRequest& req, const RequestOptions& opts) {
  const std::string prefix = fmt::format("{} {}", MethodForError(req.method), Quote(req.url));
  // An already-done context fails before any handle is taken.
  if (opts.ctx.Done()) return FailWrap(prefix, opts.ctx.Err());

  auto h = Take();
  CURL* e = h->easy;
  curl_easy_reset(e);
  Transfer t;
  t.opts = &opts;
  t.easy = e;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SetTransferOptions(e, t, errbuf, opts);
  Outcome done;
  {
    // The header list is freed once Perform returns; curl_easy_reset on the next use clears the
    // pointer to it.
    HeaderList hdrs = SetRequest(e, req);
    done = Perform(h->multi, e, opts.ctx);
  }

  // The connection may be mid-transfer: drop this handle rather than reuse it.
  if (done.cancelled) return FailWrap(prefix, opts.ctx.Err());
  // The cap stopped reading after the final headers arrived, so the write error from OnBodyBytes
  // counts as success.
  if (t.capped && t.headersDone && !t.stoppedByCaller) {
    done.rc = CURLE_OK;
    t.resp.truncated = true;
  }
  if (done.rc != CURLE_OK) {
    // After a transport failure, the handle is not returned to the pool and is destroyed with its
    // connection.
    if (!t.stoppedByCaller) return FailWrap(prefix, TransferError(done.rc, errbuf, opts.ctx));
    Give(std::move(h));
    // A stop requested by onHeaders or onBody returns the handle to the pool.
    return FailWrap(prefix, Error("stopped by caller", ErrorKind::kAborted));
  }
  if (!t.headersDone) {
    long code = 0;
    // If no response was marked final, the status is read from libcurl instead.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    t.resp.status = static_cast<int>(code);
  }
  if (t.capped) t.resp.truncated = true;
  Give(std::move(h));
  return std::move(t.resp);
}

MultipartWriter::MultipartWriter() {
  unsigned char raw[30];
  // 30 random bytes give 60 hex digits.
  RAND_bytes(raw, sizeof raw);
  boundary_ = HexEncode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

MultipartWriter::MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

namespace {
std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
}  // namespace

void MultipartWriter::AddPart(Headers headers, std::string_view data) {
  // The sort compares bytes, so Content-Disposition comes before Content-Type. Being stable, it
  // keeps headers with equal names in the order given.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The CRLF before a delimiter belongs to the delimiter, so only parts after the first one start
  // with it.
  body_.append(any_ ? "\r\n--" : "--").append(boundary_).append("\r\n");
  for (const auto& [k, v] : headers) {
    body_.append(k).append(": ");
    // A line break in a value (a name, a file name, a type) would start a header of its own:
    // it is written percent-encoded, as browsers write it.
    for (char c : v) {
      if (c == '\r') body_.append("%0D");
      else if (c == '\n') body_.append("%0A");
      else body_.push_back(c);
    }
    body_.append("\r\n");
  }
  body_.append("\r\n").append(data);
  any_ = true;
}

void MultipartWriter::AddField(std::string_view name, std::string_view value) {
  // EscapeQuotes turns a"b into a\"b, so the name cannot end the quoted string early.
  AddPart({{"Content-Disposition", fmt::format("form-data; name=\"{}\"", EscapeQuotes(name))}}, value);
}

void MultipartWriter::AddFile(std::string_view field, std::string_view filename, std::string_view data,
                              std::string_view contentType) {
  AddPart({{"Content-Disposition",
            fmt::format("form-data; name=\"{}\"; filename=\"{}\"", EscapeQuotes(field), EscapeQuotes(filename))},
           {"Content-Type", std::string(contentType)}},
          data);
}

std::string MultipartWriter::Finish() {
  // With no parts, the body is just "--boundary--\r\n".
  body_.append(any_ ? "\r\n--" : "--").append(boundary_).append("--\r\n");
  // body_ is moved out, so a second call does not return the same body.
  return std::move(body_);
}

}  // namespace vx::net
