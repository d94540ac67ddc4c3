// One-bar forms of the windowed statistics: AVEDEV, DEVSQ, STD, STDP, VAR,
// VARP, SLOPE, FORCAST, COVAR and RELATE. Each keeps its call's latest input
// points and runs the whole-series window kernel of steps.h over the latest
// N of them, so both paths compute every window with the same operations in
// the same order.
#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/append_plan.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using Id = functions::spec::BuiltinId;
using core::errors::Fail;

namespace {

// The bar's period, read anew on every bar: nothing when its flag is not
// set (no value, no error), else checked against `minimum` and the maximum.
Expected<std::optional<size_t>> windowPeriod(const AppendEvaluator& e, const AppendNode& n, Point p,
                                             int64_t minimum) {
  if (!p.valid) return std::optional<size_t>();
  if (auto ok = common::checkPeriod(p.value, 0, minimum, e.maxPeriod, false); !ok) {
    return Fail(core::errors::Wrap(ok.error(), n.expr->Name));
  }
  return std::optional<size_t>(static_cast<size_t>(p.value));
}

// Every point of the newest N counts (valid and finite).
bool allCount(const PointHistory& h, size_t N) {
  const std::span<const double> v = h.values.newest(N);
  const std::span<const uint8_t> ok = h.valid.newest(N);
  for (size_t i = 0; i < N; ++i) {
    if (!ok[i] || !common::finite(v[i])) return false;
  }
  return true;
}

// The bar's window of a variance or regression call: the input's point
// recorded (whatever follows), then the latest N points when the period
// has a value, N points exist and all of them count; nothing otherwise.
Expected<std::optional<std::span<const double>>> statisticsWindow(AppendEvaluator& e, const AppendNode& n,
                                                                  int64_t minimum) {
  Point a[2];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  PointHistory& h = entry(e.state.statistics, n.slot);
  h.push({a[0].value, a[0].valid != 0}, e.keep(n, e.maxPeriodCount()));
  auto N = windowPeriod(e, n, a[1], minimum);
  RETURN_IF_ERROR(N);
  if (!*N || h.size() < **N || !allCount(h, **N)) return std::optional<std::span<const double>>();
  return std::optional(h.values.newest(**N));
}

}  // namespace

Expected<Point> evalAppendVariance(AppendEvaluator& e, const AppendNode& n) {
  auto w = statisticsWindow(e, n, 1);
  RETURN_IF_ERROR(w);
  if (!*w) return Point{};
  const std::span<const double> window = **w;
  common::Deviation kind = common::Deviation::kPopulation;
  switch (n.id) {
    case Id::kAVEDEV:
      kind = common::Deviation::kAvedev;
      break;
    case Id::kDEVSQ:
      kind = common::Deviation::kDevsq;
      break;
    case Id::kSTD:
    case Id::kVAR:
      kind = common::Deviation::kSample;
      break;
    default:
      break;
  }
  const bool root = n.id == Id::kSTD || n.id == Id::kSTDP;
  return computed(
      common::deviation(kind, root, common::welford(window), static_cast<int64_t>(window.size()), window.data()));
}

Expected<Point> evalAppendRegression(AppendEvaluator& e, const AppendNode& n) {
  auto w = statisticsWindow(e, n, 2);
  RETURN_IF_ERROR(w);
  if (!*w) return Point{};
  // The whole-series kernel unchanged, its forecast step included.
  return computed(common::regression(**w, n.id == Id::kFORCAST));
}

Expected<Point> evalAppendRelationship(AppendEvaluator& e, const AppendNode& n) {
  Point a[3];
  if (auto ok = e.evalArgs(n, a); !ok) return Fail(ok.error());
  relationshipHistory& h = entry(e.state.relationships, n.slot);
  const size_t keep = e.keep(n, e.maxPeriodCount());
  h.left.push({a[0].value, a[0].valid != 0}, keep);
  h.right.push({a[1].value, a[1].valid != 0}, keep);
  auto N = windowPeriod(e, n, a[2], 1);
  RETURN_IF_ERROR(N);
  if (!*N || h.left.size() < **N || !allCount(h.left, **N) || !allCount(h.right, **N)) return Point{};
  const int64_t count = static_cast<int64_t>(**N);
  const common::CoMoments c = common::coMoments(h.left.values.newest(**N), h.right.values.newest(**N));
  return computed(common::relationship(c, count, n.id == Id::kRELATE));
}

}  // namespace revudir_sdk::runtime
