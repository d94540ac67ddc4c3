#include "revudir-sdk/internal/functions/common/extrema.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using market_sdk::value::NewSeries;

namespace {

template <class Select>
SeriesResult extremaN(std::initializer_list<const Series*> all, Select select) {
  const Series& first = **all.begin();
  for (const Series* s : all) {
    if (!sameLength(first, *s)) return core::errors::Fail(lengthMismatch());
  }
  const size_t n = first.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    bool valid = true;
    for (const Series* s : all) valid = valid && s->Valid[i];
    if (!valid) continue;
    // Folded in argument order on the raw numbers; only the final value
    // must be finite (MAX6 of -Inf, -Inf, 3, ... is 3).
    auto it = all.begin();
    double v = (*it)->Values[i];
    for (++it; it != all.end(); ++it) v = select(v, (*it)->Values[i]);
    put(out, i, v);
  }
  return out;
}

// Running extreme from bar 0; bars that do not count are skipped.
template <class Replace>
Series cumulativeExtrema(const Series& input, Replace replace) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  bool seeded = false;
  double extreme = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    const double x = input.Values[i];
    if (!seeded || replace(extreme, x)) {
      extreme = x;
      seeded = true;
    }
    put(out, i, extreme);
  }
  return out;
}

// Monotonic queue of candidate bars over partial windows. discardTail(last,
// new) drops the older candidate, so the head is the most recent bar holding
// the window's extreme. Every bar enters and leaves the queue at most once.
// The same windows by blocks of `period` bars (van Herk / Gil-Werman): a
// running extreme from each block's start and one from each block's end
// give any window's extreme from two numbers, without branches. better(a, b)
// keeps b, the later bar, unless a is strictly better, which is the queue's
// choice among equal values (so signed zeros agree). Only for inputs whose
// valid numbers are never NaN, where that choice is associative.
template <class Discard>
std::optional<Series> blockExtrema(const Series& input, int64_t period, Discard discardTail) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = market_sdk::value::Uninitialized(n);
  const Output o(out);
  const double* v = input.Values.data();
  const uint8_t* ok = input.Valid.data();
  auto better = [discardTail](double older, double later) { return discardTail(older, later) ? later : older; };
  market_sdk::value::Buffer<double> fromStart = market_sdk::value::Buffer<double>::Uninitialized(n);
  market_sdk::value::Buffer<double> toEnd = market_sdk::value::Buffer<double>::Uninitialized(n);
  double* g = fromStart.mutableData();
  double* h = toEnd.mutableData();
  bool nan = false;  // a valid NaN: the blocks do not apply
  for (int64_t b = 0; b < n; b += period) {
    const int64_t e = std::min(n, b + period);
    g[b] = v[b];
    nan |= (ok[b] != 0) & (v[b] != v[b]);
    for (int64_t i = b + 1; i < e; ++i) {
      g[i] = better(g[i - 1], v[i]);
      nan |= (ok[i] != 0) & (v[i] != v[i]);
    }
  }
  if (nan) return std::nullopt;
  for (int64_t b = 0; b < n; b += period) {
    const int64_t e = std::min(n, b + period);
    h[e - 1] = v[e - 1];
    for (int64_t i = e - 2; i >= b; --i) h[i] = better(v[i], h[i + 1]);
  }
  int64_t bad = 0;  // bars without a value in the window
  for (int64_t i = 0; i < n; ++i) {
    bad += ok[i] ? 0 : 1;
    if (i >= period) bad -= ok[i - period] ? 0 : 1;
    if (bad != 0) {
      o.none(i);
      continue;
    }
    o.store(i, i < period - 1 ? g[i] : better(h[i - period + 1], g[i]));
  }
  return out;
}

