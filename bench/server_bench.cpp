// Broadcast to 1, 10 and 100 connected WebSocket clients, and the JSON reply encoder.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/log.h"
#include "server/reply.h"
#include "server/test_harness.h"

namespace {

using namespace std::chrono_literals;
using vx::server::testing::TestServer;
using vx::server::testing::WsClient;

// Clients that read everything on threads of their own, as a live interface does.
struct Readers {
  // Connects all n clients before starting any reader thread, and throws on the first failed
  // connect. It returns only once the server reports n clients, so every timed broadcast has the
  // full audience.
  Readers(TestServer& ts, int n) {
    for (int i = 0; i < n; ++i) {
      auto c = ts.Connect();
      if (!c) throw std::runtime_error(c.error().message());
      clients.push_back(std::make_unique<WsClient>(std::move(*c)));
    }
    for (auto& c : clients) {
      // Each thread holds a raw pointer into a unique_ptr that the vector owns, so the client's
      // address stays fixed. Read gets 50 ms at a time, so the loop re-checks stop regularly.
      threads.emplace_back([this, cl = c.get()] {
        while (!stop) {
          if (cl->Read(50ms)) ++received;
        }
      });
    }
    ts.WaitForClients(static_cast<size_t>(n));
  }
  ~Readers() {
    // The threads are joined here, before the members are destroyed, so no reader outlives its
    // client.
    stop = true;
    for (auto& t : threads) t.join();
  }
  std::vector<std::unique_ptr<WsClient>> clients;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> received{0};
};

void BM_Broadcast(benchmark::State& state) {
  std::atomic<int64_t> drops{0};
  // Every log line counts as a drop. The sink is cleared only after the inner block, so teardown
  // of the server and readers is counted too, and no sink outlives drops.
  vx::log::SetSink([&](std::string_view) { ++drops; });
  {
    TestServer ts;
    Readers readers(ts, static_cast<int>(state.range(0)));
    const std::string content = "Bonjour à tous, et bienvenue à cette session <live>.";
    for (auto _ : state) {
      ts.server().Broadcast("translation", content);
    }
    state.counters["clients"] = static_cast<double>(state.range(0));
    state.counters["dropped"] = static_cast<double>(drops.load());
    // One item per delivery: 1000 broadcasts to 10 clients count as 10000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  vx::log::SetSink(nullptr);
}
// Real time, because the work is spread over the reader threads.
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

void BM_WriteJSON_Status(benchmark::State& state) {
  for (auto _ : state) {
    vx::net::Response resp;
    vx::server::writeJSON(resp, 200, vx::Json{{"status", "ok"}});
    benchmark::DoNotOptimize(resp.body);
  }
}
BENCHMARK(BM_WriteJSON_Status);

void BM_WriteJSON_DeviceList(benchmark::State& state) {
  // The 20 devices are built once, outside the timed loop. Each one goes through an OrderedJson
  // dump and is parsed back into Json.
  vx::Json list = vx::Json::array();
  for (int i = 0; i < 20; ++i) {
    vx::OrderedJson d;
    d["index"] = i;
    d["name"] = "Speakers <Realtek High Definition Audio> & more " + std::to_string(i);
    d["id"] = "{0.0.0.00000000}.{" + std::to_string(1000 + i) + "-aaaa-bbbb}";
    d["channels"] = 2;
    d["is_default"] = i == 0;
    list.push_back(vx::Json::parse(d.dump()));
  }
  const vx::Json value{{"devices", list}};
  int64_t bytes = 0;
  for (auto _ : state) {
    vx::net::Response resp;
    vx::server::writeJSON(resp, 200, value);
    // The body sizes are summed over all iterations, which gives the bytes-per-second figure.
    bytes += static_cast<int64_t>(resp.body.size());
    benchmark::DoNotOptimize(resp.body);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriteJSON_DeviceList);

}  // namespace

BENCHMARK_MAIN();
