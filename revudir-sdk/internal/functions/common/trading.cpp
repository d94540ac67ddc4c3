/*
 * Computes limit prices, the parabolic SAR and the signal filters, each in one forward pass over
 * series of equal length. Arguments are checked before the loop, and a contradictory bar inside it
 * ends the call with an error instead of a partial series. The price and SAR loops leave bars that
 * do not count without a value, and the SAR also drops its trend there. The filters instead write
 * a number on every bar and carry their state across invalid ones.
 */
#include "revudir-sdk/internal/functions/common/trading.h"

#include <algorithm>

#include "core/fmt/fmt.h"

namespace revudir_sdk::functions::common {

using core::errors::Error;
using core::errors::Fail;
using market_sdk::value::NewSeries;

SeriesResult limitPrice(const Series& basePrice, const Series& ratio, double priceTick, double direction) {
  if (!sameLength(basePrice, ratio)) return Fail(lengthMismatch());
  const double tick = priceTick == 0 ? 0.01 : priceTick;
  if (!finite(tick) || !(tick > 0)) return Fail(Error::New("price tick must be positive and finite"));
  const size_t n = basePrice.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    // Skipping comes before the value checks, so a ratio of 1.2 beside an invalid base is no
    // error.
    if (!counts(basePrice, i) || !counts(ratio, i)) continue;
    const double base = basePrice.Values[i], r = ratio.Values[i];
    if (base <= 0) return Fail(core::fmt::Errorf("base price at bar %d must be positive", i));
    if (r < 0 || r > 1) return Fail(core::fmt::Errorf("limit ratio at bar %d must be between 0 and 1", i));
    put(out, i, limitPriceValue(base, r, tick, direction));
  }
  return out;
}

SeriesResult ZTPRICE(const Series& basePrice, const Series& ratio, double priceTick) {
  return limitPrice(basePrice, ratio, priceTick, 1);
}

SeriesResult DTPRICE(const Series& basePrice, const Series& ratio, double priceTick) {
  return limitPrice(basePrice, ratio, priceTick, -1);
}

// Carries three values from bar to bar: the stop (sar), the trend's furthest price (extreme) and
// the share of the gap between them to close per bar (acceleration). Each bar is tested against a
// limit built from earlier bars only, and its own high or low moves extreme afterwards, for the
// next bar.
core::errors::Result<SARSeries> ParabolicSAR(const Series& high, const Series& low, int64_t period,
                                             double stepPercent, double maximumPercent) {
  if (!sameLength(high, low)) return Fail(Error::New("SAR high/low length mismatch"));
  if (period < 1) return Fail(Error::New("SAR period must be positive"));
  if (!finite(stepPercent) || stepPercent <= 0 || stepPercent > 100) {
    return Fail(Error::New("SAR step must be in (0,100]"));
  }
  if (!finite(maximumPercent) || maximumPercent <= 0 || maximumPercent > 100) {
    return Fail(Error::New("SAR maximum must be in (0,100]"));
  }
  if (maximumPercent < stepPercent) return Fail(Error::New("SAR step must not exceed maximum"));
  const double step = stepPercent / 100, maximum = maximumPercent / 100;
  const int64_t n = static_cast<int64_t>(high.Values.size());
  SARSeries out{NewSeries(n), NewSeries(n)};
  const double* h = high.Values.data();
  const double* l = low.Values.data();
  // First bar of the current unbroken run. A gap at bar i moves it to i + 1, which keeps start-up
  // and the look-back from reading across the gap.
  int64_t runStart = 0;
  bool started = false, rising = true;
  double sar = 0, extreme = 0, acceleration = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(high, i) || !counts(low, i)) {
      runStart = i + 1;
      started = false;
      continue;
    }
    if (h[i] < l[i]) return Fail(core::fmt::Errorf("SAR high is below low at bar %d", i));
    if (!started) {
      if (i - runStart + 1 < period) continue;
      // Start-up over the `period` bars from the run's first bar to bar i.
      const double firstMid = (h[runStart] + l[runStart]) / 2;
      const double lastMid = (h[i] + l[i]) / 2;
      // Equal midpoints count as rising, so a period of 1, where both are the same bar, starts in
      // a rising trend.
      rising = firstMid <= lastMid;
      double highest = h[runStart], lowest = l[runStart];
      for (int64_t j = runStart + 1; j <= i; ++j) {
        highest = std::max(highest, h[j]);
        lowest = std::min(lowest, l[j]);
      }
      sar = rising ? lowest : highest;
      extreme = rising ? highest : lowest;
      acceleration = step;
      started = true;
      put(out.SAR, i, sar);
      put(out.Turn, i, 0);
      continue;
    }
    // Fused, so it rounds once; a separate multiply and add could differ in the last bit. With
    // acceleration 0.04, extreme 12 and sar 9 it gives 9.12.
    const double candidate = std::fma(acceleration, extreme - sar, sar);
    // With a period of 1, the bar after start-up has only one earlier bar in its run. The signed
    // index also lets i - 2 go below 0 harmlessly.
    const bool twoBack = i - 2 >= runStart;
    if (rising) {
      // A rising stop may not lie above the lows of the two previous bars in the run.
      double limit = std::min(candidate, l[i - 1]);
      if (twoBack) limit = std::min(limit, l[i - 2]);
      // Strict: a low that just touches the limit does not turn the trend.
      if (l[i] < limit) {
        // On a turn the stop jumps to the old trend's extreme. That value must be saved in sar
        // before extreme is overwritten with this bar's low.
        put(out.SAR, i, extreme);
        put(out.Turn, i, -1);
        rising = false;
        sar = extreme;
        extreme = l[i];
        acceleration = step;
      } else {
        if (h[i] > extreme) {
          extreme = h[i];
          // Grows only on a new high, up to the cap: with step 2 and maximum 20 percent, nine new
          // highs reach it.
          acceleration = std::min(maximum, acceleration + step);
        }
        sar = limit;
        put(out.SAR, i, limit);
        put(out.Turn, i, 0);
      }
    } else {
      // Mirror of the rising case: the stop may not lie below the two previous highs, and a high
      // above it turns the trend up.
      double limit = std::max(candidate, h[i - 1]);
      if (twoBack) limit = std::max(limit, h[i - 2]);
      if (h[i] > limit) {
        put(out.SAR, i, extreme);
        put(out.Turn, i, 1);
        rising = true;
        sar = extreme;
        extreme = h[i];
        acceleration = step;
      } else {
        if (l[i] < extreme) {
          extreme = l[i];
          acceleration = std::min(maximum, acceleration + step);
        }
        sar = limit;
        put(out.SAR, i, limit);
        put(out.Turn, i, 0);
      }
    }
  }
  return out;
}

