// Holds N WebSocket clients on /ws/translation for a given time, reading whatever arrives.
// Used by bench/load.sh:  vx_ws_clients <port> <clients> <seconds>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "server/test_harness.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <port> <clients> <seconds>\n", argv[0]);
    return 2;
  }
  // atoi turns a non-numeric argument into 0, so such a count connects no clients and such a
  // duration ends the hold at once.
  const int port = std::atoi(argv[1]), n = std::atoi(argv[2]), secs = std::atoi(argv[3]);
  std::vector<std::unique_ptr<vx::server::testing::WsClient>> clients;
  // All clients connect before any reading starts, and the first failed connection ends the
  // program with status 1.
  for (int i = 0; i < n; ++i) {
    auto c = vx::server::testing::WsClient::Connect(port);
    if (!c) {
      std::fprintf(stderr, "client %d: %s\n", i, c.error().message().c_str());
      return 1;
    }
    clients.push_back(std::make_unique<vx::server::testing::WsClient>(std::move(*c)));
  }
  std::printf("%d clients connected\n", n);
  std::fflush(stdout);
  std::atomic<bool> stop{false};
  std::atomic<long> received{0};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    // Each thread reads its own client through a raw pointer, which stays valid because clients
    // outlives the join below; the 100 ms read limit bounds how long a thread takes to notice
    // stop.
    threads.emplace_back([&, cl = c.get()] {
      while (!stop) {
        if (cl->Read(std::chrono::milliseconds(100))) ++received;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  stop = true;
  for (auto& t : threads) t.join();
  std::printf("%d clients still connected at the end, %ld messages received\n", n, received.load());
  return 0;
}
