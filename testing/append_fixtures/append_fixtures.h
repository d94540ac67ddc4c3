// Test support of the formula engine's one-bar evaluation tests: random bar
// series of several shapes, an input that goes missing from bar to bar,
// slicing bars out of a series, and the bit-exact comparison of a one-bar
// result with one bar of a whole-series result. Providers of capability
// fields serve the tests that show the one-bar path refusing them.
#ifndef TESTING_APPEND_FIXTURES_APPEND_FIXTURES_H_
#define TESTING_APPEND_FIXTURES_APPEND_FIXTURES_H_

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/time/time.h"
#include "market-sdk/datacapability/capabilities.h"
#include "revudir-sdk/internal/runtime/runtime.h"
#include "revudir-sdk/revudir/revudir.h"

namespace testsupport {

using market_sdk::market::MarketData;
using market_sdk::value::FloatSeries;

// A statement defining VK, an input of small whole numbers (zero and
// negatives among them) that has no value on about one bar in six: the
// one-bar path reads no provider, so sparse inputs come from the bars.
inline constexpr const char* kSparseInput = "VK:=IF(V>850,DRAWNULL,ROUND(V/125)-3);";

// Answers VOLINSTK from a table of bar times; a time missing from the table
// has no value. Values are handed out unchecked, as providers' are, so NaN
// and infinities reach formulas as valid numbers.
class FakeDerivatives : public market_sdk::datacapability::DerivativeBars {
 public:
  explicit FakeDerivatives(std::map<int64_t, double> values) : values_(std::move(values)) {}
  core::errors::Result<std::vector<market_sdk::datacapability::TimedValue>> DerivativeField(
      const core::context::Context&, const market_sdk::datacapability::DerivativeBarQuery& q) override {
    std::vector<market_sdk::datacapability::TimedValue> out;
    for (const auto& t : q.Times) {
      auto it = values_.find(t.Unix());
      if (it != values_.end()) out.push_back({t, it->second});
    }
    return out;
  }

