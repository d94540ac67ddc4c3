// Decoding a bar reply of 10,000 bars: the hot path of a large bar fetch.
// Yardstick: BM_ScanVarints, a bare walk over the same body's varints.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "market-sdk/internal/dhproto/field_writer.h"
#include "market-sdk/internal/dhproto/kline.h"

namespace {

using namespace market_sdk::dhproto;

// Encodes each bar as fields 1 to 7 in a scratch buffer, then appends that buffer to the body as
// one field 1 entry, so the bars form a repeated field. Field 2 follows once, after the last bar.
std::vector<std::uint8_t> KlineBody(int bars) {
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> bar;
  std::uint64_t time = 1700000000;
  std::int64_t price = 1052345;
  for (int i = 0; i < bars; ++i) {
    bar.clear();
    time += 60;
    // Swings between 1052339 and 1052345 and repeats every seven bars, so price - 40 stays
    // positive and the casts to unsigned keep the value.
    price += (i % 7) - 3;
    AppendUint(bar, 1, time);
    AppendUint(bar, 2, static_cast<std::uint64_t>(price));
    AppendUint(bar, 3, static_cast<std::uint64_t>(price + 12));
    AppendUint(bar, 4, static_cast<std::uint64_t>(price - 40));
    AppendUint(bar, 5, static_cast<std::uint64_t>(price + 55));
    AppendUint(bar, 6, 1234567 + static_cast<std::uint64_t>(i));
    AppendUint(bar, 7, static_cast<std::uint64_t>(price) * 1234567 / 100);
    AppendBytes(body, 1, bar);
  }
  AppendUint(body, 2, 4);
  return body;
}

void BM_DecodeKline10k(benchmark::State& state) {
  constexpr int kBars = 10000;
  const std::vector<std::uint8_t> body = KlineBody(kBars);
  for (auto _ : state) {
    auto reply = DecodeKlineResponse(body);
    // Checking the bar count keeps a partial decode from being timed as a full one.
    if (!reply || reply->Historical.size() != kBars) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(reply->Historical.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
  state.counters["bars_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBars, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeKline10k);

void BM_ScanVarints(benchmark::State& state) {
  const std::vector<std::uint8_t> body = KlineBody(10000);
  for (auto _ : state) {
    std::size_t ends = 0;
    // A varint's last byte has its top bit clear, so this counts ends: 300, stored as AC 02, adds
    // one. The walk also covers tags and lengths and has no branch on the data, which makes it a
    // low bar for the decoder.
    for (std::uint8_t b : body) ends += b < 0x80;
    benchmark::DoNotOptimize(ends);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ScanVarints);

}  // namespace
