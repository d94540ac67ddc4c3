// JSON writer and reader throughput on a typical reply: 1000 daily bars.
// Targets: parse >= 800 MB/s, decode into records >= 500 MB/s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace {

struct Bar {
  int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0, amount = 0;

  // Pairs each JSON name with the member it stands for; the table is built on the first call and
  // then reused. A new member needs an entry here to be part of the mapping.
  static const core::json::Fields<Bar>& JSONFields() {
    static const core::json::Fields<Bar> fields{
        {"time", &Bar::time},     {"open", &Bar::open},     {"high", &Bar::high},
        {"low", &Bar::low},       {"close", &Bar::close},   {"volume", &Bar::volume},
        {"amount", &Bar::amount},
    };
    return fields;
  }
};

std::vector<Bar> MakeBars() {
  std::vector<Bar> bars(1000);
  double price = 10.5;
  for (size_t i = 0; i < bars.size(); ++i) {
    // Seven bars net +0.29 (one fall of 0.13, six rises of 0.07), so the price climbs from 10.37
    // to about 51.90. The repeated addition gathers rounding errors, which give many values long
    // decimal forms.
    price += (i % 7 == 0 ? -0.13 : 0.07);
    // Times are 86400 seconds apart, and the fixed offsets keep open and close between low and
    // high.
    bars[i] = Bar{static_cast<int64_t>(1704067200 + i * 86400), price, price + 0.21, price - 0.18,
                  price + 0.03, 123456789.0 + static_cast<double>(i), price * 1.2345e8};
  }
  return bars;
}

void BM_WriteBars(benchmark::State& state) {
  auto bars = MakeBars();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = core::json::Marshal(bars);
    // The bars never change, so the length from the last iteration holds for all of them.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteBars);

void BM_WriteBarsIndent(benchmark::State& state) {
  auto bars = MakeBars();
  for (auto _ : state) {
    auto text = core::json::MarshalIndent(bars);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteBarsIndent);

// Yardstick: one plain byte loop over the same text (counting structural
// characters), the least any reader must do; compare the readers with it.
void BM_ScanBytes(benchmark::State& state) {
  std::string text = *core::json::Marshal(MakeBars());
  for (auto _ : state) {
    size_t n = 0;
    // Each comparison adds 0 or 1 without tracking strings; {"a":1} counts 5.
    for (char c : text) n += (c == '{' || c == '}' || c == ':' || c == ',' || c == '"');
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ScanBytes);

void BM_ParseBars(benchmark::State& state) {
  std::string text = *core::json::Marshal(MakeBars());
  for (auto _ : state) {
    // The document is also destroyed within the iteration, so its release is part of the time.
    auto doc = core::json::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseBars);

void BM_UnmarshalBars(benchmark::State& state) {
  std::string text = *core::json::Marshal(MakeBars());
  for (auto _ : state) {
    // Reads the same text as BM_ParseBars but ends in Bar records, so the two rates can be set
    // side by side.
    auto bars = core::json::Unmarshal<std::vector<Bar>>(text, core::json::Mode::kStrict);
    benchmark::DoNotOptimize(bars);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_UnmarshalBars);

}  // namespace
