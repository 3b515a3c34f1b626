#include "tests/support/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <list>
#include <thread>

namespace vx::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // 0 until the first Listen; Listen stores the port it got, so every later Listen binds that same
  // number again.
  int port = 0;
  mutable std::mutex mu;
  Handler handler;
  std::vector<FakeRequest> requests;
  std::atomic<int> connections{0};
  std::thread acceptThread;
  std::list<std::thread> connThreads;
  std::list<std::shared_ptr<tcp::socket>> sockets;
  std::atomic<bool> stopping{false};
  std::mutex lifeMu;                    // held by Stop and SetDown
  std::atomic<bool> closingListener{false};

  // Listens on port (any free one the first time) and accepts on a thread of its own.
  void Listen() {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(ep.protocol());
    // Lets SetDown(false) bind the port again right after CloseListener closed it.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    // With port 0 the system picks a free port; reading it back is what lets later Listen calls
    // reuse it.
    port = acceptor.local_endpoint().port();
    acceptThread = std::thread([this] {
      for (;;) {
        auto sock = std::make_shared<tcp::socket>(io);
        beast::error_code ec;
        acceptor.accept(*sock, ec);
        // CloseListener's wake-up connection is accepted too; the flags end the loop before it is
        // counted or served.
        if (ec || stopping || closingListener) break;
        // Numbering starts at 1 and counts only served connections, so FakeRequest::connection and
        // Connections() agree.
        int n = ++connections;
        std::lock_guard l(mu);
        sockets.push_back(sock);
        // Connection threads stay in connThreads until Stop joins them; SetDown(true) leaves them
        // to end once their socket is shut down.
        connThreads.emplace_back([this, sock, n] { Serve(sock, n); });
      }
    });
  }

  // Ends the accept thread and closes the listener, so new connections are refused.
  void CloseListener() {
    // No accept thread means the listener is already closed, for instance after SetDown(true).
    if (!acceptThread.joinable()) return;
    closingListener = true;
    beast::error_code ec;
    // Wake the blocking accept with a connection of our own, then close.
    {
      tcp::socket s(io);
      // Errors are ignored; this socket closes at the end of the block, once it has woken the
      // accept.
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    }
    acceptThread.join();
    acceptor.close(ec);
    // Reset so that the accept loop of a later Listen does not stop at once.
    closingListener = false;
  }

  // Shuts every connection down; their threads end on their own.
  void DropConnections() {
    beast::error_code ec;
    std::lock_guard l(mu);
    for (auto& s : sockets) {
      if (s->is_open()) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    // Serve holds its own shared_ptr, so each socket lives on until its thread closes it.
    sockets.clear();
  }

  void Serve(std::shared_ptr<tcp::socket> sock, int connNo) {
    beast::flat_buffer buf;
    beast::error_code ec;
    for (;;) {
      // A parser handles one message, so each request gets a new one; buf keeps any bytes of the
      // next request already read.
      http::request_parser<http::string_body> parser;
      // A body over 64 MiB makes the read fail, which ends the connection without an answer.
      parser.body_limit(64 * 1024 * 1024);
      http::read(*sock, buf, parser, ec);
      if (ec) break;
      auto& req = parser.get();
      FakeRequest fr;
      fr.method = std::string(req.method_string());
      fr.target = std::string(req.target());
      // "/a?b=1" gives path "/a" and query "b=1"; with no '?', substr(0, npos) keeps the whole
      // target and the query is "".
      auto q = fr.target.find('?');
      fr.path = fr.target.substr(0, q);
      fr.query = q == std::string::npos ? "" : fr.target.substr(q + 1);
      for (const auto& f : req) fr.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      fr.body = req.body();
      fr.connection = connNo;
      // The handler is copied under the lock and run outside it, so SetHandler may replace it
      // while a request is being handled.
      Handler h;
      {
        std::lock_guard l(mu);
        requests.push_back(fr);
        h = handler;
      }
      // Without a handler the answer is a default FakeResponse: 200 with an empty body.
      FakeResponse out = h ? h(fr) : FakeResponse{};
      if (out.delay.count() > 0) {
        auto until = std::chrono::steady_clock::now() + out.delay;
        // Waiting in 5 ms steps lets Stop cut a long delay short.
        while (!stopping && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      // Dropping means closing without writing anything.
      if (out.dropConnection || stopping) break;
      http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
      for (const auto& [k, v] : out.headers) res.insert(k, v);
      res.body() = out.body;
      // Sets Content-Length from the body.
      res.prepare_payload();
      // Kept alive only when the client asked for it and the handler did not ask to close.
      res.keep_alive(req.keep_alive() && !out.closeConnection);
      http::write(*sock, res, ec);
      if (ec || !res.keep_alive()) break;
    }
    // Under the lock: Stop shuts the same socket down from its own thread.
    std::lock_guard l(mu);
    // Errors are ignored: DropConnections may have shut this socket down already.
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
  }
};

FakeHttpServer::FakeHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  std::lock_guard l(impl_->lifeMu);
  impl_->Listen();
}

FakeHttpServer::~FakeHttpServer() { Stop(); }

void FakeHttpServer::SetDown(bool down) {
  std::lock_guard l(impl_->lifeMu);
  // Does nothing after Stop, or when already in the asked state: a joinable accept thread means
  // listening. A second SetDown(true) sees no thread and returns.
  if (impl_->stopping || down == !impl_->acceptThread.joinable()) return;
  if (down) {
    impl_->CloseListener();
    // The listener closes first, so no new connection arrives while the open ones are dropped.
    impl_->DropConnections();
  } else {
    impl_->Listen();
  }
}

void FakeHttpServer::Stop() {
  std::lock_guard l(impl_->lifeMu);
  // exchange makes a second Stop, such as the destructor's after an explicit one, return at once;
  // the flag also ends pending delays in Serve.
  if (impl_->stopping.exchange(true)) return;
  impl_->CloseListener();
  std::list<std::thread> threads;
  {
    std::lock_guard sl(impl_->mu);
    // Taken out under mu but joined after it is released, since every Serve takes mu as it ends.
    threads.swap(impl_->connThreads);
  }
  // Shutting the sockets down wakes reads blocked in Serve, so the joins below can finish.
  impl_->DropConnections();
  for (auto& t : threads) t.join();
}

void FakeHttpServer::SetHandler(Handler h) {
  std::lock_guard l(impl_->mu);
  impl_->handler = std::move(h);
}

int FakeHttpServer::Port() const { return impl_->port; }
std::string FakeHttpServer::URL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<FakeRequest> FakeHttpServer::Requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->requests;
}

FakeRequest FakeHttpServer::LastRequest() const {
  std::lock_guard l(impl_->mu);
  // An empty FakeRequest when nothing has arrived yet.
  return impl_->requests.empty() ? FakeRequest{} : impl_->requests.back();
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard l(impl_->mu);
  return impl_->requests.size();
}

int FakeHttpServer::Connections() const { return impl_->connections.load(); }

FakeResponse JsonResponse(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  // Replaces the headers, so Content-Type is the only one.
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeResponse TextResponse(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

}  // namespace vx::testing
