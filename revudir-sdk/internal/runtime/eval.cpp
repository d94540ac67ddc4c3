// Expression evaluation and the argument checks shared by the built-ins.
#include <cmath>

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/common.h"
#include "revudir-sdk/internal/runtime/internal.h"

namespace revudir_sdk::runtime {

namespace common = functions::common;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// 2^63: the first double beyond the signed 64-bit range. A value must be
// below it (and at or above -2^63) before it may become an integer.
constexpr double kTwo63 = 0x1p63;

bool fitsInt64(double v) { return v >= -kTwo63 && v < kTwo63; }

Expected<Value> evalCall(const ir::Expr& e, const Run& run) {
  const std::string& name = e.Name;
  if (name == "CALCSTOCKINDEX" || name == "BLOCKSETNUM" || name == "HORCALC" || name == "INSORT" ||
      name == "INSUM") {
    auto r = evalDataStringCall(e, run);
    if (!r) return Fail(r.error());
    return Value(std::move(*r));
  }
  if (name == "BETA" || name == "IVOLAT") {
    auto r = evalMarketStatisticCall(e, run);
    if (!r) return Fail(r.error());
    return Value(std::move(*r));
  }
  if (name == "TESTSKIP") {
    if (e.Args.size() != 1) return Fail(core::errors::Error::New("TESTSKIP expects 1 argument"));
    auto cond = eval(e.Args[0].get(), run);
    if (!cond) return cond;
    const Series& c = cond->get();
    if (c.Len() == 0 || !c.Valid.back()) {
      return Fail(core::errors::Error::New("TESTSKIP condition has no valid last value"));
    }
    if (c.Values.back() != 0) return Fail(core::errors::Error(ErrTestSkip));
    return Value(Constant(run.length, 0));
  }
  if (name == "IFC") {
    if (e.Args.size() != 3) return Fail(core::errors::Error::New("IFC expects 3 arguments"));
    auto cond = eval(e.Args[0].get(), run);
    if (!cond) return cond;
    auto first = common::IFCCondition(cond->get());
    if (!first) return Fail(first.error());
    return eval(e.Args[*first ? 1 : 2].get(), run);
  }
  std::vector<Value> values;
  values.reserve(e.Args.size());
  for (const ir::ExprPtr& a : e.Args) {
    auto v = eval(a.get(), run);
    if (!v) return v;
    values.push_back(std::move(*v));
  }
  std::vector<const Series*> args;
  args.reserve(values.size());
  for (const Value& v : values) args.push_back(&v.get());
  auto r = call(name, args, run);
  if (!r) return Fail(r.error());
  return Value(std::move(*r));
}

}  // namespace

Expected<Value> eval(const ir::Expr* expr, const Run& run) {
  if (expr == nullptr) return Fail(core::errors::Error::New("nil expression"));
  const ir::Expr& e = *expr;
  if (e.Kind == ir::kNumber) return Value(Constant(run.length, e.Number));
  if (e.Kind == ir::kString) {
    return Fail(core::errors::Error::New("string values are only valid for supported text drawing functions"));
  }
  if (e.Kind == ir::kName) {
    const Series* s = run.env.Find(e.Name);
    if (s == nullptr) return Fail(Errorf("unknown variable %s", e.Name));
    return Value::Borrow(*s);
  }
  if (e.Kind == ir::kUnary) {
    auto operand = eval(e.Right.get(), run);
    if (!operand) return operand;
    auto r = common::Unary(e.Op, operand->get());
    if (!r) return Fail(r.error());
    return Value(std::move(*r));
  }
  if (e.Kind == ir::kBinary) {
    auto left = eval(e.Left.get(), run);
    if (!left) return left;
    auto right = eval(e.Right.get(), run);
    if (!right) return right;
    auto r = common::Binary(e.Op, left->get(), right->get());
    if (!r) return Fail(r.error());
    return Value(std::move(*r));
  }
  if (e.Kind == ir::kCall) return evalCall(e, run);
  return Fail(Errorf("unsupported expression kind %s", e.Kind));
}

Expected<int64_t> integerArg(const Series& s, int64_t minimum, int64_t maximum, bool nonPositiveMeansAll) {
  if (s.Len() == 0 || !s.Valid[0]) return Fail(Error::New("period must be a constant integer"));
  const double v = s.Values[0];
  if (!common::isInteger(v)) return Fail(Error::New("period must be an integer"));
  // Beyond the integer range the number exceeds any maximum (or is below
  // any minimum); it is never converted.
  if (v >= kTwo63) return Fail(Errorf("period exceeds limit %d", maximum));
  const int64_t n = v < -kTwo63 ? INT64_MIN : static_cast<int64_t>(v);
  if (!(nonPositiveMeansAll && n <= 0) && (v < -kTwo63 || n < minimum)) {
    return Fail(Errorf("period must be at least %d", minimum));
  }
  if (n > maximum) return Fail(Errorf("period exceeds limit %d", maximum));
  for (size_t i = 1; i < s.Len(); ++i) {
    if (!s.Valid[i] || s.Values[i] != v) return Fail(Error::New("dynamic periods are not supported yet"));
  }
  return n;
}

Expected<int64_t> integerAt(const Series& s, int64_t index, int64_t minimum, int64_t maximum,
                          bool nonPositiveMeansAll) {
  if (index < 0 || static_cast<size_t>(index) >= s.Len() || !s.Valid[static_cast<size_t>(index)]) {
    return Fail(Errorf("integer argument is missing at bar %d", index));
  }
  const double v = s.Values[static_cast<size_t>(index)];
  const bool ok = common::isInteger(v) && fitsInt64(v) && v <= static_cast<double>(maximum) &&
                  (v >= static_cast<double>(minimum) || (nonPositiveMeansAll && v <= 0));
  if (!ok) return Fail(Errorf("integer argument at bar %d must be between %d and %d", index, minimum, maximum));
  return static_cast<int64_t>(v);
}

Expected<int64_t> constantInteger(const Series& s, std::string_view name) {
  auto bad = [&] { return Fail(Errorf("%s must be a constant integer", name)); };
  if (s.Len() == 0 || !s.Valid[0]) return bad();
  const double v = s.Values[0];
  if (!common::isInteger(v) || !fitsInt64(v)) return bad();
  const int64_t n = static_cast<int64_t>(v);
  for (size_t i = 1; i < s.Len(); ++i) {
    const double x = s.Values[i];
    if (!s.Valid[i] || !common::isInteger(x) || !fitsInt64(x) || static_cast<int64_t>(x) != n) return bad();
  }
  return n;
}

Expected<double> constantNumber(const Series& s, std::string_view name) {
  auto bad = [&] { return Fail(Errorf("%s must be a finite constant", name)); };
  if (s.Len() == 0 || !s.Valid[0] || !std::isfinite(s.Values[0])) return bad();
  const double v = s.Values[0];
  for (size_t i = 1; i < s.Len(); ++i) {
    if (!s.Valid[i] || s.Values[i] != v) return bad();
  }
  return v;
}

}  // namespace revudir_sdk::runtime
