#include "revudir-sdk/internal/functions/common/averages.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/cpu.h"
#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using core::errors::Fail;
using market_sdk::value::NewSeries;

namespace {

// Running sums from bar 0 of the counting bars, and of the bars that do
// not count, one entry more than bars.
struct Prefix {
  std::unique_ptr<double[]> sum;  // left uninitialised: every entry is written
  std::unique_ptr<int64_t[]> invalid;
};

Prefix prefixTables(const Series& input) {
  const size_t n = input.Values.size();
  Prefix p{std::unique_ptr<double[]>(new double[n + 1]), std::unique_ptr<int64_t[]>(new int64_t[n + 1])};
  p.sum[0] = 0;
  p.invalid[0] = 0;
  for (size_t k = 0; k < n; ++k) {
    const bool c = counts(input, k);
    p.sum[k + 1] = c ? p.sum[k] + input.Values[k] : p.sum[k];
    p.invalid[k + 1] = p.invalid[k] + (c ? 0 : 1);
  }
  return p;
}

core::errors::Status checkFor(const Series& input, const Series& periods, int64_t maxPeriod, const char* name) {
  if (!sameLength(input, periods)) return Fail(lengthMismatch());
  auto ok = checkPeriods(periods, 1, maxPeriod, false);
  if (!ok) return Fail(core::errors::Wrap(ok.error(), name));
  return {};
}

// Shared by MA and XMA: the window of bar i with period N is
// [end - N + 1, end] with end = i + lead(N).
template <class Lead>
SeriesResult prefixAverage(const Series& input, const Series& periods, int64_t maxPeriod, const char* name,
                           Lead lead) {
  if (auto ok = checkFor(input, periods, maxPeriod, name); !ok) return Fail(ok.error());
  const Prefix t = prefixTables(input);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t N;
    if (!periodAt(periods, i, N)) continue;
    const int64_t end = i + lead(N);
    const int64_t start = end - N + 1;
    if (start < 0 || end >= n || t.invalid[end + 1] != t.invalid[start]) continue;
    put(out, i, maWindow(t.sum[end + 1], t.sum[start], N));
  }
  return out;
}

}  // namespace

namespace {

// MA over a period source. A window never reaches back more than `reach`
// bars, so the running sums live in a ring of the latest entries (a power of
// two above reach, at most the series) instead of two series-sized tables.
template <class Periods>
Series movingAverage(const Series& input, const Periods& periods, int64_t reach) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = market_sdk::value::Uninitialized(n);
  const Output o(out);
  uint64_t size = 1;
  while (size < static_cast<uint64_t>(std::min<int64_t>(n, reach) + 1)) size <<= 1;
  const uint64_t mask = size - 1;
  std::vector<double> sum(size);
  std::vector<int64_t> invalid(size);
  sum[0] = 0;
  invalid[0] = 0;
  const double* v = input.Values.data();
  const uint8_t* ok = input.Valid.data();
  // The newest running sums also stay in registers, so no bar waits on the
  // ring entry the bar before it wrote.
  double running = 0;
  int64_t bad = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t next = static_cast<uint64_t>(i + 1) & mask;
    const bool c = ok[i] && finite(v[i]);
    running = c ? running + v[i] : running;
    bad += c ? 0 : 1;
    sum[next] = running;
    invalid[next] = bad;
    int64_t N;
    const int64_t start = periods.at(i, N) ? i - N + 1 : -1;
    const uint64_t s = static_cast<uint64_t>(start) & mask;
    if (start < 0 || bad != invalid[s]) {
      o.none(i);
      continue;
    }
    o.store(i, maWindow(running, sum[s], N));
  }
  return out;
}

// A recurrence seeded by its first input: bars where takes(i) is false keep
// it as it is and get no value; step(y, x, i) advances it. Every bar of out
// is written.
template <class Takes, class Step>
__attribute__((always_inline)) inline void recurrence(const Series& input, const Output& o, Takes takes, Step step) {
  const size_t n = input.Values.size();
  const double* v = input.Values.data();
  bool seeded = false;
  double y = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!takes(i)) {
      o.none(i);
      continue;
    }
    y = seeded ? step(y, v[i], i) : v[i];
    seeded = true;
    o.store(i, y);
  }
}

// EMA over a period source: a bar counts when it has a period and its input
// counts.
template <class Periods>
__attribute__((always_inline)) inline void emaBars(const Series& input, const Periods& periods, const Output& o) {
  const double* v = input.Values.data();
  const uint8_t* ok = input.Valid.data();
  int64_t N = 0;
  recurrence(
      input, o, [&](size_t i) __attribute__((always_inline)) { return periods.at(i, N) && ok[i] && finite(v[i]); },
      [&](double y, double x, size_t) __attribute__((always_inline)) { return emaStep(y, x, N); });
}