SeriesResult NEWSAR(const Series& high, const Series& low, int64_t period, double stepPercent) {
  // The fixed maximum makes a step above 20 fail in ParabolicSAR, although steps up to 100 pass
  // its range check.
  auto r = ParabolicSAR(high, low, period, stepPercent, 20);
  RETURN_IF_ERROR(r);
  return std::move(r->SAR);
}

namespace {

// A signal for the filters: a valid bar that is not 0 (finiteness is not
// tested, so a valid NaN is a signal).
bool present(const Series& s, size_t i) { return s.Valid[i] && s.Values[i] != 0; }

// Mode 0 passes the command number through; another mode turns it into a flag, so command 2 gives
// 1 in mode 2 and 0 in mode 1.
double modeOutput(int64_t command, int64_t mode) {
  if (mode == 0) return static_cast<double>(command);
  return booleanNumber(command == mode);
}

}  // namespace

SeriesResult TFILTER(const Series& buy, const Series& sell, int64_t mode) {
  if (!sameLength(buy, sell)) return Fail(Error::New("TFILTER input lengths differ"));
  if (mode < 0 || mode > 2) return Fail(Error::New("TFILTER mode must be 0, 1, or 2"));
  const size_t n = buy.Values.size();
  Series out = NewSeries(n);
  int last = 0;  // 0 none, 1 buy, 2 sell
  for (size_t i = 0; i < n; ++i) {
    const bool b = present(buy, i), s = present(sell, i);
    // Fails even when one of the two would have been dropped as a repeat.
    if (b && s) return Fail(core::fmt::Errorf("TFILTER signals must be mutually exclusive at bar %d", i));
    int64_t command = 0;
    // After an accepted buy, further buys give 0 until a sell is accepted, and the other way
    // round.
    if (b && last != 1) {
      command = 1;
      last = 1;
    } else if (s && last != 2) {
      command = 2;
      last = 2;
    }
    put(out, i, modeOutput(command, mode));
  }
  return out;
}

SeriesResult TTFILTER(const Series& buyOpen, const Series& sellClose, const Series& sellOpen, const Series& buyClose,
                      int64_t mode) {
  if (!sameLength(buyOpen, sellClose) || !sameLength(buyOpen, sellOpen) || !sameLength(buyOpen, buyClose)) {
    return Fail(Error::New("TTFILTER input lengths differ"));
  }
  if (mode < 0 || mode > 4) return Fail(Error::New("TTFILTER mode must be between 0 and 4"));
  const size_t n = buyOpen.Values.size();
  Series out = NewSeries(n);
  // Opens are taken only when flat and closes only for the side held; other signals are ignored.
  // Going from long to short therefore takes two bars, a close and then an open.
  enum { kFlat, kLong, kShort } position = kFlat;
  for (size_t i = 0; i < n; ++i) {
    const bool bo = present(buyOpen, i), sc = present(sellClose, i), so = present(sellOpen, i),
               bc = present(buyClose, i);
    if (int(bo) + int(sc) + int(so) + int(bc) > 1) {
      return Fail(core::fmt::Errorf("TTFILTER signals must be mutually exclusive at bar %d", i));
    }
    int64_t command = 0;
    if (position == kFlat) {
      if (bo) {
        command = 1;
        position = kLong;
      } else if (so) {
        command = 3;
        position = kShort;
      }
    } else if (position == kLong) {
      if (sc) {
        command = 2;
        position = kFlat;
      }
    } else if (bc) {
      command = 4;
      position = kFlat;
    }
    put(out, i, modeOutput(command, mode));
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
