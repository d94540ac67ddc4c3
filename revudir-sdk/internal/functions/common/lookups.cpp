/*
 * Answers questions about where a value lies among nearby bars: how far back an extreme is, what
 * rank a bar has, or which value was last held. The named functions are thin wrappers that hand a
 * comparison or flags to shared routines, so a high and a low form differ only in that argument.
 * Distances to extremes use stacks or queues of bar indexes and take linear time overall, while
 * ranks and the FIND functions scan each window again. Bars without an answer keep the empty state
 * NewSeries gave them.
 */
#include "revudir-sdk/internal/functions/common/lookups.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using core::errors::Fail;
using market_sdk::value::NewSeries;

namespace {

// The stack holds bars of the current run that can still block a later one. A bar that the current
// one discards is both nearer to be passed and no stronger, so later bars never need it. Each bar
// is pushed once and popped at most once. For TOPRANGE on 3, 1, 2 the last bar drops the 1, stops
// at bar 0 and gives 2.
template <class Discard>
Series extremaRange(const Series& input, Discard discard) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  std::vector<int64_t> stack;
  int64_t runStart = 0;
  const double* v = input.Values.data();
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) {
      // A gap starts a new run, and bars before it can no longer block anything.
      runStart = i + 1;
      stack.clear();
      continue;
    }
    while (!stack.empty() && discard(v[stack.back()], v[i])) stack.pop_back();
    // With no blocker left, the reference is the bar just before the run, so the result is the
    // length of the run so far. The first bar after a gap gives 1.
    const int64_t reference = stack.empty() ? runStart - 1 : stack.back();
    put(out, i, static_cast<double>(i - reference));
    stack.push_back(i);
  }
  return out;
}

template <class Replace>
Series cumulativeExtremaBars(const Series& input, Replace replace) {
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  // Holds a bar index, with -1 until the first usable bar. Gaps get no value but still count in
  // the distance: 5, gap, 3 gives 2 at the last bar for the high form.
  int64_t extreme = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    if (extreme < 0 || replace(input.Values[extreme], input.Values[i])) extreme = i;
    put(out, i, static_cast<double>(i - extreme));
  }
  return out;
}