// The recurrences of constant periods, built twice (cpu.h): with the
// processor's fused multiply-add instruction where it has one, and with the
// library call. Both give the one correctly rounded result of fma.
__attribute__((always_inline)) inline void emaFixedBody(const Series& input, int64_t period, const Output& o) {
  emaBars(input, OnePeriod{period}, o);
}
RAVU_BUILT_TWICE("fma", cpuHasFma, emaFixed, (const Series& input, int64_t period, const Output& o),
                 (input, period, o))

// Two EMAs in one loop: independent recurrences, each with exactly the
// operations of emaBars, whose divisions overlap instead of waiting on one
// another.
__attribute__((always_inline)) inline void emaPairBody(const Series& a, int64_t na, const Output& oa, const Series& b,
                                                       int64_t nb, const Output& ob) {
  const size_t n = a.Values.size();
  const double *va = a.Values.data(), *vb = b.Values.data();
  const uint8_t *fa = a.Valid.data(), *fb = b.Valid.data();
  bool seededA = false, seededB = false;
  double ya = 0, yb = 0;
  for (size_t i = 0; i < n; ++i) {
    if (fa[i] && finite(va[i])) {
      ya = seededA ? emaStep(ya, va[i], na) : va[i];
      seededA = true;
      oa.store(i, ya);
    } else {
      oa.none(i);
    }
    if (fb[i] && finite(vb[i])) {
      yb = seededB ? emaStep(yb, vb[i], nb) : vb[i];
      seededB = true;
      ob.store(i, yb);
    } else {
      ob.none(i);
    }
  }
}

RAVU_BUILT_TWICE("fma", cpuHasFma, emaPair,
                 (const Series& a, int64_t na, const Output& oa, const Series& b, int64_t nb, const Output& ob),
                 (a, na, oa, b, nb, ob))

// SMA reads every valid input (the flag alone).
__attribute__((always_inline)) inline void smaFixedBody(const Series& input, int64_t period, int64_t weight,
                                                        const Output& o) {
  const uint8_t* ok = input.Valid.data();
  recurrence(
      input, o, [ok](size_t i) __attribute__((always_inline)) { return ok[i] != 0; },
      [period, weight](double y, double x, size_t) __attribute__((always_inline)) {
        return smaStep(y, x, period, weight);
      });
}
RAVU_BUILT_TWICE("fma", cpuHasFma, smaFixed, (const Series& input, int64_t period, int64_t weight, const Output& o),
                 (input, period, weight, o))

template <class Periods>
Series exponentialAverage(const Series& input, const Periods& periods) {
  Series out = market_sdk::value::Uninitialized(input.Values.size());
  emaBars(input, periods, Output(out));
  return out;
}

// The checks of a constant period as checkFor makes them on a series of it:
// the first bar is the one named. Callers handle an empty input first (no
// bar to check, nothing to compute).
core::errors::Status checkOne(double period, int64_t maxPeriod, const char* name) {
  auto ok = checkPeriod(period, 0, 1, maxPeriod, false);
  if (!ok) return Fail(core::errors::Wrap(ok.error(), name));
  return {};
}

}  // namespace

SeriesResult DynamicMA(const Series& input, const Series& periods, int64_t maxPeriod) {
  if (auto ok = checkFor(input, periods, maxPeriod, "MA"); !ok) return Fail(ok.error());
  return movingAverage(input, PerBarPeriods{periods}, maxPeriod);
}

SeriesResult FixedMA(const Series& input, double period, int64_t maxPeriod) {
  if (input.Values.empty()) return Series{};
  if (auto ok = checkOne(period, maxPeriod, "MA"); !ok) return Fail(ok.error());
  const int64_t N = saturatingInt64(period);
  return movingAverage(input, OnePeriod{N}, N);
}

SeriesResult DynamicXMA(const Series& input, const Series& periods, int64_t maxPeriod) {
  return prefixAverage(input, periods, maxPeriod, "XMA", [](int64_t N) { return N / 2; });
}

SeriesResult DynamicEMA(const Series& input, const Series& periods, int64_t maxPeriod) {
  if (auto ok = checkFor(input, periods, maxPeriod, "EMA"); !ok) return Fail(ok.error());
  return exponentialAverage(input, PerBarPeriods{periods});
}

SeriesResult FixedEMA(const Series& input, double period, int64_t maxPeriod) {
  if (input.Values.empty()) return Series{};
  if (auto ok = checkOne(period, maxPeriod, "EMA"); !ok) return Fail(ok.error());
  Series out = market_sdk::value::Uninitialized(input.Values.size());
  emaFixed(input, saturatingInt64(period), Output(out));
  return out;
}