 private:
  std::map<int64_t, double> values_;
};

// Breadth counts made from each bar time (none for every fifth minute), and
// a provider that is always ready.
class FakeBreadth : public market_sdk::datacapability::MarketBreadth {
 public:
  core::errors::Result<std::vector<market_sdk::datacapability::BreadthPoint>> Breadth(
      const core::context::Context&, const market_sdk::datacapability::BreadthQuery& q) override {
    std::vector<market_sdk::datacapability::BreadthPoint> out;
    for (const auto& t : q.Times) {
      const int64_t minute = t.Unix() / 60;
      if (minute % 5 != 0) out.push_back({t, t, minute % 7, minute % 3});
    }
    return out;
  }
};
class FakeReadiness : public market_sdk::datacapability::ProviderReadiness {
 public:
  core::errors::Result<market_sdk::datacapability::Readiness> Readiness(
      const core::context::Context&, const market_sdk::datacapability::ReadinessQuery& q) override {
    market_sdk::datacapability::Readiness r;
    r.ObservedAt = q.AsOf;
    r.Initialized = true;
    return r;
  }
};

// Bars and the derivative field of one random case.
struct Fixture {
  MarketData data;
  std::map<int64_t, double> volinstk;
  std::string shape;
};

enum class Shape { kWalk, kFlat, kSparse, kHuge, kSigns, kCount };

inline const char* shapeName(Shape s) {
  switch (s) {
    case Shape::kWalk:
      return "walk";
    case Shape::kFlat:
      return "flat runs";
    case Shape::kSparse:
      return "sparse";
    case Shape::kHuge:
      return "huge";
    case Shape::kSigns:
      return "signs";
    case Shape::kCount:
      break;
  }
  return "?";
}

// n bars of the given shape: consistent prices (so Validate passes), some
// fields without a value, increasing times with uneven gaps.
inline Fixture randomFixture(size_t n, Shape shape, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  auto pick = [&](std::initializer_list<double> xs) { return xs.begin()[rng() % xs.size()]; };
  const double invalidShare = shape == Shape::kSparse ? 0.2 : 0.05;
  Fixture f;
  f.shape = shapeName(shape);
  std::vector<market_sdk::market::Bar> bars;
  double price = shape == Shape::kHuge ? 1e307 : 10;
  int64_t t = 1704067200 + static_cast<int64_t>(rng() % 86400);
  int flat = 0;
  for (size_t i = 0; i < n; ++i) {
    t += 60 * (1 + static_cast<int64_t>(rng() % 3));
    double open = price, high, low, close;
    switch (shape) {
      case Shape::kSigns:
        open = pick({-2, -1, -0.0, 0, 1, 2});
        close = pick({-2, -1, -0.0, 0, 1, 2});
        high = std::max(open, close) + pick({0, 0, 1});
        low = std::min(open, close) - pick({0, 0, 1});
        break;
      case Shape::kHuge:
        close = std::min(1.7e308, std::max(1e300, price * (1 + (u(rng) - 0.5))));
        high = std::max(open, close);
        low = std::min(open, close);
        break;
      default:
        if (flat > 0 || (shape == Shape::kFlat && u(rng) < 0.3)) {
          flat = flat > 0 ? flat - 1 : static_cast<int>(rng() % 5);
          close = open;
        } else {
          close = price * (1 + (u(rng) - 0.5) / 20);
        }
        high = std::max(open, close) * (flat > 0 ? 1 : 1 + u(rng) / 100);
        low = std::min(open, close) * (flat > 0 ? 1 : 1 - u(rng) / 100);
        break;
    }
    price = close;
    const double volume = shape == Shape::kFlat && u(rng) < 0.3 ? 0 : std::floor(u(rng) * 1000);
    const double amount = volume * std::fabs(close);
    bars.push_back({t, open, high, low, close, volume, std::isfinite(amount) ? amount : 1e308});
    if (u(rng) < 0.85) {
      const double special = u(rng);
      const double v = special < 0.08   ? std::numeric_limits<double>::quiet_NaN()
                       : special < 0.12 ? std::numeric_limits<double>::infinity()
                       : special < 0.16 ? -std::numeric_limits<double>::infinity()
                       : special < 0.26 ? pick({0.0, -0.0, 1.0})
                                        : std::round(u(rng) * 8 - 3);
      f.volinstk[t] = v;
    }
  }
  f.data = revudir_sdk::revudir::MarketDataFromBars(bars);
  market_sdk::value::FloatSeries* fields[] = {&f.data.Open,  &f.data.High,   &f.data.Low,
                                              &f.data.Close, &f.data.Volume, &f.data.Amount};
  for (size_t i = 0; i < n; ++i) {
    for (auto* s : fields) {
      if (u(rng) < invalidShare) {
        s->Values[i] = 0;
        s->Valid[i] = 0;
      }
    }
  }
  return f;
}

// A whole number from the environment, for longer local runs of the
// randomised tests; `fallback` when unset.
inline int64_t envInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoll(v, nullptr, 10);
}

// Bars [from, to) of d.
inline MarketData slice(const MarketData& d, size_t from, size_t to) {
  auto cut = [&](const FloatSeries& s) {
    return FloatSeries{market_sdk::value::Buffer<double>(s.Values.data() + from, to - from),
                       market_sdk::value::Buffer<uint8_t>(s.Valid.data() + from, to - from)};
  };
  MarketData out;
  out.Time = market_sdk::value::Buffer<int64_t>(d.Time.data() + from, to - from);
  out.Open = cut(d.Open);
  out.High = cut(d.High);
  out.Low = cut(d.Low);
  out.Close = cut(d.Close);
  out.Volume = cut(d.Volume);
  out.Amount = cut(d.Amount);
  return out;
}

// The one-bar results of bars [from, to) of `data` appended one by one from
// `state` (null: none before), and the state before each of them; it stops
// at the first failing bar.
struct Appended {
  std::vector<revudir_sdk::revudir::Result> bars;
  std::vector<revudir_sdk::revudir::AppendState> states;  // states[i]: before bar from + i
  size_t completed = 0;             // bars appended without error
  std::string error;                // the failing bar's error
};

