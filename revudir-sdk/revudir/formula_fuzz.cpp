// libFuzzer entry over the whole formula road: the input is a formula
// ("ths\n" in front selects that dialect), compiled with small limits and,
// when it compiles, executed over a few fixed bars with a fixed clock and a
// fixed random source. Any formula must compile or be refused with
// diagnostics, and run or fail with an error; results must write as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json/marshal.h"
#include "core/time/time.h"
#include "revudir-sdk/revudir/revudir.h"

namespace {

namespace revudir = revudir_sdk::revudir;

const std::vector<market_sdk::market::Bar>& Bars() {
  static const std::vector<market_sdk::market::Bar> bars = [] {
    std::vector<market_sdk::market::Bar> out;
    const double closes[] = {10.0, 10.4, 10.1, 9.8, 10.6, 11.2, 11.0, 10.7, 11.5, 11.9, 11.4, 12.0};
    int64_t t = 1704153600;  // 2024-01-02 00:00 UTC
    for (double c : closes) {
      out.push_back({t, c - 0.2, c + 0.3, c - 0.4, c, 1000 * c, 10000 * c});
      t += 86400;
    }
    return out;
  }();
  return bars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  revudir::CompileOptions options;
  options.Dialect = "tdx";
  if (source.starts_with("ths\n")) {
    options.Dialect = "ths";
    source.remove_prefix(4);
  }
  options.Limits.MaxStatements = 32;
  options.Limits.MaxExpressionNodes = 400;
  options.Limits.MaxExpressionDepth = 32;
  options.Limits.MaxBars = 64;
  options.Limits.MaxPeriod = 500;
  options.Limits.MaxSeriesCells = 20000;
  auto compiled = revudir::Compile(source, options);
  if (!core::json::Marshal(compiled.Diagnostics)) std::abort();
  if (!compiled.Program) return 0;

  revudir::ExecuteOptions exec;
  exec.Security = "sh600000";
  exec.Period = "day";
  exec.Clock = [] { return core::time::Unix(1705000000, 0); };
  exec.RandomIntn = [](int64_t n) -> core::errors::Result<int64_t> { return n > 1 ? n / 2 : 0; };
  auto result = compiled.Program->Execute(revudir::MarketDataFromBars(Bars()), exec);
  if (result && !core::json::Marshal(*result)) std::abort();
  return 0;
}
