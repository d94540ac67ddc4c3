/*
 * Computes formula operators and functions bar by bar over whole series, giving no value where an
 * input does not count or the result is not finite. Binary operators take a fast path: the text
 * becomes a code, BinaryInto picks a loop for the operator and operand shape, and that loop writes
 * every bar of uninitialised buffers. The other functions go through the map helpers, or start
 * from NewSeries and put only the bars they can compute. Routines with several series check their
 * lengths before reading any bar. UPDOWN also looks one bar back, and IFCCondition reads only the
 * last bar.
 */
#include "revudir-sdk/internal/functions/common/elementwise.h"

#include "core/fmt/fmt.h"
#include "revudir-sdk/internal/functions/common/cpu.h"
#include "revudir-sdk/internal/functions/common/steps.h"

namespace revudir_sdk::functions::common {

using market_sdk::value::NewSeries;

namespace {

// NaN stands for "no value" inside these transforms; mapFinite drops it.
constexpr double kNone = NAN;

}  // namespace

// The "+" case is more than a copy, since it passes through mapFinite like the others. NOT tests x
// == 0, which also holds for negative zero.
SeriesResult Unary(std::string_view op, const Series& input) {
  if (op == "+") return mapFinite(input, [](double x) { return x; });
  if (op == "-") return mapFinite(input, [](double x) { return -x; });
  if (op == "NOT") return mapFinite(input, [](double x) { return booleanNumber(x == 0); });
  return core::errors::Fail(core::fmt::Errorf("unsupported unary operator %s", op));
}

// Scans the table for an exact, case-sensitive match, so "and" is not found. On failure `op` is
// left as it was, so callers must test the result before using it.
bool ParseBinaryOp(std::string_view t, BinaryOp& op) {
  static constexpr std::pair<std::string_view, BinaryOp> kTable[] = {
      {"+", BinaryOp::kAdd}, {"-", BinaryOp::kSub},  {"*", BinaryOp::kMul},  {"/", BinaryOp::kDiv},
      {"%", BinaryOp::kMod}, {"=", BinaryOp::kEq},   {"==", BinaryOp::kEq},  {"!=", BinaryOp::kNe},
      {"<>", BinaryOp::kNe}, {">", BinaryOp::kGt},   {"<", BinaryOp::kLt},   {">=", BinaryOp::kGe},
      {"<=", BinaryOp::kLe}, {"AND", BinaryOp::kAnd}, {"OR", BinaryOp::kOr},
  };
  for (const auto& [text, code] : kTable) {
    if (text == t) {
      op = code;
      return true;
    }
  }
  return false;
}

namespace {

// x - x is 0 exactly when x is finite; unlike isfinite it vectorises.
inline bool finiteLane(double x) { return x - x == 0; }

// One loop per operator and operand shape, every bar written: the bar holds
// f(a, b) when both inputs count and the result is finite, else no value.
// Branch-free, so the compiler runs several bars per instruction.
template <class F, bool LeftScalar, bool RightScalar>
__attribute__((always_inline)) inline void binaryLoop(const Operand& l, const Operand& r, size_t n, double* out,
                                                      uint8_t* ok, F f) {
  // Locals, so the flag stores cannot be taken to change the operands.
  const double* lv = l.values;
  const double* rv = r.values;
  const uint8_t* lf = l.valid;
  const uint8_t* rf = r.valid;
  // A scalar side is read from `number` alone; its two pointers are never dereferenced in that
  // shape.
  const double ln = l.number, rn = r.number;
  for (size_t i = 0; i < n; ++i) {
    const double a = LeftScalar ? ln : lv[i];
    const double b = RightScalar ? rn : rv[i];
    // Plain & instead of && keeps the loop free of branches. A scalar has no flag to test, but its
    // number still has to pass finiteLane, so a NaN scalar blanks every bar.
    const bool flags = (LeftScalar || lf[i] != 0) & (RightScalar || rf[i] != 0);
    // Runs for bars that do not count as well, on whatever numbers they hold, so f has to accept
    // any double.
    const double v = f(a, b);
    const bool good = flags & finiteLane(a) & finiteLane(b) & finiteLane(v);
    // Rejected bars get 0.0 rather than being skipped, because the buffers may arrive
    // uninitialised.
    out[i] = good ? v : 0.0;
    ok[i] = good;
  }
}

// Turns the two run-time scalar flags into template arguments, so the loop itself never tests the
// shape.
template <class F>
__attribute__((always_inline)) inline void binaryShapes(const Operand& l, const Operand& r, size_t n, double* out, uint8_t* ok, F f) {
  // Has to come first: the single-scalar shapes read the other side through its pointers.
  if (l.scalar && r.scalar) return binaryLoop<F, true, true>(l, r, n, out, ok, f);
  if (l.scalar) return binaryLoop<F, true, false>(l, r, n, out, ok, f);
  if (r.scalar) return binaryLoop<F, false, true>(l, r, n, out, ok, f);
  binaryLoop<F, false, false>(l, r, n, out, ok, f);
}

}  // namespace

namespace {

// The operator is chosen once per call, outside the loop. The function is always inlined so that
// its loops are compiled for the instruction set of the wrapper that calls it. A new BinaryOp
// needs a case here, or the call returns with both buffers unwritten.
__attribute__((always_inline)) inline void BinaryIntoBody(BinaryOp op, const Operand& l, const Operand& r, size_t n,
                                                          double* out, uint8_t* ok) {
  switch (op) {
    case BinaryOp::kAdd:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return a + b; });
    case BinaryOp::kSub:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return a - b; });
    case BinaryOp::kMul:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return a * b; });
    case BinaryOp::kDiv:
      // Division by zero has no value, whatever the numerator: the NaN fails finiteLane.
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return b == 0 ? kNone : a / b; });
    case BinaryOp::kMod:
      // fmod takes the sign of the dividend, so -7 % 3 is -1.
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return b == 0 ? kNone : std::fmod(a, b); });
    case BinaryOp::kEq:
      // Comparisons are exact, with no tolerance: 0.1 + 0.2 is not equal to 0.3.
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a == b); });
    case BinaryOp::kNe:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a != b); });
    case BinaryOp::kGt:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a > b); });
    case BinaryOp::kLt:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a < b); });
    case BinaryOp::kGe:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a >= b); });
    case BinaryOp::kLe:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a <= b); });
    case BinaryOp::kAnd:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a != 0 && b != 0); });
    // A missing operand still blanks the bar, even when the other one is nonzero, because
    // binaryLoop requires both sides to count.
    case BinaryOp::kOr:
      return binaryShapes(l, r, n, out, ok, [](double a, double b) { return booleanNumber(a != 0 || b != 0); });
  }
}

}  // namespace

