/*
 * Computes deviations, regression lines and co-moments over a window ending at each bar. The
 * per-bar forms go through rollingWindows, which checks lengths and periods, then windows, which
 * locates each window, drops those holding a bar that does not count, and hands the rest to a
 * kernel of steps.h. The Fixed forms go through fixedDeviation, which takes one period and, where
 * the CPU allows, runs 16 neighbouring windows together. A kernel reports "no value" as a
 * non-finite number, which Output stores as an invalid bar.
 */
#include "revudir-sdk/internal/functions/common/statistics.h"

#include <immintrin.h>

#include <cmath>
#include <span>
#include <vector>

#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using core::errors::Fail;
using market_sdk::value::NewSeries;

namespace {


// Bars that do not count before each bar, in any of the given series.
std::vector<int64_t> badPrefix(const Series& a, const Series* b) {
  const size_t n = a.Values.size();
  // The window from start to i holds only counting bars exactly when bad[i + 1] == bad[start],
  // hence the n + 1 entries. For 1, none, 3, 4 the list is 0, 0, 1, 1, 1: with N = 2, bar 2
  // compares 1 with bad[1] = 0 and gets no value, while bar 3 compares 1 with bad[2] = 1 and does.
  std::vector<int64_t> bad(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const bool ok = counts(a, i) && (b == nullptr || counts(*b, i));
    bad[i + 1] = bad[i] + (ok ? 0 : 1);
  }
  return bad;
}

// Runs value(start, N) on every full window of counting bars.
template <class Periods, class Value>
Series windows(const Series& input, const Series* second, const Periods& periods, Value value) {
  const std::vector<int64_t> bad = badPrefix(input, second);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  // The buffer starts unset, so each pass of the loop must end in a store or a none.
  Series out = market_sdk::value::Uninitialized(n);
  const Output o(out);
  for (int64_t i = 0; i < n; ++i) {
    int64_t N;
    // A bar without a period and a window reaching before bar 0 both give a negative start. That
    // test must stay ahead of the prefix lookup, which would otherwise index bad with it.
    const int64_t start = periods.at(i, N) ? i - N + 1 : -1;
    if (start < 0 || bad[i + 1] != bad[start]) {
      o.none(i);
      continue;
    }
    o.store(i, value(start, N));
  }
  return out;
}

// Lengths are compared first because the later loops index one series by another's length. A
// length error goes out without the routine's name, a period error with it. Callers pass a minimum
// of 1 or 2, so a period of 0 is refused.
template <class Value>
SeriesResult rollingWindows(const Series& input, const Series* second, const Series& periods, int64_t maxPeriod,
                            int64_t minimum, const char* name, Value value) {
  if (!sameLength(input, periods) || (second != nullptr && !sameLength(input, *second))) {
    return Fail(lengthMismatch());
  }
  if (auto ok = checkPeriods(periods, minimum, maxPeriod, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), name));
  }
  return windows(input, second, PerBarPeriods{periods}, value);
}

SeriesResult rollingDeviation(const Series& input, const Series& periods, int64_t maxPeriod, const char* name,
                              Deviation kind, bool root) {
  const double* v = input.Values.data();
  return rollingWindows(input, nullptr, periods, maxPeriod, 1, name, [&](int64_t start, int64_t N) {
    return deviation(kind, root, welford({v + start, static_cast<size_t>(N)}), N, v + start);
  });
}

// Welford passes over kLanes adjacent windows at once: lane L runs exactly
// the scalar pass over the window starting at x + L, so every lane's bits
// equal welford()'s. Independent lanes keep the division unit busy instead
// of waiting on one window's dependent chain.
constexpr int64_t kLanes = 16;

// welford()'s step in four lanes.
__attribute__((target("avx2,fma"), always_inline)) inline void welfordStep(__m256d xv, __m256d kv, __m256d& mean,
                                                                          __m256d& m2) {
  // d is the distance from the old mean and is multiplied by the distance from the new one, as in
  // welford(); updating the mean first would change the sum.
  const __m256d d = _mm256_sub_pd(xv, mean);
  mean = _mm256_add_pd(mean, _mm256_div_pd(d, kv));
  m2 = _mm256_fmadd_pd(_mm256_sub_pd(xv, mean), d, m2);
}

// Reads N + 15 numbers from x, since the last lane starts 15 further on: with N = 4, lane 2 covers
// x[2] to x[5] and lane 15 ends at x[18]. The caller must ensure that range and a CPU with both
// instruction sets.
__attribute__((target("avx2,fma"))) void welfordLanes(const double* x, int64_t N, Moments* out) {
  // Four groups of four lanes, written out so each group's state stays in
  // registers.
  __m256d mean0 = _mm256_setzero_pd(), mean1 = mean0, mean2 = mean0, mean3 = mean0;
  __m256d m20 = mean0, m21 = mean0, m22 = mean0, m23 = mean0;
  double k = 0;
  auto step = welfordStep;
  for (int64_t j = 0; j < N; ++j) {
    k += 1;
    const __m256d kv = _mm256_set1_pd(k);
    const double* p = x + j;
    step(_mm256_loadu_pd(p), kv, mean0, m20);
    step(_mm256_loadu_pd(p + 4), kv, mean1, m21);
    step(_mm256_loadu_pd(p + 8), kv, mean2, m22);
    step(_mm256_loadu_pd(p + 12), kv, mean3, m23);
  }
  alignas(32) double means[kLanes], sums[kLanes];
  _mm256_store_pd(means, mean0);
  _mm256_store_pd(means + 4, mean1);
  _mm256_store_pd(means + 8, mean2);
  _mm256_store_pd(means + 12, mean3);
  _mm256_store_pd(sums, m20);
  _mm256_store_pd(sums + 4, m21);
  _mm256_store_pd(sums + 8, m22);
  _mm256_store_pd(sums + 12, m23);
  for (int64_t L = 0; L < kLanes; ++L) out[L] = Moments{means[L], sums[L]};
}

