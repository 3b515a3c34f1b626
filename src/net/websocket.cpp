/*
 * Serves WebSocket connections on top of Beast. AcceptWebSocket only checks the handshake headers
 * and stores the options and callback in resp.upgrade; RunUpgrade later configures the stream,
 * answers the handshake, starts a private I/O thread and runs the callback with a WebSocket. Read
 * and WriteText post stream work to that thread and block on a condition variable or a future.
 * Impl's mutex guards reading, ready, terminal and closed. Close is idempotent and ends the I/O
 * thread.
 */
#include "net/websocket.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "common/log.h"
#include "common/text.h"
#include "net/upgrade_internal.h"

namespace vx::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// All stream operations run on one I/O thread that owns the connection's io_context; Read and
// WriteText hand work to it and wait. A read that times out stays outstanding, so the stream
// never sees a cancelled read and stays usable.
struct WebSocket::Impl {
  // io is the context behind the socket's executor. The work guard keeps io.run() from returning
  // while no operation is pending.
  explicit Impl(tcp::socket& sock)
      : io(static_cast<asio::io_context&>(sock.get_executor().context())),
        ws(sock),
        work(asio::make_work_guard(io)) {}

  asio::io_context& io;
  websocket::stream<tcp::socket&> ws;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread ioThread;
  beast::flat_buffer buffer;

  std::mutex mu;
  std::condition_variable cv;
  bool reading = false;                       // an async read is outstanding
  // Set by the read completion and cleared by Read when it hands the result out.
  std::optional<ReadResult> ready;            // the finished read, not yet taken
  std::optional<ReadResult> terminal;         // once closed or failed, every read returns this
  bool closed = false;

  void Start() {
    ioThread = std::thread([this] {
      // restart clears any stopped state left on the context, so run() can process handlers again.
      io.restart();
      for (;;) {
        try {
          // run() returns only after Close resets the work guard and every pending handler has
          // finished.
          io.run();
          return;
        } catch (const std::exception& e) {
          // A completion that threw: this connection is over, the process goes on. The loop
          // keeps running what is left so that every waiting Read and WriteText returns.
          Logf("websocket: connection failed: {}", e.what());
          Abort("connection failed");
        }
      }
    });
  }

  // Runs on the I/O thread: ends the connection and wakes readers.
  void Abort(const char* reason) {
    beast::error_code ec;
    // Shutdown and cancel make every outstanding read and write complete with an error, which
    // wakes their waiters.
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws.next_layer().cancel(ec);
    {
      std::lock_guard l(mu);
      if (!terminal) terminal = ReadResult{ReadStatus::kError, reason};
    }
    cv.notify_all();
  }