// Defines BinaryInto and its two builds outside the unnamed namespace, so other source files can
// link to it. The processor is tested once per call, not per bar.
RAVU_BUILT_TWICE("avx2", cpuHasAvx2, BinaryInto,
                 (BinaryOp op, const Operand& l, const Operand& r, size_t n, double* out, uint8_t* ok),
                 (op, l, r, n, out, ok))

SeriesResult Binary(std::string_view op, const Series& left, const Series& right) {
  // Needed before the loop, which takes its bar count from `left` alone and reads `right` just as
  // far.
  if (!sameLength(left, right)) return core::errors::Fail(lengthMismatch());
  BinaryOp code;
  if (!ParseBinaryOp(op, code)) return core::errors::Fail(core::fmt::Errorf("unsupported binary operator %s", op));
  const size_t n = left.Values.size();
  // Allowed only because binaryLoop writes the value and the flag of every bar.
  Series out = market_sdk::value::Uninitialized(n);
  BinaryInto(code, Operand{left.Values.data(), left.Valid.data()}, Operand{right.Values.data(), right.Valid.data()},
             n, out.Values.mutableData(), out.Valid.mutableData());
  return out;
}

// Changes the sign, as the unary "-" does; the order of the bars stays the same.
Series REVERSE(const Series& input) {
  return mapFinite(input, [](double x) { return -x; });
}

