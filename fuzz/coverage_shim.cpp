// Coverage feedback for code compiled by g++ with -fsanitize-coverage=trace-pc: g++ calls
// __sanitizer_cov_trace_pc at every basic block, and this maps the caller's address to one of
// the 8-bit counters registered with libFuzzer (whose own trace-pc hook is weakened in the
// runtime copy the build links). Comparison hooks (trace-cmp) are libFuzzer's own.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

constexpr size_t kCounters = size_t{1} << 18;
alignas(64) uint8_t counters[kCounters];
uintptr_t pcTable[2 * kCounters];  // (pseudo pc, flags) pairs, one per counter

struct Register {
  Register() {
    for (size_t i = 0; i < kCounters; ++i) {
      pcTable[2 * i] = i + 1;
      pcTable[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcTable, pcTable + 2 * kCounters);
  }
} registerCounters;

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  // Fibonacci hashing spreads neighbouring block addresses over the whole table.
  const size_t slot = static_cast<size_t>((pc * 0x9E3779B97F4A7C15ull) >> (64 - 18));
  ++counters[slot];
}

// g++ also reports floating-point comparisons, which libFuzzer has no hooks for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