template <class Discard>
SeriesResult rollingExtrema(const Series& input, int64_t period, Discard discardTail, std::string_view name) {
  if (period < 0) return core::errors::Fail(core::fmt::Errorf("%s period must be non-negative", name));
  if (period == 0) return cumulativeExtrema(input, discardTail);
  // Inputs holding NaN as a valid number keep the queue's own answer.
  if (auto blocks = blockExtrema(input, period, discardTail)) return std::move(*blocks);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = market_sdk::value::Uninitialized(n);
  const Output o(out);
  // The queue holds only bars of the current window, so a ring of a power
  // of two above the period never overflows.
  uint64_t size = 1;
  while (size < static_cast<uint64_t>(std::min(n, period)) + 1) size <<= 1;
  const uint64_t mask = size - 1;
  std::vector<int64_t> ring(size);
  uint64_t head = 0, tail = 0;  // queued bars are ring[head & mask] .. ring[(tail - 1) & mask]
  int64_t invalid = 0;
  const double* v = input.Values.data();
  const uint8_t* ok = input.Valid.data();
  for (int64_t i = 0; i < n; ++i) {
    if (ok[i]) {
      while (tail > head && discardTail(v[ring[(tail - 1) & mask]], v[i])) --tail;
      ring[tail++ & mask] = i;
    } else {
      ++invalid;
    }
    const int64_t start = i - period + 1;
    while (head < tail && ring[head & mask] < start) ++head;
    if (i >= period && !ok[i - period]) --invalid;
    if (invalid == 0 && head < tail) {
      o.store(i, v[ring[head & mask]]);
    } else {
      o.none(i);
    }
  }
  return out;
}

}  // namespace

SeriesResult MAX(const Series& left, const Series& right) { return extremaN({&left, &right}, maxValue); }
SeriesResult MIN(const Series& left, const Series& right) { return extremaN({&left, &right}, minValue); }

SeriesResult MAX6(const Series& a, const Series& b, const Series& c, const Series& d, const Series& e,
                  const Series& f) {
  return extremaN({&a, &b, &c, &d, &e, &f}, maxValue);
}
SeriesResult MIN6(const Series& a, const Series& b, const Series& c, const Series& d, const Series& e,
                  const Series& f) {
  return extremaN({&a, &b, &c, &d, &e, &f}, minValue);
}

SeriesResult HHV(const Series& input, int64_t period) {
  return rollingExtrema(input, period, [](double q, double x) { return highGivesWay(q, x); }, "HHV");
}
SeriesResult LLV(const Series& input, int64_t period) {
  return rollingExtrema(input, period, [](double q, double x) { return lowGivesWay(q, x); }, "LLV");
}

SeriesResult HHVLLV(const Series& input, int64_t mode, int64_t from, int64_t to) {
  if (mode != 0 && mode != 1) return core::errors::Fail(core::errors::Error::New("HHVLLV mode must be 0 or 1"));
  if (from < 0 || to < 0) return core::errors::Fail(core::errors::Error::New("HHVLLV offsets must be non-negative"));
  if (from > 0 && to > 0 && from < to) {
    return core::errors::Fail(core::errors::Error::New("HHVLLV argument 3 must not be less than argument 4"));
  }
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // The window [start, end] only moves forward, so a monotonic queue gives
  // the rescan's answer in linear time. The rescan keeps the first of equal
  // values (only a strictly better one replaces it), so the queue drops a
  // candidate only for a strictly better newcomer; that keeps -0 and +0
  // apart exactly as the rescan does.
  const bool high = mode == 0;
  std::vector<int64_t> bad(n + 1, 0);  // non-counting bars before each bar
  for (int64_t i = 0; i < n; ++i) bad[i + 1] = bad[i] + (counts(input, i) ? 0 : 1);
  std::vector<int64_t> queue;
  queue.reserve(n);
  size_t head = 0;
  int64_t pushed = 0;  // bars up to pushed - 1 have entered the queue
  const double* v = input.Values.data();
  for (int64_t i = 0; i < n; ++i) {
    const int64_t start = from >= 1 ? i - from : 0;
    const int64_t end = to >= 1 ? i - to : i;
    if (start < 0 || end < 0 || end < start) continue;
    for (; pushed <= end; ++pushed) {
      if (!counts(input, pushed)) continue;
      const double x = v[pushed];
      while (queue.size() > head && (high ? v[queue.back()] < x : v[queue.back()] > x)) queue.pop_back();
      queue.push_back(pushed);
    }
    while (head < queue.size() && queue[head] < start) ++head;
    if (bad[end + 1] != bad[start] || head >= queue.size()) continue;
    put(out, i, v[queue[head]]);
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