SeriesResult BETWEEN(const Series& input, const Series& lower, const Series& upper) {
  if (!sameLength(input, lower) || !sameLength(input, upper)) return core::errors::Fail(lengthMismatch());
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i) || !counts(lower, i) || !counts(upper, i)) continue;
    const double x = input.Values[i], b = lower.Values[i], c = upper.Values[i];
    // The bounds are inclusive and may come in either order: 5 lies between 8 and 3.
    put(out, i, booleanNumber((b <= x && x <= c) || (c <= x && x <= b)));
  }
  return out;
}

// Unlike BETWEEN, both bounds are excluded and must be in order: with bounds 3 and 8, 3 itself is
// outside, and with 8 and 3 nothing is inside.
SeriesResult RANGE(const Series& input, const Series& lower, const Series& upper) {
  if (!sameLength(input, lower) || !sameLength(input, upper)) return core::errors::Fail(lengthMismatch());
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!counts(input, i) || !counts(lower, i) || !counts(upper, i)) continue;
    const double x = input.Values[i];
    put(out, i, booleanNumber(lower.Values[i] < x && x < upper.Values[i]));
  }
  return out;
}

Series UPDOWN(const Series& input) {
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  // Bar 0 has no predecessor and keeps no value. One missing input blanks two bars, its own and
  // the next.
  for (size_t i = 1; i < n; ++i) {
    if (!counts(input, i) || !counts(input, i - 1)) continue;
    const double x = input.Values[i], p = input.Values[i - 1];
    put(out, i, upDownValue(x, p));
  }
  return out;
}

core::errors::Result<bool> IFCCondition(const Series& condition) {
  const size_t n = condition.Values.size();
  // Must precede the reads below: n is unsigned, so n - 1 would wrap round on an empty series.
  if (n == 0) return core::errors::Fail(core::errors::Error::New("IFC condition must not be empty"));
  if (!counts(condition, n - 1)) {
    return core::errors::Fail(core::errors::Error::New("IFC condition final value must be valid"));
  }
  return truthy(condition.Values[n - 1]);
}

// Shared by IF and IFN, with `inverse` swapping the branches. Only the chosen branch has to count
// at a bar; a gap in the other one does not matter, but a gap in the condition leaves the bar
// without a value.
SeriesResult conditional(const Series& condition, const Series& whenTrue, const Series& whenFalse, bool inverse) {
  if (!sameLength(condition, whenTrue) || !sameLength(condition, whenFalse)) {
    return core::errors::Fail(lengthMismatch());
  }
  const size_t n = condition.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (!counts(condition, i)) continue;
    const bool takeTrue = truthy(condition.Values[i]) != inverse;
    const Series& branch = takeTrue ? whenTrue : whenFalse;
    if (counts(branch, i)) put(out, i, branch.Values[i]);
  }
  return out;
}

SeriesResult IF(const Series& condition, const Series& whenTrue, const Series& whenFalse) {
  return conditional(condition, whenTrue, whenFalse, false);
}

SeriesResult IFN(const Series& condition, const Series& whenTrue, const Series& whenFalse) {
  return conditional(condition, whenTrue, whenFalse, true);
}

