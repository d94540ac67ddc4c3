// Text formatting with the verbs our messages are written in:
//   %s text, %d decimal, %q quoted text, %x %X hex (%#x with 0x, %08X padded),
//   %v plain value, %g shortest real, %w wrapped error (its text), %c rune,
//   %f %e with precision, %t bool, %% a percent sign; flags '-', '+', '#',
//   '0', ' ', width and precision. Widths pad by runes, never by bytes or
//   display cells, and never truncate.
// Reals print in the shortest form that reads back exactly.
// Everything here is stateless and safe to call from any thread.
#ifndef CORE_FMT_FMT_H_
#define CORE_FMT_FMT_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/errors/errors.h"

namespace core::fmt {

// One formatting argument. Built implicitly from integers, reals, texts,
// bools, errors and kinds, and any type with a `std::string String() const`.
class Arg {
 public:
  enum class Type { kInt, kUint, kFloat, kString, kBool, kError };

  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Arg(T v) : type_(Type::kInt), i_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : type_(Type::kUint), u_(static_cast<uint64_t>(v)) {}  // NOLINT
  Arg(char c) : type_(Type::kInt), i_(c) {}                        // NOLINT
  Arg(double v) : type_(Type::kFloat), f_(v) {}                    // NOLINT
  Arg(float v) : type_(Type::kFloat), f_(static_cast<double>(v)), f32_(true) {}  // NOLINT
  Arg(bool v) : type_(Type::kBool), b_(v) {}                       // NOLINT
  Arg(const char* s) : type_(Type::kString), s_(s) {}              // NOLINT
  Arg(std::string_view s) : type_(Type::kString), s_(s) {}         // NOLINT
  Arg(const std::string& s) : type_(Type::kString), s_(s) {}       // NOLINT
  Arg(const errors::Error& e) : type_(Type::kError), s_(e.text()), err_(&e) {}  // NOLINT
  Arg(const errors::Kind& k) : type_(Type::kError), s_(k.text()), kind_(&k) {}  // NOLINT
  template <class T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  Arg(const T& v) : type_(Type::kString), owned_(v.String()) {  // NOLINT
    s_ = owned_;
  }

  // A copy of an argument made from a String() value points at its own text.
  Arg(const Arg& o)
      : type_(o.type_), i_(o.i_), u_(o.u_), f_(o.f_), b_(o.b_), f32_(o.f32_), s_(o.s_),
        owned_(o.owned_), err_(o.err_), kind_(o.kind_) {
    if (o.s_.data() == o.owned_.data()) s_ = owned_;
  }
  Arg& operator=(const Arg&) = delete;

  Type type() const { return type_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  // A float (not a double): printed with the shortest digits of a float.
  bool is_float32() const { return f32_; }
  bool bool_value() const { return b_; }
  std::string_view string_value() const { return s_; }
  const errors::Error* error() const { return err_; }
  const errors::Kind* kind() const { return kind_; }

 private:
  Type type_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  bool f32_ = false;
  std::string_view s_;
  std::string owned_;
  const errors::Error* err_ = nullptr;
  const errors::Kind* kind_ = nullptr;
};

std::string Format(std::string_view format, std::initializer_list<Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return Format(format, {Arg(args)...});
}

// Like Sprintf, and the result is an error: a Kind given to %w becomes the
// error's kind, an Error given to %w becomes its cause (at most one of each).
errors::Error ErrorfArgs(std::string_view format, std::initializer_list<Arg> args);
template <class... A>
errors::Error Errorf(std::string_view format, const A&... args) {
  return ErrorfArgs(format, {Arg(args)...});
}

// %q of a text: double quotes, \a \b \f \n \r \t \v \\ \", \xNN for an
// invalid byte, \uNNNN or \UNNNNNNNN for a rune that is not printable;
// printable Unicode (Chinese included) is kept as it is.
std::string Quote(std::string_view s);
// The same with every non-ASCII rune escaped.
std::string QuoteASCII(std::string_view s);
// %q of a rune: single quotes.
std::string QuoteRune(char32_t r);

// Reals. fmt is 'g', 'e' or 'f'; prec -1 means the shortest digits that read
// back exactly. 'g' takes the exponent form when the decimal exponent is below
// -4 or at least the precision (6 for the shortest form), with a sign and at
// least two exponent digits:
//   FormatFloat(123456, 'g', -1) == "123456", FormatFloat(1e6, 'g', -1) == "1e+06"
//   FormatFloat(1e-5, 'g', -1) == "1e-05",     FormatFloat(0.0001, 'g', -1) == "0.0001"
// NaN, +Inf and -Inf print as "NaN", "+Inf", "-Inf".
std::string FormatFloat(double v, char fmt, int prec);
// The same for a float: the shortest digits are those that read back as
// the same float (FormatFloat32(12.34f, 'g', -1) == "12.34").
std::string FormatFloat32(float v, char fmt, int prec);
// %v / %g of a real.
inline std::string FormatG(double v) { return FormatFloat(v, 'g', -1); }

// Pads s with blanks to `width` runes (PadRight adds them on the right, as
// %-Ns does); never truncates.
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

}  // namespace core::fmt

#endif  // CORE_FMT_FMT_H_
