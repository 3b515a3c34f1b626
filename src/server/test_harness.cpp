#include "server/test_harness.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

namespace vx::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Everything runs on the calling thread; a read that timed out stays outstanding.
struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  // True while an async_read is outstanding. It stays true after a timeout, so the next Read waits
  // on that same operation instead of starting a second one on the stream.
  bool reading = false;
  bool readDone = false;
  beast::error_code readEc;

  // Runs ready handlers one at a time until done() holds. At the deadline it returns done(), so a
  // completion that ran in the last handler still counts as success.
  template <class Pred>
  bool RunUntil(Pred done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      // run_one_until leaves the context stopped once it runs out of work, and a stopped context
      // must be restarted before it runs handlers again.
      if (io.stopped()) io.restart();
      // A zero return means either no work or a timeout, so only the clock check ends the wait. A
      // zero before the deadline loops again after the restart.
      if (io.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) return done();
    }
    return true;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;
// The moves and the destructor are defaulted here, where Impl is a complete type, because
// unique_ptr<Impl> needs the full type to destroy it.
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;

Result<WsClient> WsClient::Connect(int port, std::string_view path, const net::Headers& headers, int recvBuffer) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  auto& sock = impl->ws.next_layer();
  sock.open(tcp::v4(), ec);
  if (ec) return Fail("ws connect: " + ec.message());
  // The receive buffer is set between open and connect, so the small size is already in force when
  // the TCP connection is set up.
  if (recvBuffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(recvBuffer), ec);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)), ec);
  if (ec) return Fail("ws connect: " + ec.message());
  // The decorator copies the headers into the handshake request, setting each one and replacing
  // any default header of the same name.
  impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  impl->ws.handshake(res, fmt::format("127.0.0.1:{}", port), std::string(path), ec);
  // On a refused upgrade, res carries the server's answer. For example, a 400 becomes an error of
  // kind kHTTPStatus with code 400.
  if (ec) return Fail(Error(fmt::format("ws handshake: {} (status {})", ec.message(), res.result_int()),
                            ErrorKind::kHTTPStatus, static_cast<int>(res.result_int())));
  return WsClient(std::move(impl));
}

Result<std::string> WsClient::Read(std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  if (!im.reading) {
    im.reading = true;
    im.readDone = false;
    // The buffer is cleared only when a new read starts, because a read still pending after a
    // timeout writes into it.
    im.buffer.clear();
    // The handler holds im by reference. Impl is on the heap behind impl_, so a moved WsClient
    // leaves it in place.
    im.ws.async_read(im.buffer, [&im](beast::error_code ec, size_t) {
      im.readDone = true;
      im.readEc = ec;
    });
  }
  if (!im.RunUntil([&] { return im.readDone; }, timeout)) {
    return Fail(Error("ws read: timed out", ErrorKind::kDeadlineExceeded));
  }
  im.reading = false;
  if (im.readEc) return Fail("ws read: " + im.readEc.message());
  return beast::buffers_to_string(im.buffer.data());
}

Status WsClient::Write(std::string_view text) {
  Impl& im = *impl_;
  bool done = false;
  beast::error_code ec;
  im.ws.text(true);
  // asio::buffer refers to the caller's text without copying it. This works because Write does not
  // return until the write completes or times out.
  im.ws.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code e, size_t) {
    done = true;
    ec = e;
  });
  if (!im.RunUntil([&] { return done; }, std::chrono::seconds(10))) return Fail("ws write: timed out");
  if (ec) return Fail("ws write: " + ec.message());
  return {};
}

Status WsClient::Close() {
  Impl& im = *impl_;
  bool done = false;
  beast::error_code ec;
  // Completes once the peer's close frame arrives or the stream fails, with a fixed 5 second
  // limit.
  im.ws.async_close(websocket::close_code::normal, [&](beast::error_code e) {
    done = true;
    ec = e;
  });
  if (!im.RunUntil([&] { return done; }, std::chrono::seconds(5))) return Fail("ws close: timed out");
  if (ec) return Fail("ws close: " + ec.message());
  return {};
}

TestServer::TestServer(config::Config cfg, Options opts, std::shared_ptr<audio::Enumerator> enumerator) {
  // Port 0 lets the system choose a free port. The handler reads server_ on each request, and the
  // serve thread starts only after server_ is set.
  auto listener = net::HttpServer::Listen("127.0.0.1:0", [this](net::Request& req, net::Response& resp) {
    server_->ServeHTTP(req, resp);
  });
  if (!listener) throw std::runtime_error("test server: " + listener.error().message());
  http_ = std::move(*listener);
  port_ = http_->Port();
  cfg.Port = std::to_string(port_);
  server_ = Server::New(std::move(cfg), std::move(enumerator), std::move(opts));
  serveThread_ = std::thread([this] { (void)http_->Serve(); });
}

TestServer::~TestServer() { Stop(); }

// A second call, such as the destructor's after an explicit Stop, finds the thread already joined
// and skips the join.
void TestServer::Stop() {
  if (http_) http_->Shutdown();
  if (serveThread_.joinable()) serveThread_.join();
}

std::string TestServer::URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

Result<net::HttpResponse> TestServer::Do(std::string method, std::string_view target, std::string body,
                                         net::Headers headers) {
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = URL() + std::string(target);
  req.headers = std::move(headers);
  req.body = std::move(body);
  net::RequestOptions o;
  o.timeout = std::chrono::seconds(20);
  return client_.Do(req, o);
}

net::Response TestServer::Call(std::string method, std::string target, std::string body, net::Headers headers) {
  net::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers = std::move(headers);
  req.body = std::move(body);
  // The request never passes through a socket, so FillTarget runs on it before the handler is
  // called on this thread. A WebSocket upgrade cannot succeed this way.
  net::FillTarget(req);
  net::Response resp;
  server_->Handler()(req, resp);
  return resp;
}

bool TestServer::WaitForClients(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The loop waits for an exact count, so it also waits for the count to fall, for example to 0
  // after a client closes.
  while (ServerInternals::clientCount(*server_) != n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vx::server::testing