Series SIGN(const Series& input) {
  return mapFinite(input, [](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); });
}
Series FLOOR(const Series& input) {
  return mapFinite(input, [](double x) { return std::floor(x); });
}
Series CEILING(const Series& input) {
  return mapFinite(input, [](double x) { return std::ceil(x); });
}
// Cuts towards zero: -2.7 gives -2, where FLOOR gives -3.
Series INTPART(const Series& input) {
  return mapFinite(input, [](double x) { return std::trunc(x); });
}
// Keeps the sign of the input: -2.75 gives -0.75.
Series FRACPART(const Series& input) {
  return mapFinite(input, [](double x) { return x - std::trunc(x); });
}
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
Series ROUND(const Series& input) {
  return mapFinite(input, [](double x) { return std::round(x); });
}
// Zero gives minus infinity and negative inputs give NaN, so neither produces a value.
Series LN(const Series& input) {
  return mapFinite(input, [](double x) { return std::log(x); });
}
Series LOG(const Series& input) {
  return mapFinite(input, [](double x) { return std::log10(x); });
}
// Inputs above about 709.78 overflow to infinity and give no value.
Series EXP(const Series& input) {
  return mapFinite(input, [](double x) { return std::exp(x); });
}
// The trigonometric functions work in radians.
Series SIN(const Series& input) {
  return mapFinite(input, [](double x) { return std::sin(x); });
}
Series COS(const Series& input) {
  return mapFinite(input, [](double x) { return std::cos(x); });
}
Series TAN(const Series& input) {
  return mapFinite(input, [](double x) { return std::tan(x); });
}
// Inputs outside -1 to 1 give NaN and so no value; the same holds for ACOS.
Series ASIN(const Series& input) {
  return mapFinite(input, [](double x) { return std::asin(x); });
}
Series ACOS(const Series& input) {
  return mapFinite(input, [](double x) { return std::acos(x); });
}
Series ATAN(const Series& input) {
  return mapFinite(input, [](double x) { return std::atan(x); });
}
Series SQRT(const Series& input) {
  return mapFinite(input, [](double x) { return std::sqrt(x); });
}

// A negative base with a fractional exponent gives NaN, and zero to a negative power gives
// infinity; both end as no value.
SeriesResult POW(const Series& left, const Series& right) {
  return mapBinaryFinite(left, right, [](double a, double b) { return std::pow(a, b); });
}

SeriesResult MOD(const Series& left, const Series& right) {
  return mapBinaryFinite(left, right, [](double a, double b) { return b == 0 ? kNone : std::fmod(a, b); });
}

// Splits the exponent into a multiple of 32 and a remainder: 75 is 1e64 × 1e11, and -75 is 1e-64 /
// 1e11. The limits keep the table indexes in range: 308 / 32 is 9 and 323 / 32 is 10, the last
// entry of each table. Beyond them the result is infinity or 0, which ROUND2 relies on.
double pow10(int64_t d) {
  static constexpr double kSmall[32] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
  static constexpr double kPositive32[10] = {1e0,   1e32,  1e64,  1e96,  1e128,
                                             1e160, 1e192, 1e224, 1e256, 1e288};
  static constexpr double kNegative32[11] = {1e-0,   1e-32,  1e-64,  1e-96,  1e-128, 1e-160,
                                             1e-192, 1e-224, 1e-256, 1e-288, 1e-320};
  if (d >= 0 && d <= 308) return kPositive32[d / 32] * kSmall[d % 32];
  if (d >= -323 && d < 0) return kNegative32[(-d) / 32] / kSmall[(-d) % 32];
  return d > 0 ? INFINITY : 0.0;
}

SeriesResult ROUND2(const Series& input, const Series& digits) {
  if (!sameLength(input, digits)) return core::errors::Fail(lengthMismatch());
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    // A digit count such as 1.5 leaves the bar without a value instead of failing the call.
    if (!counts(input, i) || !counts(digits, i) || !isInteger(digits.Values[i])) continue;
    const double s = pow10(saturatingInt64(digits.Values[i]));
    // Digits above 308 give an infinite scale and digits below -323 a zero one, which would divide
    // by zero below. Saturated digit counts end here too.
    if (!finite(s) || s == 0) continue;
    // With 2 digits 3.14159 becomes 314 / 100 = 3.14; with -2 digits the scale is 0.01 and 1234
    // becomes 12 / 0.01, which is 1200.
    put(out, i, std::round(s * input.Values[i]) / s);
  }
  return out;
}

Series ABS(const Series& input) {
  // Validity only is tested; an infinite input still gives no value, since
  // a valid bar never holds a non-finite number.
  const size_t n = input.Values.size();
  Series out = NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (input.Valid[i]) put(out, i, std::fabs(input.Values[i]));
  }
  return out;
}

}  // namespace revudir_sdk::functions::common