core::errors::Result<std::pair<Series, Series>> FixedEMAPair(const Series& a, double periodA, const Series& b,
                                                             double periodB, int64_t maxPeriod) {
  if (!sameLength(a, b)) return Fail(lengthMismatch());
  if (a.Values.empty()) return std::pair<Series, Series>{};
  if (auto ok = checkOne(periodA, maxPeriod, "EMA"); !ok) return Fail(ok.error());
  if (auto ok = checkOne(periodB, maxPeriod, "EMA"); !ok) return Fail(ok.error());
  std::pair<Series, Series> out{market_sdk::value::Uninitialized(a.Values.size()),
                                market_sdk::value::Uninitialized(a.Values.size())};
  emaPair(a, saturatingInt64(periodA), Output(out.first), b, saturatingInt64(periodB), Output(out.second));
  return out;
}

SeriesResult EXPMEMA(const Series& input, int64_t period) {
  if (period < 1) return Fail(core::errors::Error::New("EXPMEMA period must be positive"));
  const double alpha = expmemaAlpha(period);
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  bool seeded = false;
  double y = 0;
  int64_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    const double x = input.Values[i];
    y = seeded ? expmemaStep(y, x, alpha) : x;
    seeded = true;
    ++used;
    if (used >= period) put(out, i, y);
  }
  return out;
}

SeriesResult WMA(const Series& input, int64_t period) {
  if (period < 1) return Fail(core::errors::Error::New("WMA period must be positive"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  if (period > n) return out;  // no complete window (and no oversized denominator)
  const double denominator = wmaDenominator(period);
  // Bars that do not count, before each bar.
  std::vector<int64_t> bad(n + 1, 0);
  for (int64_t i = 0; i < n; ++i) bad[i + 1] = bad[i] + (counts(input, i) ? 0 : 1);
  for (int64_t i = period - 1; i < n; ++i) {
    const int64_t start = i - period + 1;
    if (bad[i + 1] != bad[start]) continue;
    const double weighted = wmaWeighted({input.Values.data() + start, static_cast<size_t>(period)});
    if (finite(weighted)) put(out, i, weighted / denominator);
  }
  return out;
}

SeriesResult SMA(const Series& input, int64_t period, int64_t weight) {
  if (period < 1) return Fail(core::errors::Error::New("SMA period must be positive"));
  if (weight < 1 || weight > period) return Fail(core::errors::Error::New("SMA weight must be between 1 and period"));
  Series out = market_sdk::value::Uninitialized(input.Values.size());
  smaFixed(input, period, weight, Output(out));
  return out;
}

namespace {

template <class Allowed>
SeriesResult coefficientAverage(const Series& input, const Series& coefficient, const char* name, Allowed allowed) {
  if (!sameLength(input, coefficient)) return Fail(lengthMismatch());
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  bool seeded = false;
  double y = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i) || !counts(coefficient, i)) continue;
    const double a = coefficient.Values[i];
    if (!allowed(a)) {
      return Fail(core::fmt::Errorf("%s coefficient at bar %d is outside its documented bounds", name, i));
    }
    const double x = input.Values[i];
    y = seeded ? coefficientStep(y, x, a) : x;
    seeded = true;
    if (!finite(y)) return Fail(core::fmt::Errorf("%s produced a non-finite result at bar %d", name, i));
    put(out, i, y);
  }
  return out;
}

}  // namespace

SeriesResult DMA(const Series& input, const Series& coefficient) {
  return coefficientAverage(input, coefficient, "DMA", [](double a) { return a > 0 && a < 1; });
}

SeriesResult AMA(const Series& input, const Series& coefficient) {
  return coefficientAverage(input, coefficient, "AMA", [](double a) { return a < 1; });
}

SeriesResult TMA(const Series& input, const Series& previousWeight, const Series& inputWeight) {
  if (!sameLength(input, previousWeight) || !sameLength(input, inputWeight)) return Fail(lengthMismatch());
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  bool seeded = false;
  double y = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i) || !counts(previousWeight, i) || !counts(inputWeight, i)) continue;
    const double a = previousWeight.Values[i], b = inputWeight.Values[i];
    if (a >= 1 || b >= 1) return Fail(core::fmt::Errorf("TMA coefficients at bar %d must be less than 1", i));
    const double x = input.Values[i];
    y = seeded ? tmaStep(y, x, a, b) : x;
    seeded = true;
    if (!finite(y)) return Fail(core::fmt::Errorf("TMA produced a non-finite result at bar %d", i));
    put(out, i, y);
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
