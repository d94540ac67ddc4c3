#include "revudir-sdk/internal/functions/common/statistics.h"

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
  std::vector<int64_t> bad(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const bool ok = counts(a, i) && (b == nullptr || counts(*b, i));
    bad[i + 1] = bad[i] + (ok ? 0 : 1);
  }
  return bad;
}

// Runs value(window, N) on every full window of counting bars.
template <class Value>
SeriesResult rollingWindows(const Series& input, const Series* second, const Series& periods, int64_t maxPeriod,
                            int64_t minimum, const char* name, Value value) {
  if (!sameLength(input, periods) || (second != nullptr && !sameLength(input, *second))) {
    return Fail(lengthMismatch());
  }
  if (auto ok = checkPeriods(periods, minimum, maxPeriod, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), name));
  }
  const std::vector<int64_t> bad = badPrefix(input, second);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    int64_t N;
    if (!periodAt(periods, i, N)) continue;
    const int64_t start = i - N + 1;
    if (start < 0 || bad[i + 1] != bad[start]) continue;
    put(out, i, value(start, N));
  }
  return out;
}

enum class Deviation { kAvedev, kDevsq, kSample, kPopulation };

SeriesResult rollingDeviation(const Series& input, const Series& periods, int64_t maxPeriod, const char* name,
                              Deviation kind, bool root) {
  const double* v = input.Values.data();
  return rollingWindows(input, nullptr, periods, maxPeriod, 1, name, [&](int64_t start, int64_t N) {
    const std::span<const double> window(v + start, static_cast<size_t>(N));
    const Moments m = welford(window);
    const double m2 = clampResidue(m.m2);
    double r = 0;
    switch (kind) {
      case Deviation::kAvedev:
        r = meanAbsoluteDeviation(window, m.mean);
        break;
      case Deviation::kDevsq:
        r = m2;
        break;
      case Deviation::kSample:
        r = N < 2 ? NAN : m2 / static_cast<double>(N - 1);
        break;
      case Deviation::kPopulation:
        r = m2 / static_cast<double>(N);
        break;
    }
    // A non-finite variance gives no value, so its root is not taken.
    if (root && std::isfinite(r)) r = std::sqrt(r);
    return r;
  });
}

SeriesResult rollingRegression(const Series& input, const Series& periods, int64_t maxPeriod, bool forecast,
                               const char* name) {
  const double* v = input.Values.data();
  return rollingWindows(input, nullptr, periods, maxPeriod, 2, name, [&](int64_t start, int64_t N) {
    return regression({v + start, static_cast<size_t>(N)}, forecast);
  });
}

SeriesResult rollingRelationship(const Series& left, const Series& right, const Series& periods, int64_t maxPeriod,
                                 bool correlate, const char* name) {
  const double* l = left.Values.data();
  const double* r = right.Values.data();
  return rollingWindows(left, &right, periods, maxPeriod, 1, name, [&](int64_t start, int64_t N) {
    const CoMoments c = coMoments({l + start, static_cast<size_t>(N)}, {r + start, static_cast<size_t>(N)});
    return correlate ? correlation(c) : c.co / static_cast<double>(N);
  });
}

}  // namespace

SeriesResult AVEDEV(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "AVEDEV", Deviation::kAvedev, false);
}
SeriesResult DEVSQ(const Series& input, const Series& periods, int64_t maxPeriod) {
  return rollingDeviation(input, periods, maxPeriod, "DEVSQ", Deviation::kDevsq, false);
}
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