template <class Discard>
SeriesResult rollingExtremaBars(const Series& input, int64_t period, Discard discardTail, std::string_view name) {
  if (period < 0) return Fail(core::fmt::Errorf("%s period must be non-negative", name));
  // Period 0 passes on the same comparison, so ties are settled as in the rolling case.
  if (period == 0) return cumulativeExtremaBars(input, discardTail);
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  std::vector<int64_t> queue;
  // Bounded by the series length, so a huge period does not reserve memory for bars that do not
  // exist.
  queue.reserve(static_cast<size_t>(std::min(n, period)));
  // Entries before head have left the window. From head on, bar indexes rise and the first one is
  // the current extreme; moving head avoids shifting the vector on each bar.
  size_t head = 0;
  int64_t invalid = 0;
  const double* v = input.Values.data();
  for (int64_t i = 0; i < n; ++i) {
    if (counts(input, i)) {
      while (queue.size() > head && discardTail(v[queue.back()], v[i])) queue.pop_back();
      queue.push_back(i);
    } else {
      ++invalid;
    }
    const int64_t start = i - period + 1;
    while (head < queue.size() && queue[head] < start) ++head;
    // Bar i - period has just left the window, so invalid counts exactly the unusable bars still
    // in it. Early bars have nothing leaving and are answered from a partial window.
    if (i >= period && !counts(input, i - period)) --invalid;
    if (invalid == 0 && head < queue.size()) put(out, i, static_cast<double>(i - queue[head]));
    // Drops the dead front only when it is more than half of the queue, so fewer entries are moved
    // than removed. With head 1500 and size 2900, 1400 entries move, and the total cost stays
    // linear.
    if (head > 1024 && queue.size() < 2 * head) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
  return out;
}

template <class Precedes>
SeriesResult rollingExtremaRank(const Series& input, int64_t period, Precedes precedes, std::string_view name) {
  // The rank is one more than the number of bars that strictly precede the current one, so equal
  // values share a rank: in 7, 7, 5 the high form ranks the last bar 3. Each bar scans its window,
  // which makes period 0 quadratic in the length.
  if (period < 0) return Fail(core::fmt::Errorf("%s period must be non-negative", name));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  const double* v = input.Values.data();
  // With a period, any bar in the window that does not count spoils it:
  // the count of such bars before each bar answers that at once.
  std::vector<int64_t> bad(n + 1, 0);
  for (int64_t i = 0; i < n; ++i) bad[i + 1] = bad[i] + (counts(input, i) ? 0 : 1);
  for (int64_t i = 0; i < n; ++i) {
    if (!counts(input, i)) continue;
    // Bars with less history than the period use all of it, starting at bar 0.
    const int64_t start = (period == 0 || i < period) ? 0 : i - period + 1;
    if (period > 0 && bad[i + 1] != bad[start]) continue;
    const double current = v[i];
    int64_t rank = 1;
    // With a period the window is already known to have no gaps, so the scan can skip that test.
    // Over the whole history gaps are allowed and must be stepped over. The current bar does not
    // precede itself and adds nothing.
    if (period > 0) {
      for (int64_t j = start; j <= i; ++j) rank += precedes(v[j], current) ? 1 : 0;
    } else {
      for (int64_t j = start; j <= i; ++j) {
        if (counts(input, j) && precedes(v[j], current)) ++rank;
      }
    }
    put(out, i, static_cast<double>(rank));
  }
  return out;
}

struct extremaCandidate {
  double value;
  int64_t index;
};

SeriesResult findExtrema(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback,
                         bool high, bool returnBars, std::string_view name) {
  if (offset < 0) return Fail(core::fmt::Errorf("%s offset must be non-negative", name));
  if (window < 1) return Fail(core::fmt::Errorf("%s window must be positive", name));
  // A rank within the window is what keeps the selection below inside the candidates.
  if (rank < 1 || rank > window) return Fail(core::fmt::Errorf("%s rank must be between 1 and window", name));
  int64_t reach;
  // Both numbers are positive and may be huge, so their sum is checked for overflow before it is
  // compared with the limit.
  if (__builtin_add_overflow(offset, window, &reach) || reach > maxLookback) {
    return Fail(core::fmt::Errorf("%s offset plus window exceeds limit %d", name, maxLookback));
  }
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  if (reach > n) return out;  // no window starts at or after bar 0
  std::vector<int64_t> bad(n + 1, 0);
  for (int64_t i = 0; i < n; ++i) bad[i + 1] = bad[i] + (counts(input, i) ? 0 : 1);
  std::vector<extremaCandidate> candidates;
  // Since reach is at most n here, the window is too, and the reservation is bounded by the series
  // length.
  candidates.reserve(static_cast<size_t>(window));
  // Highest (lowest) first, the later bar first among equal numbers: a total
  // order, so selecting the rank-th element equals sorting the window.
  auto before = [high](const extremaCandidate& a, const extremaCandidate& b) {
    if (a.value != b.value) return high ? a.value > b.value : a.value < b.value;
    return a.index > b.index;
  };
  // Starts at the first bar with a full window. With offset 1 and window 3, reach is 4, and bar 3
  // looks at bars 0 to 2.
  for (int64_t i = reach - 1; i < n; ++i) {
    const int64_t start = i - offset - window + 1;
    const int64_t end = i - offset;
    if (bad[end + 1] != bad[start]) continue;
    candidates.clear();
    for (int64_t j = start; j <= end; ++j) candidates.push_back({input.Values[j], j});
    auto nth = candidates.begin() + (rank - 1);
    // Only the wanted rank has to be in place, so this avoids sorting the whole window. It
    // reorders the candidates, which is why they are filled again for each bar.
    std::nth_element(candidates.begin(), nth, candidates.end(), before);
    // The distance is measured from the current bar, so it includes the offset and is never less
    // than it.
    put(out, i, returnBars ? static_cast<double>(i - nth->index) : nth->value);
  }
  return out;
}

}  // namespace

Series TOPRANGE(const Series& input) {
  // An equal earlier bar is discarded too, so a tie does not block: for 3, 3 the second bar gives
  // 2.
  return extremaRange(input, [](double previous, double current) { return previous <= current; });
}