inline Appended appendBars(const revudir_sdk::revudir::Program& p, const MarketData& data,
                           const revudir_sdk::revudir::ExecuteOptions& o,
                           const revudir_sdk::revudir::AppendState* state, size_t from, size_t to) {
  Appended r;
  revudir_sdk::revudir::AppendState current =
      state != nullptr ? *state : revudir_sdk::runtime::NewAppendState();
  for (size_t k = from; k < to; ++k) {
    r.states.push_back(current);
    auto one = p.ExecuteAppendPoint(core::context::Context(), slice(data, k, k + 1), o, &current,
                                    static_cast<int64_t>(k + 1));
    if (!one) {
      r.error = one.error().text();
      break;
    }
    r.bars.push_back(std::move(one->Value));
    current = std::move(one->State);
    ++r.completed;
  }
  return r;
}

// Options with a fixed clock, a period and the fixture's derivative field.
inline revudir_sdk::revudir::ExecuteOptions optionsFor(const Fixture& f) {
  revudir_sdk::revudir::ExecuteOptions o;
  o.Period = "5m";
  o.Clock = [] { return core::time::Unix(1718000000, 0); };
  o.DataCapabilities.DerivativeBars = std::make_shared<FakeDerivatives>(f.volinstk);
  o.DataCapabilities.MarketBreadth = std::make_shared<FakeBreadth>();
  o.DataCapabilities.ProviderReadiness = std::make_shared<FakeReadiness>();
  return o;
}

// Entry `bar` of a whole-series series against the one entry of a one-bar
// series: flags and the bits of the numbers.
inline bool sameEntry(const FloatSeries& one, const FloatSeries& full, size_t bar) {
  return one.Len() == 1 && full.Len() > bar && one.Valid[0] == full.Valid[bar] &&
         std::bit_cast<uint64_t>(one.Values[0]) == std::bit_cast<uint64_t>(full.Values[bar]);
}

inline std::string entryText(const FloatSeries& s, size_t i) {
  if (s.Len() <= i) return "missing";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (%a)", s.Values[i], s.Values[i]);
  return (s.Valid[i] ? "valid " : "invalid ") + std::string(text);
}

// A one-bar result against bar `bar` of a whole-series result: values,
// plots and every plot field. Failures name `what`.
inline void expectSameBar(const revudir_sdk::revudir::Result& one, const revudir_sdk::revudir::Result& full,
                          size_t bar, const std::string& what) {
  EXPECT_EQ(one.Dialect, full.Dialect) << what;
  ASSERT_EQ(one.Values.size(), full.Values.size()) << what;
  for (const auto& [name, series] : full.Values) {
    auto it = one.Values.find(name);
    ASSERT_NE(it, one.Values.end()) << what << " lost " << name;
    EXPECT_TRUE(sameEntry(it->second, series, bar))
        << what << " value " << name << ": one-bar " << entryText(it->second, 0) << ", whole series "
        << entryText(series, bar);
  }
  ASSERT_EQ(one.Plots.size(), full.Plots.size()) << what;
  for (size_t k = 0; k < full.Plots.size(); ++k) {
    const revudir_sdk::plot::Plot& a = one.Plots[k];
    const revudir_sdk::plot::Plot& b = full.Plots[k];
    EXPECT_EQ(a.ID, b.ID) << what;
    EXPECT_EQ(a.Name, b.Name) << what;
    EXPECT_EQ(a.Kind, b.Kind) << what;
    EXPECT_EQ(a.Pane, b.Pane) << what;
    EXPECT_EQ(a.Text, b.Text) << what;
    EXPECT_TRUE(a.Style == b.Style) << what;
    ASSERT_EQ(a.Time.size(), 1u) << what;
    EXPECT_EQ(a.Time[0], b.Time[bar]) << what;
    EXPECT_TRUE(sameEntry(a.Series, b.Series, bar)) << what << " plot " << b.ID;
    const std::pair<const std::optional<FloatSeries>*, const std::optional<FloatSeries>*> optional[] = {
        {&a.Condition, &b.Condition}, {&a.BaseSeries, &b.BaseSeries}, {&a.Width, &b.Width},
        {&a.Empty, &b.Empty},         {&a.IconType, &b.IconType}};
    for (const auto& [x, y] : optional) {
      ASSERT_EQ(x->has_value(), y->has_value()) << what << " plot " << b.ID;
      if (y->has_value()) {
        EXPECT_TRUE(sameEntry(**x, **y, bar)) << what << " plot " << b.ID;
      }
    }
  }
}

}  // namespace testsupport

#endif  // TESTING_APPEND_FIXTURES_APPEND_FIXTURES_H_
