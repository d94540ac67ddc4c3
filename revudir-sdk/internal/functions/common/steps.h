// Per-bar arithmetic of the library's recurrences and window statistics.
//
// Whole-series routines and the one-bar (incremental) evaluator both call
// these, so the two paths run the same floating-point operations in the same
// order and agree to the last bit. std::fma marks each fused multiply-add;
// every other operation rounds on its own (the build has no FP contraction).
// Window kernels take the numbers of a window oldest first and assume every
// number counts (valid and finite); callers check that beforehand.
//
// Pure functions; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STEPS_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STEPS_H_

#include <cmath>
#include <cstdint>
#include <span>

namespace revudir_sdk::functions::common {

// EMA: fused(previous × (N - 1) + 2X) ÷ (N + 1), 2X formed as X + X.
inline double emaStep(double previous, double x, int64_t period) {
  return std::fma(previous, static_cast<double>(period - 1), x + x) / (static_cast<double>(period) + 1.0);
}

// SMA: fused((N - M) × previous + X × M) ÷ N, X × M rounded first.
inline double smaStep(double previous, double x, int64_t period, int64_t weight) {
  const double p = x * static_cast<double>(weight);
  return std::fma(static_cast<double>(period - weight), previous, p) / static_cast<double>(period);
}

// EXPMEMA: alpha = 2 ÷ (N + 1), computed once per call.
inline double expmemaAlpha(int64_t period) { return 2.0 / (static_cast<double>(period) + 1.0); }
// fused((1 - alpha) × previous + X × alpha), X × alpha rounded first.
inline double expmemaStep(double previous, double x, double alpha) {
  const double p = x * alpha;
  return std::fma(1.0 - alpha, previous, p);
}

// DMA, AMA: fused((X - previous) × A + previous), X - previous rounded first.
inline double coefficientStep(double previous, double x, double a) { return std::fma(x - previous, a, previous); }

// TMA: fused(X × B + previous × A), previous × A rounded first.
inline double tmaStep(double previous, double x, double previousWeight, double inputWeight) {
  const double q = previous * previousWeight;
  return std::fma(x, inputWeight, q);
}

// MA of a window from two running sums taken from bar 0: (end - start) ÷ N.
inline double maWindow(double prefixEnd, double prefixStart, int64_t period) {
  return (prefixEnd - prefixStart) / static_cast<double>(period);
}

// WMA: the weighted sum, oldest number weight 1, fused term by term.
inline double wmaWeighted(std::span<const double> window) {
  double weighted = 0;
  for (size_t j = 0; j < window.size(); ++j) {
    weighted = std::fma(window[j], static_cast<double>(j + 1), weighted);
  }
  return weighted;
}
// N × (N + 1) ÷ 2 formed in integers (wide enough for any int64 N ≥ 1).
inline double wmaDenominator(int64_t period) {
  const unsigned __int128 n = static_cast<unsigned __int128>(period);
  return static_cast<double>(n * (n + 1) / 2);
}

// Welford's pass over a window: mean and sum of squared deviations.
struct Moments {
  double mean = 0;
  double m2 = 0;
};
inline Moments welford(std::span<const double> window) {
  Moments m;
  double k = 0;
  for (double x : window) {
    k += 1;
    const double d = x - m.mean;
    m.mean = m.mean + d / k;
    m.m2 = std::fma(x - m.mean, d, m.m2);
  }
  return m;
}
// A sum of squares in (-1e-12, 0) is rounding residue: 0.
inline double clampResidue(double m2) { return (m2 < 0 && m2 > -1e-12) ? 0.0 : m2; }

// AVEDEV: Σ|x - mean| ÷ N.
inline double meanAbsoluteDeviation(std::span<const double> window, double mean) {
  double sum = 0;
  for (double x : window) sum += std::fabs(x - mean);
  return sum / static_cast<double>(window.size());
}

// The windowed deviations: AVEDEV, DEVSQ (the sum of squares), the sample
// forms VAR and STD (over N - 1) and the population forms VARP and STDP
// (over N).
enum class Deviation { kAvedev, kDevsq, kSample, kPopulation };
// What a window's moments give for `kind`, with the square root when `root`
// (STD, STDP). AVEDEV reads the window's N numbers again. NaN (or another
// non-finite number) means no value: a sample form over one bar has none.
inline double deviation(Deviation kind, bool root, const Moments& m, int64_t N, const double* window) {
  const double m2 = clampResidue(m.m2);
  double r = 0;
  switch (kind) {
    case Deviation::kAvedev:
      r = meanAbsoluteDeviation({window, static_cast<size_t>(N)}, m.mean);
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
}

// Least-squares line over positions 0..N-1: the slope, or with `forecast`
// the fitted value at the last position.
inline double regression(std::span<const double> window, bool forecast) {
  const double n = static_cast<double>(window.size());
  double mean = 0;
  double k = 0;
  for (double y : window) {
    k += 1;
    mean = mean + (y - mean) / k;
  }
  const double centre = (n - 1) / 2;
  double numerator = 0;
  for (size_t j = 0; j < window.size(); ++j) {
    numerator = std::fma(window[j] - mean, static_cast<double>(j) - centre, numerator);
  }
  const double denominator = (n * n - 1) * n / 12;
  const double slope = numerator / denominator;
  if (!forecast) return slope;
  return slope * (n - 1) / 2 + mean;
}

// Co-moments of two windows of equal length, Welford style.
struct CoMoments {
  double meanLeft = 0;
  double meanRight = 0;
  double co = 0;
  double left = 0;
  double right = 0;
};
inline CoMoments coMoments(std::span<const double> left, std::span<const double> right) {
  CoMoments c;
  double k = 0;
  for (size_t j = 0; j < left.size(); ++j) {
    k += 1;
    const double l = left[j];
    const double r = right[j];
    const double dl = l - c.meanLeft;
    const double dr = r - c.meanRight;
    c.meanLeft = c.meanLeft + dl / k;
    c.meanRight = c.meanRight + dr / k;
    c.co = std::fma(r - c.meanRight, dl, c.co);
    c.left = std::fma(dl, l - c.meanLeft, c.left);
    c.right = std::fma(r - c.meanRight, dr, c.right);
  }
  return c;
}
// Correlation from co-moments; NaN when the denominator is 0 (no value).
inline double correlation(const CoMoments& c) {
  const double denominator = std::sqrt(clampResidue(c.left) * clampResidue(c.right));
  if (denominator == 0) return NAN;
  return c.co / denominator;
}
// RELATE (the correlation) or COVAR (the co-moment over N) of a window.
inline double relationship(const CoMoments& c, int64_t N, bool correlate) {
  return correlate ? correlation(c) : c.co / static_cast<double>(N);
}

// The comparisons of the signal routines, one definition for both paths
// (their answers on NaN and signed zeros are part of the result).

// CROSS: the left number is above the right one on this bar and was not on
// the bar before.
inline double crossValue(double left, double right, double previousLeft, double previousRight) {
  return (left > right && !(previousLeft > previousRight)) ? 1.0 : 0.0;
}
// UPDOWN: 1, -1 or 0 for a rise, a fall or a tie against the previous bar.
inline double upDownValue(double x, double previous) { return x > previous ? 1.0 : (x < previous ? -1.0 : 0.0); }
// The monotonic queues of HHV, HHVBARS (LLV, LLVBARS): a queued number gives
// way to a newer one at least as high (low), so the newest of equal extremes
// stays.
inline bool highGivesWay(double queued, double newer) { return queued <= newer; }
inline bool lowGivesWay(double queued, double newer) { return queued >= newer; }

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_STEPS_H_