bool haveLanes() {
  static const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return ok;
}

SeriesResult fixedDeviation(const Series& input, double period, int64_t maxPeriod, const char* name,
                            Deviation kind, bool root) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  // An empty series succeeds before the period is looked at, just as the per-bar form then has no
  // bar to check.
  if (n == 0) return Series{};
  if (auto ok = checkPeriod(period, 0, 1, maxPeriod, false); !ok) return Fail(core::errors::Wrap(ok.error(), name));
  const int64_t N = saturatingInt64(period);
  const double* v = input.Values.data();
  // AVEDEV stays on the one-window path because the lanes return only a mean and a sum of squares,
  // and it must read the window again. That is why the lane loop can pass nullptr as the window.
  if (kind == Deviation::kAvedev || !haveLanes()) {
    return windows(input, nullptr, OnePeriod{N}, [&](int64_t start, int64_t) {
      return deviation(kind, root, welford({v + start, static_cast<size_t>(N)}), N, v + start);
    });
  }
  const std::vector<int64_t> bad = badPrefix(input, nullptr);
  Series out = market_sdk::value::Uninitialized(n);
  const Output o(out);
  Moments lanes[kLanes];
  int64_t i = 0;
  while (i < n) {
    // The block test covers bars start to i + 15, the union of the 16 windows and exactly what
    // welfordLanes reads. With N = 5, n = 40 and every bar counting, bars 0 to 3 get no value,
    // blocks start at bars 4 and 20, and bars 36 to 39 are done singly.
    const int64_t start = i - N + 1;
    // kLanes windows ending at i .. i + kLanes - 1, all of counting bars.
    if (start >= 0 && i + kLanes <= n && bad[i + kLanes] == bad[start]) {
      welfordLanes(v + start, N, lanes);
      for (int64_t L = 0; L < kLanes; ++L) o.store(i + L, deviation(kind, root, lanes[L], N, nullptr));
      i += kLanes;
      continue;
    }
    if (start < 0 || bad[i + 1] != bad[start]) {
      o.none(i);
    } else {
      o.store(i, deviation(kind, root, welford({v + start, static_cast<size_t>(N)}), N, v + start));
    }
    ++i;
  }
  return out;
}

// The minimum is 2 because regression() divides by (N × N - 1) × N ÷ 12, which is 0 for one bar.
SeriesResult rollingRegression(const Series& input, const Series& periods, int64_t maxPeriod, bool forecast,
                               const char* name) {
  const double* v = input.Values.data();
  return rollingWindows(input, nullptr, periods, maxPeriod, 2, name, [&](int64_t start, int64_t N) {
    return regression({v + start, static_cast<size_t>(N)}, forecast);
  });
}

// Passing right as the second series lets a gap in either one void the window. A period of 1 is
// accepted: COVAR then gives 0, while RELATE meets a zero denominator and has no value.
SeriesResult rollingRelationship(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod,
                                 bool correlate, const char* name) {
  const double* l = left.Values.data();
  const double* r = right.Values.data();
  return rollingWindows(left, &right, periods, maxPeriod, 1, name, [&](int64_t start, int64_t N) {
    return relationship(coMoments({l + start, static_cast<size_t>(N)}, {r + start, static_cast<size_t>(N)}), N,
                        correlate);
  });
}

}  // namespace

SeriesResult AVEDEV(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "AVEDEV", Deviation::kAvedev, false);
}
SeriesResult DEVSQ(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "DEVSQ", Deviation::kDevsq, false);
}
// For the window 1, 2 the sum of squares is 0.5: VAR divides by N - 1 and gives 0.5, VARP by N and
// gives 0.25.
SeriesResult VAR(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "VAR", Deviation::kSample, false);
}
SeriesResult VARP(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "VARP", Deviation::kPopulation, false);
}
SeriesResult STD(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "STD", Deviation::kSample, true);
}
SeriesResult STDP(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "STDP", Deviation::kPopulation, true);
}
// The Fixed forms pass the plain name, so their errors read like those of the per-bar forms.
SeriesResult FixedAVEDEV(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "AVEDEV", Deviation::kAvedev, false);
}
SeriesResult FixedDEVSQ(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "DEVSQ", Deviation::kDevsq, false);
}
SeriesResult FixedVAR(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "VAR", Deviation::kSample, false);
}
SeriesResult FixedVARP(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "VARP", Deviation::kPopulation, false);
}
SeriesResult FixedSTD(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "STD", Deviation::kSample, true);
}
SeriesResult FixedSTDP(const Series& input, double period, int64_t maxPeriod) {
  return fixedDeviation(input, period, maxPeriod, "STDP", Deviation::kPopulation, true);
}
SeriesResult SLOPE(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingRegression(input, periods, maxPeriod, false, "SLOPE");
}
SeriesResult FORCAST(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingRegression(input, periods, maxPeriod, true, "FORCAST");
}
SeriesResult COVAR(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod) {
  return rollingRelationship(left, right, periods, maxPeriod, false, "COVAR");
}
SeriesResult RELATE(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod) {
  return rollingRelationship(left, right, periods, maxPeriod, true, "RELATE");
}

}  // namespace revudir_sdk::functions::common
