// Element-wise routines: operators, comparisons, conditionals and the maps
// that apply a real function to each bar. One pass, one fresh result; a bar
// is computed only where every input it needs counts, and a non-finite
// result leaves the bar invalid. Stateless; safe from any thread.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_ELEMENTWISE_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_ELEMENTWISE_H_

#include <cmath>
#include <string_view>

#include "revudir-sdk/internal/functions/common/series.h"

namespace revudir_sdk::functions::common {

// "+", "-", "NOT"; any other text: "unsupported unary operator %s".
SeriesResult Unary(std::string_view op, const Series& input);
// + - * / % = == != <> > < >= <= AND OR; any other text:
// "unsupported binary operator %s". A zero divisor leaves the bar invalid.
SeriesResult Binary(std::string_view op, const Series& left, const Series& right);

// The binary operators as codes, decided once from their text.
enum class BinaryOp : uint8_t { kAdd, kSub, kMul, kDiv, kMod, kEq, kNe, kGt, kLt, kGe, kLe, kAnd, kOr };
// The code of an operator's text; false for an unknown text.
bool ParseBinaryOp(std::string_view text, BinaryOp& op);

// One operand of BinaryInto: a series, or one number standing for every bar
// (valid; it counts when finite).
struct Operand {
  const double* values = nullptr;
  const uint8_t* valid = nullptr;
  double number = 0;
  bool scalar = false;
};
// Binary over n bars into out (every bar written), with the results of
// Binary; out may be the storage of either operand.
void BinaryInto(BinaryOp op, const Operand& left, const Operand& right, size_t n, double* outValues,
                uint8_t* outValid);

Series REVERSE(const Series& input);
// 1 when x lies between the bounds in either order, ends included.
SeriesResult BETWEEN(const Series& input, const Series& lower, const Series& upper);
// 1 when lower < x < upper (strict, bounds not swapped).
SeriesResult RANGE(const Series& input, const Series& lower, const Series& upper);
// 1, -1 or 0 for a rise, fall or tie against the previous bar; bar 0 invalid.
Series UPDOWN(const Series& input);

// Which branch IFC takes: the truth of the last bar.
core::errors::Result<bool> IFCCondition(const Series& condition);
// Per bar the chosen branch (whenTrue where the condition is not 0, swapped
// by `inverse`); the branch not chosen is not read.
SeriesResult conditional(const Series& condition, const Series& whenTrue, const Series& whenFalse, bool inverse);
SeriesResult IF(const Series& condition, const Series& whenTrue, const Series& whenFalse);
SeriesResult IFN(const Series& condition, const Series& whenTrue, const Series& whenFalse);

// transform(x) on every bar that counts; valid when the result is finite.
template <class F>
Series mapFinite(const Series& input, F transform) {
  const size_t n = input.Values.size();
  Series out = market_sdk::value::NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (counts(input, i)) put(out, i, transform(input.Values[i]));
  }
  return out;
}

// transform(a, b) on every bar where both count.
template <class F>
SeriesResult mapBinaryFinite(const Series& left, const Series& right, F transform) {
  if (!sameLength(left, right)) return core::errors::Fail(lengthMismatch());
  const size_t n = left.Values.size();
  Series out = market_sdk::value::NewSeries(n);
  for (size_t i = 0; i < n; ++i) {
    if (counts(left, i) && counts(right, i)) put(out, i, transform(left.Values[i], right.Values[i]));
  }
  return out;
}

Series SIGN(const Series& input);
Series FLOOR(const Series& input);
Series CEILING(const Series& input);
Series INTPART(const Series& input);
Series FRACPART(const Series& input);
// Nearest integer, halves away from zero.
Series ROUND(const Series& input);
Series LN(const Series& input);
Series LOG(const Series& input);
Series EXP(const Series& input);
Series SIN(const Series& input);
Series COS(const Series& input);
Series TAN(const Series& input);
Series ASIN(const Series& input);
Series ACOS(const Series& input);
Series ATAN(const Series& input);
Series SQRT(const Series& input);
SeriesResult POW(const Series& left, const Series& right);
// Truncated remainder (sign of the dividend); a zero divisor is invalid.
SeriesResult MOD(const Series& left, const Series& right);
// round(10^d × x) ÷ 10^d with a per-bar whole number of digits d (negative
// d rounds to tens, hundreds...).
SeriesResult ROUND2(const Series& input, const Series& digits);
// The absolute value of each valid bar.
Series ABS(const Series& input);

// 10^d from two tables of exact decimal powers, as the rounding of ROUND2
// needs it (a product of two table entries, not the nearest double to 10^d).
double pow10(int64_t d);

}  // namespace revudir_sdk::functions::common

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_ELEMENTWISE_H_
