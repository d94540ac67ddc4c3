// Results cut to their last bar or to a prefix, one-bar results merged onto
// longer ones, and the bar-list and checkpoint helpers of sessions.
#include "revudir-sdk/revudir/session_pieces.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "core/fmt/fmt.h"

namespace revudir_sdk::revudir {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;
using market_sdk::market::Bar;
using market_sdk::value::Buffer;

namespace {

// The optional series of a plot, by the names their JSON form uses.
struct optionalSeries {
  // In this file the name goes into error texts alone; which series is meant is decided by the
  // member pointer.
  const char* name;
  std::optional<FloatSeries> plot::Plot::*member;
};
// The three result builders below start each plot from a copy and then replace its series by
// walking this table. A series missing here would keep the source's full length while the rest of
// the plot was cut or extended.
constexpr optionalSeries kOptionalSeries[] = {
    {"condition", &plot::Plot::Condition}, {"baseSeries", &plot::Plot::BaseSeries},
    {"width", &plot::Plot::Width},         {"empty", &plot::Plot::Empty},
    {"iconType", &plot::Plot::IconType},
};

// A replay appends up to a checkpoint interval of bars onto a prefix: room
// for them saves a copy of the prefix on the first append.
constexpr size_t kPrefixRoom = static_cast<size_t>(kAppendCheckpointInterval);

// Makes each derived list once per distinct source list, so lists that are
// one list in a result (a value and its plot's series, every plot's times)
// stay one list in the result made from it. Appending to a copy of a list
// that ends at its storage's written end extends the storage in place.
class listMaker {
 public:
  // `list` followed by `tail`.
  template <class T>
  Buffer<T> appended(const Buffer<T>& list, T tail) {
    // A list is recognised by address and length, not by its entries. The tail is compared by its
    // bytes, so a NaN tail matches itself, while 0.0 and -0.0 stay apart and get separate lists.
    for (const auto& m : table<T>()) {
      if (m.source == list.data() && m.size == list.size() && std::memcmp(&m.arg, &tail, sizeof(T)) == 0) {
        return m.out;
      }
    }
    Buffer<T> out = list;
    out.push_back(tail);
    // The key holds the bare address of the source, so the source has to outlive the maker;
    // otherwise another list could turn up at the same address and be taken for it. The makers
    // here last for one call, over inputs the caller holds.
    table<T>().push_back({list.data(), list.size(), tail, out});
    return out;
  }

  // A list of its own holding the first n entries of `list`, with room to
  // grow. One maker cuts every list at the same n.
  template <class T>
  Buffer<T> prefix(const Buffer<T>& list, size_t n) {
    // Neither n nor `arg` is compared. A maker asked for two lengths would hand back the first
    // cut, and one that had also appended could hand back an extended list, so each caller uses
    // its maker for one kind of work.
    for (const auto& m : table<T>()) {
      if (m.source == list.data() && m.size == list.size()) return m.out;
    }
    Buffer<T> out;
    // With an interval of 64, a cut at 128 reserves 192 entries.
    out.reserve(n + kPrefixRoom);
    out.resize(n);
    // An empty list may have a null data pointer, and memcpy must not be given one even for zero
    // bytes.
    if (n > 0) std::memcpy(out.mutableData(), list.data(), n * sizeof(T));
    table<T>().push_back({list.data(), list.size(), T{}, out});
    return out;
  }