Series LOWRANGE(const Series& input) {
  return extremaRange(input, [](double previous, double current) { return previous >= current; });
}

SeriesResult DynamicREFX(const Series& input, const Series& offsets, int64_t maxOffset) {
  if (!sameLength(input, offsets)) return Fail(lengthMismatch());
  if (auto ok = checkPeriods(offsets, 0, maxOffset, false); !ok) return Fail(core::errors::Wrap(ok.error(), "REFX"));
  const int64_t n = static_cast<int64_t>(input.Values.size());
  Series out = NewSeries(n);
  for (int64_t i = 0; i < n; ++i) {
    // k < n - i keeps i + k inside the series without overflowing.
    int64_t k;
    // Offsets look forward here, so the last bars run past the end and get no value, as does a bar
    // without an offset.
    if (!periodAt(offsets, i, k) || k >= n - i) continue;
    const int64_t source = i + k;
    if (counts(input, source)) put(out, i, input.Values[source]);
  }
  return out;
}

SeriesResult VALUEWHEN(const Series& condition, const Series& input) {
  if (!sameLength(condition, input)) return Fail(lengthMismatch());
  const size_t n = condition.Values.size();
  Series out = NewSeries(n);
  bool held = false;
  double value = 0;
  for (size_t i = 0; i < n; ++i) {
    // The held value is updated before it is written, so a bar that meets the condition returns
    // its own input. If the input is missing there, the older value stays in force.
    if (signal(condition, i) && counts(input, i)) {
      value = input.Values[i];
      held = true;
    }
    // Once something is held every later bar has a value, through gaps in either series.
    if (held) put(out, i, value);
  }
  return out;
}

SeriesResult FILTER(const Series& input, int64_t period) {
  if (period < 0) return Fail(core::errors::Error::New("FILTER period must be non-negative"));
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  int64_t suppressed = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i)) {
      // A gap uses up one bar of the quiet period although it gets no value itself.
      if (suppressed > 0) --suppressed;
      continue;
    }
    if (suppressed >= 1) {
      put(out, i, 0);
      --suppressed;
      continue;
    }
    const double x = input.Values[i];
    put(out, i, x);
    // Only a value other than 0 starts the quiet period. With period 2, the input 1, 1, 1, 1
    // becomes 1, 0, 0, 1.
    if (truthy(x)) suppressed = period;
  }
  return out;
}

SeriesResult HHVBARS(const Series& input, int64_t period) {
  return rollingExtremaBars(input, period, [](double q, double x) { return highGivesWay(q, x); }, "HHVBARS");
}

SeriesResult LLVBARS(const Series& input, int64_t period) {
  return rollingExtremaBars(input, period, [](double q, double x) { return lowGivesWay(q, x); }, "LLVBARS");
}

SeriesResult HOD(const Series& input, int64_t period) {
  // Strict comparison makes the highest bar rank 1 and lets equal highs share it.
  return rollingExtremaRank(input, period, [](double other, double current) { return other > current; }, "HOD");
}

SeriesResult LOD(const Series& input, int64_t period) {
  return rollingExtremaRank(input, period, [](double other, double current) { return other < current; }, "LOD");
}

SeriesResult FINDHIGH(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback) {
  return findExtrema(input, offset, window, rank, maxLookback, true, false, "FINDHIGH");
}
SeriesResult FINDHIGHBARS(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback) {
  // Selects exactly as FINDHIGH does for the same arguments, so it gives the distance to the bar
  // whose value FINDHIGH returns, the later one among equals.
  return findExtrema(input, offset, window, rank, maxLookback, true, true, "FINDHIGHBARS");
}
SeriesResult FINDLOW(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback) {
  return findExtrema(input, offset, window, rank, maxLookback, false, false, "FINDLOW");
}
SeriesResult FINDLOWBARS(const Series& input, int64_t offset, int64_t window, int64_t rank, int64_t maxLookback) {
  return findExtrema(input, offset, window, rank, maxLookback, false, true, "FINDLOWBARS");
}

}  // namespace revudir_sdk::functions::common
