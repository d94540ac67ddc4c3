// Coverage feedback for libFuzzer when the code is built by g++, which only
// offers -fsanitize-coverage=trace-pc: each call site is hashed into
// libFuzzer's extra counters. Linked ahead of the libFuzzer runtime, whose own
// trace-pc handler only refuses to run. Not used with clang.
#include <cstdint>

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t ravu_fuzz_pc_counters[1 << 16];

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = ravu_fuzz_pc_counters[(pc ^ (pc >> 16)) & 0xFFFF];
  c = static_cast<uint8_t>(c + 1);
}

// Float comparisons are traced by g++ but not by libFuzzer.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