 private:
  // One list already made: `source` and `size` identify the list it came from, `arg` is the entry
  // appended (a zero value for cuts) and `out` is what later requests get back.
  template <class T>
  struct made {
    const T* source;
    size_t size;
    T arg;
    Buffer<T> out;
  };
  template <class T>
  std::vector<made<T>>& table() {
    // The table is picked by its element type, so a list of a type without a table in `made_` does
    // not compile.
    return std::get<std::vector<made<T>>>(made_);
  }
  std::tuple<std::vector<made<double>>, std::vector<made<uint8_t>>, std::vector<made<int64_t>>> made_;
};

// Values and validity flags run in parallel, one flag for each value. Callers turn a mismatch into
// an error before they index either list.
bool evenLists(const FloatSeries& s) { return s.Values.size() == s.Valid.size(); }

// An empty prefix is accepted and gives a one-entry series. Both lists go through the caller's
// maker, so a list shared with another series is extended once and stays shared.
core::errors::Result<FloatSeries> appendSeries(listMaker& lists, const FloatSeries& prefix, const FloatSeries& tail) {
  if (!evenLists(prefix) || tail.Values.size() != 1 || tail.Valid.size() != 1) {
    return Fail(Error::New("expected one tail value"));
  }
  return FloatSeries{lists.appended(prefix.Values, tail.Values[0]), lists.appended(prefix.Valid, tail.Valid[0])};
}

core::errors::Result<FloatSeries> prefixSeries(listMaker& lists, const FloatSeries& series, int64_t n) {
  // The full length is allowed: a series of 4 can be cut at 0 to 4 and fails at 5.
  if (!evenLists(series) || n < 0 || series.Values.size() < static_cast<size_t>(n)) {
    return Fail(Errorf("series length %d cannot provide prefix %d", series.Values.size(), n));
  }
  const auto count = static_cast<size_t>(n);
  return FloatSeries{lists.prefix(series.Values, count), lists.prefix(series.Valid, count)};
}

// Times and series are left out because they differ between an earlier result and its tail; the
// merge checks the presence of the optional series itself.
bool sameLook(const plot::Plot& a, const plot::Plot& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Kind == b.Kind && a.Pane == b.Pane && a.Style == b.Style &&
         a.Text == b.Text;
}

// 0.0 equals -0.0 here, and NaN differs from itself, so a bar holding a NaN number counts as
// changed even against its own copy.
bool sameNumber(double a, double b) { return a == b; }

bool sameBar(const Bar& a, const Bar& b) {
  return a.Time == b.Time && sameNumber(a.Open, b.Open) && sameNumber(a.High, b.High) && sameNumber(a.Low, b.Low) &&
         sameNumber(a.Close, b.Close) && sameNumber(a.Volume, b.Volume) && sameNumber(a.Amount, b.Amount);
}

}  // namespace

core::errors::Result<FloatSeries> lastSeriesPoint(const FloatSeries& series) {
  if (!evenLists(series) || series.Values.empty()) return Fail(Error::New("series has no final point"));
  // Both lists are built anew from one entry. Unlike in a merge or a prefix, lists that were one
  // list in the source come out separate.
  return FloatSeries{Buffer<double>{series.Values.back()}, Buffer<uint8_t>{series.Valid.back()}};
}

core::errors::Result<FloatSeries> appendSingleSeries(const FloatSeries& prefix, const FloatSeries& tail) {
  // A maker for this call alone cannot recognise lists shared with other series, which is why the
  // merge of a whole result passes one maker through all its series.
  listMaker lists;
  return appendSeries(lists, prefix, tail);
}

core::errors::Result<Result> lastResultPoint(const Result* result) {
  if (result == nullptr) return Fail(Error::New("suffix result is nil"));
  Result out;
  out.Dialect = result->Dialect;
  for (const auto& [name, series] : result->Values) {
    auto last = lastSeriesPoint(series);
    if (!last) return Fail(Errorf("suffix value %s: %w", name, last.error()));
    out.Values.emplace(name, std::move(*last));
  }
  out.Plots.reserve(result->Plots.size());
  for (const plot::Plot& p : result->Plots) {
    // The copy brings over the look of the plot and leaves absent optional series absent; the
    // lists that depend on the bar count are replaced below.
    plot::Plot q = p;
    if (p.Time.empty()) return Fail(Errorf("suffix plot %s has no time", p.ID));
    auto series = lastSeriesPoint(p.Series);
    if (!series) return Fail(Errorf("suffix plot %s: %w", p.ID, series.error()));
    q.Series = std::move(*series);
    q.Time = Buffer<int64_t>{p.Time.back()};
    for (const optionalSeries& o : kOptionalSeries) {
      if (!(p.*o.member)) continue;
      auto last = lastSeriesPoint(*(p.*o.member));
      if (!last) return Fail(Errorf("suffix plot %s %s: %w", p.ID, o.name, last.error()));
      q.*o.member = std::move(*last);
    }
    out.Plots.push_back(std::move(q));
  }
  return out;
}

core::errors::Result<Result> appendPointwiseResult(const Result* previous, const Result* tail) {
  // The null tests come first so that the dialects can be read; a null input reports the same
  // message as differing dialects.
  if (previous == nullptr || tail == nullptr || previous->Dialect != tail->Dialect) {
    return Fail(Error::New("pointwise result dialect mismatch"));
  }
  // With equal counts, finding each earlier name in the tail is enough to show that both hold the
  // same names.
  if (previous->Values.size() != tail->Values.size() || previous->Plots.size() != tail->Plots.size()) {
    return Fail(Error::New("pointwise result structure changed"));
  }
  listMaker lists;
  Result out;
  out.Dialect = previous->Dialect;
  for (const auto& [name, series] : previous->Values) {
    auto it = tail->Values.find(name);
    if (it == tail->Values.end()) return Fail(Errorf("pointwise result lost value %s", name));
    auto merged = appendSeries(lists, series, it->second);
    if (!merged) return Fail(Errorf("pointwise value %s: %w", name, merged.error()));
    out.Values.emplace_hint(out.Values.end(), name, std::move(*merged));
  }
  out.Plots.reserve(previous->Plots.size());
  for (size_t i = 0; i < previous->Plots.size(); ++i) {
    const plot::Plot& a = previous->Plots[i];
    const plot::Plot& b = tail->Plots[i];
    if (!sameLook(a, b)) return Fail(Errorf("pointwise plot %d structure changed", i));
    plot::Plot q = a;
    // The time goes through the maker too, so plots that share one time list and receive the same
    // time share the extended list as well.
    for (int64_t t : b.Time) q.Time = lists.appended(q.Time, t);
    auto series = appendSeries(lists, a.Series, b.Series);
    if (!series) return Fail(Errorf("pointwise plot %s: %w", a.ID, series.error()));
    q.Series = std::move(*series);
    for (const optionalSeries& o : kOptionalSeries) {
      const auto& x = a.*o.member;
      const auto& y = b.*o.member;
      // A series present on one side alone could not be kept in step with the plot's bars, so it
      // is an error rather than a gap to fill.
      if (x.has_value() != y.has_value()) return Fail(Errorf("pointwise plot %s %s structure changed", a.ID, o.name));
      if (!x) continue;
      auto merged = appendSeries(lists, *x, *y);
      if (!merged) return Fail(Errorf("pointwise plot %s %s: %w", a.ID, o.name, merged.error()));
      q.*o.member = std::move(*merged);
    }
    out.Plots.push_back(std::move(q));
  }
  return out;
}

core::errors::Result<FloatSeries> seriesPrefix(const FloatSeries& series, int64_t n) {
  listMaker lists;
  return prefixSeries(lists, series, n);
}

core::errors::Result<Result> resultPrefix(const Result* result, int64_t n) {
  // Refusing a negative n here keeps the casts to size_t below from turning it into a huge length.
  if (result == nullptr || n < 0) return Fail(Errorf("invalid result prefix length %d", n));
  listMaker lists;
  Result out;
  out.Dialect = result->Dialect;
  for (const auto& [name, series] : result->Values) {
    auto cut = prefixSeries(lists, series, n);
    if (!cut) return Fail(Errorf("result value %s: %w", name, cut.error()));
    out.Values.emplace_hint(out.Values.end(), name, std::move(*cut));
  }
  out.Plots.reserve(result->Plots.size());
  for (const plot::Plot& p : result->Plots) {
    plot::Plot q = p;
    if (p.Time.size() < static_cast<size_t>(n)) {
      return Fail(Errorf("result plot %s has %d times, need %d", p.ID, p.Time.size(), n));
    }
    q.Time = lists.prefix(p.Time, static_cast<size_t>(n));
    auto series = prefixSeries(lists, p.Series, n);
    if (!series) return Fail(Errorf("result plot %s: %w", p.ID, series.error()));
    q.Series = std::move(*series);
    for (const optionalSeries& o : kOptionalSeries) {
      if (!(p.*o.member)) continue;
      auto cut = prefixSeries(lists, *(p.*o.member), n);
      if (!cut) return Fail(Errorf("result plot %s %s: %w", p.ID, o.name, cut.error()));
      q.*o.member = std::move(*cut);
    }
    out.Plots.push_back(std::move(q));
  }
  return out;
}

std::pair<int64_t, int64_t> changedBarRange(std::span<const Bar> held, std::span<const Bar> replacement) {
  const size_t common = std::min(held.size(), replacement.size());
  size_t from = 0;
  while (from < common && sameBar(held[from], replacement[from])) ++from;
  // With 200 bars held and their first 150 as replacement, `from` stops at 150 and the count is
  // 50. Equal lists give their length and 0.
  const size_t longer = std::max(held.size(), replacement.size());
  return {static_cast<int64_t>(from), static_cast<int64_t>(longer - from)};
}

core::errors::Status validateAppendedTimes(std::span<const Bar> bars, int64_t start) {
  // Each step looks back at bar k - 1, so index 0 is skipped. With `start` at the first new bar,
  // that bar is checked against the last one before it, while earlier pairs are taken as already
  // in order.
  for (size_t k = static_cast<size_t>(std::max<int64_t>(start, 1)); k < bars.size(); ++k) {
    if (bars[k - 1].Time >= bars[k].Time) {
      return Fail(Errorf("replacement append bar time must be greater than %d", bars[k - 1].Time));
    }
  }
  return {};
}

std::optional<appendCheckpoint> latestAppendCheckpoint(const std::vector<appendCheckpoint>& checkpoints,
                                                       int64_t index) {
  // Searching from the back finds the newest match first, which relies on the list being in
  // ascending position. With 64 and 128 held, index 127 gives 64 and index 63 gives nothing.
  for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
    if (it->position <= index) return *it;
  }
  return std::nullopt;
}

std::vector<appendCheckpoint> checkpointsThrough(const std::vector<appendCheckpoint>& checkpoints,
                                                 int64_t position) {
  std::vector<appendCheckpoint> out;
  for (const appendCheckpoint& c : checkpoints) {
    if (c.position <= position) out.push_back(c);
  }
  return out;
}

void addAppendCheckpoint(std::vector<appendCheckpoint>& checkpoints, int64_t position,
                         std::shared_ptr<const AppendState> state) {
  // Position 0 is a multiple of any interval and would pass the second test, so it is excluded by
  // the first.
  if (position <= 0 || position % kAppendCheckpointInterval != 0 || state == nullptr) return;
  // Reaching the newest position again replaces its state instead of adding a duplicate. Older
  // entries are not compared, so positions must be added in ascending order.
  if (!checkpoints.empty() && checkpoints.back().position == position) {
    checkpoints.back().state = std::move(state);
    return;
  }
  checkpoints.push_back({position, std::move(state)});
  // One call adds at most one entry, so dropping the oldest one is enough to get back to the
  // maximum.
  if (checkpoints.size() > kMaxAppendCheckpoints) checkpoints.erase(checkpoints.begin());
}

}  // namespace revudir_sdk::revudir