  void StartRead() {
    // Each read starts with an empty buffer, so a message never carries leftovers from the one
    // before.
    buffer.clear();
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      ReadResult r;
      if (!ec) {
        r.status = ReadStatus::kMessage;
        r.message = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed) {
        r.status = ReadStatus::kClosed;
      } else {
        r.status = ReadStatus::kError;
        r.message = ec.message();
      }
      {
        std::lock_guard l(mu);
        // The completion only sets ready; Read decides whether the result also becomes terminal.
        ready = std::move(r);
      }
      cv.notify_all();
    });
  }

  // The closed flag makes a second call, such as the one from the destructor, return at once.
  void Close() {
    {
      std::lock_guard l(mu);
      if (closed) return;
      closed = true;
    }
    // The shutdown is posted because stream operations belong to the I/O thread; it fails any
    // blocked write or read.
    asio::post(io, [this] {
      beast::error_code ec;
      ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws.next_layer().cancel(ec);
    });
    // Releasing the guard lets run() return once the posted shutdown and the failed completions
    // have run; then the thread can be joined.
    work.reset();
    if (ioThread.joinable()) ioThread.join();
    std::lock_guard l(mu);
    if (!terminal) terminal = ReadResult{ReadStatus::kError, "connection closed"};
    cv.notify_all();
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() { Close(); }

void WebSocket::Close() { impl_->Close(); }

WebSocket::ReadResult WebSocket::Read(std::chrono::steady_clock::duration timeout) {
  Impl& im = *impl_;
  std::unique_lock l(im.mu);
  if (im.terminal) return *im.terminal;
  if (im.closed) return ReadResult{ReadStatus::kError, "connection closed"};
  if (!im.reading) {
    im.reading = true;
    asio::post(im.io, [&im] { im.StartRead(); });
  }
  // On timeout, reading stays true, so the next call waits on the same outstanding read instead of
  // posting a second one.
  if (!im.cv.wait_for(l, timeout, [&] { return im.ready.has_value() || im.terminal.has_value(); })) {
    return ReadResult{ReadStatus::kTimeout, {}};
  }
  if (!im.ready) return *im.terminal;
  ReadResult r = std::move(*im.ready);
  im.ready.reset();
  im.reading = false;
  // A close or error becomes terminal, so every later Read returns it at once without touching the
  // stream.
  if (r.status != ReadStatus::kMessage) im.terminal = r;
  return r;
}

Status WebSocket::WriteText(std::string text) {
  Impl& im = *impl_;
  // text and done are captured by reference; that is valid because this call does not return until
  // the write completes.
  std::promise<beast::error_code> done;
  auto result = done.get_future();
  {
    // Posting under the mutex means Close cannot set closed between the check and the post.
    std::lock_guard l(im.mu);
    if (im.closed) return Fail("websocket: connection closed");
    asio::post(im.io, [&im, &text, &done] {
      im.ws.text(true);
      im.ws.async_write(asio::buffer(text), [&done](beast::error_code ec, size_t) { done.set_value(ec); });
    });
  }
  beast::error_code ec = result.get();
  if (ec) return Fail("websocket: write: " + ec.message());
  return {};
}

namespace {

void PlainError(Response& resp, int status, std::string_view text) {
  resp.status = status;
  resp.Set("Content-Type", "text/plain; charset=utf-8");
  resp.Set("X-Content-Type-Options", "nosniff");
  resp.Set("Sec-Websocket-Version", "13");
  resp.body = std::string(text) + "\n";
}

// Matches name case-insensitively across every header with that name and scans each comma list
// with spaces and tabs trimmed: "keep-alive, Upgrade" matches the token "upgrade".
bool HeaderHasToken(const Request& req, std::string_view name, std::string_view token) {
  for (const auto& [k, v] : req.headers) {
    if (!EqualFoldASCII(k, name)) continue;
    std::string_view s = v;
    while (!s.empty()) {
      size_t comma = s.find(',');
      std::string_view part = s.substr(0, comma);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (EqualFoldASCII(part, token)) return true;
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

bool AcceptWebSocket(const Request& req, Response& resp, WebSocketOptions opts, std::function<void(WebSocket&)> fn) {
  if (req.method != "GET") {
    PlainError(resp, 405, "Method Not Allowed");
    return false;
  }
  const std::string* key = req.Header("Sec-WebSocket-Key");
  if (!HeaderHasToken(req, "Connection", "upgrade") || !HeaderHasToken(req, "Upgrade", "websocket") ||
      !HeaderHasToken(req, "Sec-WebSocket-Version", "13") || key == nullptr || key->size() != 24 ||
      !req.canUpgrade) {
    PlainError(resp, 400, "Bad Request");
    return false;
  }
  auto st = std::make_shared<UpgradeState>();
  st->opts = opts;
  st->fn = std::move(fn);
  // Nothing is answered here; the connection thread takes resp.upgrade and calls RunUpgrade after
  // the handler returns.
  resp.upgrade = std::move(st);
  return true;
}

void RunUpgrade(tcp::socket& sock, const http::request<http::string_body>& req, const UpgradeState& state) {
  auto impl = std::make_unique<WebSocket::Impl>(sock);
  auto& ws = impl->ws;
  ws.read_message_max(state.opts.maxMessageBytes);
  ws.write_buffer_bytes(state.opts.bufferBytes);
  // Without auto-fragmentation, each WriteText goes out as a single frame.
  ws.auto_fragment(false);
  websocket::permessage_deflate pmd;
  pmd.server_enable = false;
  pmd.client_enable = false;
  ws.set_option(pmd);
  // No handshake or idle time-outs and no keep-alive pings: an idle connection waits only as long
  // as each Read's own timeout.
  ws.set_option(websocket::stream_base::timeout{
      websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) { res.erase(http::field::server); }));
  beast::error_code ec;
  // accept runs synchronously before the I/O thread starts. On failure the function returns and
  // the callback never runs.
  ws.accept(req, ec);
  if (ec) return;
  impl->Start();
  WebSocket conn(std::move(impl));
  state.fn(conn);
  // Closing here ends the I/O thread even if the callback left the connection open.
  conn.Close();
}

}  // namespace vx::net
