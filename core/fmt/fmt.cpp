// The printf engine: one Printer per call, no shared state.
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/fmt/quote_internal.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace core::fmt {
namespace {

// Index 16 holds the letter of the hex prefix, so one table pointer selects the case of both the
// digits and the 0x or 0X.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";
constexpr int kMaxNum = 1000000;  // larger widths and precisions are refused

// The state of one directive. Printf resets it at each '%', and helpers that change a flag for a
// nested call put it back afterwards, since later steps for the same argument still read it.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

// These names appear in %T output and in the bad-verb and EXTRA messages. An argument built from a
// String() method reports "string", as its own type is not kept.
const char* TypeName(const Arg& a) {
  switch (a.type()) {
    case Arg::Type::kInt: return "int";
    case Arg::Type::kUint: return "uint";
    case Arg::Type::kFloat: return a.is_float32() ? "float32" : "float64";
    case Arg::Type::kString: return "string";
    case Arg::Type::kBool: return "bool";
    case Arg::Type::kError: return "error";
  }
  return "?";
}

// Printf parses a directive into f_, PrintArg chooses by argument type, the verb methods choose
// base or layout, and the rest build the text and append it to out_, mostly through Pad. Output,
// argument index and wrapped list carry over between directives and are not reset by Printf, so an
// instance serves a single format call.
class Printer {
 public:
  explicit Printer(bool wrap_errors) : wrap_errors_(wrap_errors) {}

  void Printf(std::string_view format, const Arg* args, size_t nargs);
  std::string& out() { return out_; }
  const std::vector<size_t>& wrapped() const { return wrapped_; }

 private:
  void PrintArg(const Arg& a, char32_t verb);
  void BadVerb(const Arg& a, char32_t verb);

  // Accepts a zero or negative count, so callers can pass width minus length without checking that
  // the text is shorter.
  void WritePadding(int n) {
    if (n <= 0) return;
    out_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  void Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      out_ += s;
      return;
    }
    int width = f_.wid - static_cast<int>(text::RuneCount(s));
    if (!f_.minus) {
      WritePadding(width);
      out_ += s;
    } else {
      out_ += s;
      WritePadding(width);
    }
  }
  // For text that zeros on the left would spoil, such as a number whose sign is already in place:
  // padding "-42" with zeros would give "00-42".
  void PadNoZero(std::string_view s) {
    bool old = f_.zero;
    f_.zero = false;
    Pad(s);
    f_.zero = old;
  }

  // The precision counts runes, and the cut falls between runes, so a multi-byte character is kept
  // whole or dropped. Precision 0 gives an empty text.
  std::string_view Truncate(std::string_view s) const {
    if (!f_.prec_present) return s;
    int n = f_.prec;
    size_t i = 0;
    while (i < s.size()) {
      if (n-- <= 0) return s.substr(0, i);
      i += static_cast<size_t>(text::DecodeRune(s.substr(i)).size);
    }
    return s;
  }

  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb, const Arg& a);
  void FmtFloat(const Arg& a, char verb, int prec);
  void FmtFloatVerb(const Arg& a, char32_t verb);
  void FmtString(std::string_view s, char32_t verb, const Arg& a);
  void FmtSx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void FmtUnicode(uint64_t u);

  std::string out_;
  Flags f_;
  bool wrap_errors_;
  bool erroring_ = false;
  size_t arg_index_ = 0;
  std::vector<size_t> wrapped_;
};

// Builds the number from its last digit to its first, then prefix and sign, and reverses it at the
// end. Zero padding is turned into a minimum digit count here, so the final Pad adds only blanks.
// An explicit precision wins over the '0' flag: %06.3d of 7 gives three blanks and 007.
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude does not
  // fit in the signed type.
  if (negative) u = 0 - u;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // Precision 0 and value 0 print nothing but the padding.
    if (prec == 0 && u == 0) {
      bool old = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // %06d of -42 needs five digits beside the sign: prec is 6 - 1 = 5, the digits become 00042,
    // and the result is -00042.
    prec = f_.wid;
    if (negative || f_.plus || f_.space) prec--;  // room for the sign
  }
  std::string buf;  // built backwards
  // A do-while, so that zero still yields one digit.
  do {
    buf += digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(buf.size()) < prec) buf += '0';
  if (f_.sharp) {
    if (base == 2) {
      buf += 'b';
      buf += '0';
    } else if (base == 8) {
      // The buffer is reversed, so back() is the leading digit. Octal gets one leading zero, and a
      // number that already starts with one, such as 0 itself, gets no second.
      if (buf.back() != '0') buf += '0';
    } else if (base == 16) {
      buf += digits[16];
      buf += '0';
    }
  }
  if (verb == 'O') {
    buf += 'o';
    buf += '0';
  }
  if (negative) {
    buf += '-';
  } else if (f_.plus) {
    buf += '+';
  } else if (f_.space) {
    buf += ' ';
  }
  std::string s(buf.rbegin(), buf.rend());
  PadNoZero(s);
}

// At least four hex digits; a precision can raise that but not lower it, so 0x41 prints as U+0041
// even with %.2U.
void Printer::FmtUnicode(uint64_t u) {
  std::string hex;
  do {
    hex.insert(hex.begin(), kUpperDigits[u & 0xF]);
    u >>= 4;
  } while (u != 0);
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string s = "U+";
  if (static_cast<int>(hex.size()) < prec) s.append(static_cast<size_t>(prec) - hex.size(), '0');
  s += hex;
  PadNoZero(s);
}

void Printer::FmtIntegerVerb(uint64_t v, bool is_signed, char32_t verb, const Arg& a) {
  switch (verb) {
    case 'v':
      // Printf has moved '#' into sharp_v for this verb, so it is set again just for the call to
      // get the prefix: %#v of unsigned 255 is 0xff, while signed 255 stays 255.
      if (f_.sharp_v && !is_signed) {
        bool old = f_.sharp;
        f_.sharp = true;
        FmtInteger(v, 16, false, verb, kLowerDigits);
        f_.sharp = old;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd': FmtInteger(v, 10, is_signed, verb, kLowerDigits); return;
    case 'b': FmtInteger(v, 2, is_signed, verb, kLowerDigits); return;
    case 'o':
    case 'O': FmtInteger(v, 8, is_signed, verb, kLowerDigits); return;
    case 'x': FmtInteger(v, 16, is_signed, verb, kLowerDigits); return;
    case 'X': FmtInteger(v, 16, is_signed, verb, kUpperDigits); return;
    case 'c': {
      // A negative integer arrives here as a huge unsigned value, so this one comparison replaces
      // both negative and too large numbers with the error rune.
      char32_t r = v > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(v);
      PadNoZero(text::EncodeRune(r));  // fmtC pads like a string
      return;
    }
    case 'q': {
      char32_t r = v > text::kMaxRune ? text::kRuneError : static_cast<char32_t>(v);
      Pad(f_.plus ? internal::QuoteRuneASCII(r) : QuoteRune(r));
      return;
    }
    case 'U': {
      // With '#', the rune itself follows when printable: U+0041 'A'.
      if (f_.sharp && v <= text::kMaxRune && text::IsPrint(static_cast<char32_t>(v))) {
        // FmtUnicode writes to out_, so the real output is swapped aside while its text is
        // captured in head. Width is switched off meanwhile and then restored, so that padding is
        // applied once, to the code point and quoted rune together.
        Flags saved = f_;
        f_.wid_present = false;
        std::string head;
        std::swap(head, out_);
        FmtUnicode(v);
        std::swap(head, out_);
        f_ = saved;
        head += " '";
        text::AppendRune(head, static_cast<char32_t>(v));
        head += '\'';
        PadNoZero(head);
        return;
      }
      FmtUnicode(v);
      return;
    }
    default: BadVerb(a, verb); return;
  }
}

void Printer::FmtFloat(const Arg& a, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  std::string num = a.is_float32() ? FormatFloat32(static_cast<float>(a.float_value()), verb, prec)
                                   : FormatFloat(a.float_value(), verb, prec);
  // From here num[0] is always a sign, real or provisional, and the digits start at index 1. A '+'
  // that was not asked for is dropped at the last step.
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN are never zero-padded; NaN loses its sign unless asked.
  if (num[1] == 'I' || num[1] == 'N') {
    std::string_view s = num;
    if (num[1] == 'N' && !f_.space && !f_.plus) s.remove_prefix(1);
    PadNoZero(s);
    return;
  }
  if (f_.sharp && verb != 'b') {
    // '#': always a decimal point; %g keeps its trailing zeros.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    // The exponent is set aside so that the point and zeros go into the mantissa: %#g of 1e6 turns
    // 1e+06 into 1.00000e+06.
    size_t epos = num.find_first_of("eE", 1);
    if (epos != std::string::npos) {
      tail = num.substr(epos);
      num.resize(epos);
    }
    // digits counts the significant digits still owed. Zeros before the first nonzero digit do not
    // use it up: %#.3g of 0.05 starts at 3, the 5 leaves 2, and the result is 0.0500. For 'e' and
    // 'f' it starts at 0, so only a missing point is added.
    bool saw_point = false, saw_nonzero = false;
    for (size_t i = 1; i < num.size(); i++) {
      switch (num[i]) {
        case '.': saw_point = true; break;
        case '0':
          if (saw_nonzero) digits--;
          break;
        default:
          saw_nonzero = true;
          digits--;
          break;
      }
    }
    if (!saw_point) {
      if (num.size() == 2 && num[1] == '0') digits--;  // leading 0 of "0" counts
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      digits--;
    }
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      // The sign is written first and counts towards the width: %08.2f of -3.14159 has five
      // characters, so three zeros follow the sign and give -0003.14.
      out_ += num[0];
      WritePadding(f_.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

// The last argument is the default precision, used when the directive gives none: six decimals for
// 'f' and 'e', the shortest digits for 'g' and 'v'.
void Printer::FmtFloatVerb(const Arg& a, char32_t verb) {
  switch (verb) {
    case 'v': FmtFloat(a, 'g', -1); return;
    case 'g':
    case 'G': FmtFloat(a, static_cast<char>(verb), -1); return;
    case 'f':
    case 'F': FmtFloat(a, 'f', 6); return;
    case 'e':
    case 'E': FmtFloat(a, static_cast<char>(verb), 6); return;
    default: BadVerb(a, verb); return;
  }
}

// Dumps bytes, not runes, and the precision limits the bytes read. The width is computed
// beforehand because the output goes straight to out_: with both '#' and ' ', three bytes take 3 *
// 4 digits and prefixes plus 2 blanks, 14 in all. Empty input prints only padding, without a
// prefix.
void Printer::FmtSx(std::string_view s, const char* digits) {
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    out_ += '0';
    out_ += digits[16];
  }
  for (int i = 0; i < length; i++) {
    if (f_.space && i > 0) {
      out_ += ' ';
      if (f_.sharp) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  // Cutting before quoting makes the precision count runes of the text itself, so the closing
  // quote is never lost and no escape is split.
  s = Truncate(s);
  if (f_.sharp && internal::CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += '`';
    Pad(q);
    return;
  }
  Pad(f_.plus ? QuoteASCII(s) : Quote(s));
}

void Printer::FmtString(std::string_view s, char32_t verb, const Arg& a) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(s);
      } else {
        Pad(Truncate(s));
      }
      return;
    case 's': Pad(Truncate(s)); return;
    case 'x': FmtSx(s, kLowerDigits); return;
    case 'X': FmtSx(s, kUpperDigits); return;
    case 'q': FmtQ(s); return;
    default: BadVerb(a, verb); return;
  }
}

// Puts the complaint into the output instead of failing: %z with 5 gives %!z(int=5). The value is
// printed with 'v', which every argument type accepts, so this cannot call itself again. The
// directive's flags still apply to that value.
void Printer::BadVerb(const Arg& a, char32_t verb) {
  erroring_ = true;
  out_ += "%!";
  text::AppendRune(out_, verb);
  out_ += '(';
  out_ += TypeName(a);
  out_ += '=';
  PrintArg(a, 'v');
  out_ += ')';
  erroring_ = false;
}

void Printer::PrintArg(const Arg& a, char32_t verb) {
  if (verb == 'T') {
    Pad(Truncate(TypeName(a)));
    return;
  }
  switch (a.type()) {
    case Arg::Type::kBool:
      if (verb == 't' || verb == 'v') {
        Pad(Truncate(a.bool_value() ? "true" : "false"));
      } else {
        BadVerb(a, verb);
      }
      return;
    case Arg::Type::kInt:
      FmtIntegerVerb(static_cast<uint64_t>(a.int_value()), true, verb, a);
      return;
    case Arg::Type::kUint:
      FmtIntegerVerb(a.uint_value(), false, verb, a);
      return;
    case Arg::Type::kFloat:
      FmtFloatVerb(a, verb);
      return;
    case Arg::Type::kString:
      FmtString(a.string_value(), verb, a);
      return;
    case Arg::Type::kError:
      // Inside a bad-verb message the error's text is written directly, without the precision cut
      // or a change to the wrapped list.
      if (erroring_) {
        Pad(a.string_value());
        return;
      }
      if (verb == 'w') {
        // Records the position, not the argument, so ErrorfArgs can look it up in its own list.
        // This relies on Printf advancing arg_index_ only after PrintArg returns. Format leaves
        // recording off, and there %w simply prints the text.
        if (wrap_errors_) wrapped_.push_back(arg_index_);
        verb = 'v';
      }
      if (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') {
        FmtString(a.string_value(), verb, a);
      } else {
        BadVerb(a, verb);
      }
      return;
  }
}

// Parses a decimal number at format[i..]; a number past kMaxNum consumes the
// rest of the format (so the directive ends without a verb).
bool ParseNum(std::string_view format, size_t& i, int& num) {
  num = 0;
  bool isnum = false;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Tested before the multiplication, so num stays at or below 10000009 and cannot overflow an
    // int.
    if (num > kMaxNum) {
      num = 0;
      i = format.size();
      return false;
    }
    num = num * 10 + (format[i] - '0');
    isnum = true;
    i++;
  }
  return isnum;
}

// Copies literal text and handles each directive in fixed order: flags, width, precision, verb.
// Mistakes in the format become markers in the output, never a failure, and each argument is used
// at most once, from left to right.
void Printer::Printf(std::string_view format, const Arg* args, size_t nargs) {
  size_t end = format.size();
  size_t i = 0;
  while (i < end) {
    size_t lasti = i;
    while (i < end && format[i] != '%') i++;
    if (i > lasti) out_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    i++;  // skip '%'
    f_ = Flags{};
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = !f_.minus;  // zeros pad on the left only
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }
    f_.wid_present = ParseNum(format, i, f_.wid);
    if (i < end && format[i] == '.') {
      i++;
      f_.prec_present = ParseNum(format, i, f_.prec);
      // A point without digits means precision 0, so %.f prints no decimals.
      if (!f_.prec_present) {
        f_.prec = 0;
        f_.prec_present = true;
      }
    }
    if (i >= end) {
      // Leaving the loop here still reaches the check for unused arguments, so "%" with the
      // argument 5 gives %!(NOVERB)%!(EXTRA int=5).
      out_ += "%!(NOVERB)";
      break;
    }
    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    // A non-ASCII verb is decoded whole, so that the error message shows the full character and
    // parsing resumes after its last byte.
    if (verb >= 0x80) {
      text::Decoded d = text::DecodeRune(format.substr(i));
      verb = d.rune;
      size = static_cast<size_t>(d.size);
    }
    i += size;
    if (verb == '%') {
      out_ += '%';
      continue;
    }
    if (arg_index_ >= nargs) {
      out_ += "%!";
      text::AppendRune(out_, verb);
      out_ += "(MISSING)";
      continue;
    }
    if (verb == 'v') {
      // For 'v' these flags are moved away so that the number and text code does not apply its
      // usual '#' and '+' forms: %+v of 5 prints 5.
      f_.sharp_v = f_.sharp;
      f_.sharp = false;
      f_.plus_v = f_.plus;
      f_.plus = false;
    }
    PrintArg(args[arg_index_], verb);
    arg_index_++;
  }
  if (arg_index_ < nargs) {
    // Cleared so that the width or precision of the last directive does not affect the leftover
    // values.
    f_ = Flags{};
    out_ += "%!(EXTRA ";
    for (size_t k = arg_index_; k < nargs; k++) {
      if (k > arg_index_) out_ += ", ";
      out_ += TypeName(args[k]);
      out_ += '=';
      PrintArg(args[k], 'v');
    }
    out_ += ')';
  }
}

// Width counts runes while the reservation counts bytes: a two-byte letter padded to 3 needs 2 + 3
// - 1 = 4 bytes. Text already wide enough is returned unchanged.
std::string PadTo(std::string_view s, size_t width, bool right) {
  size_t n = text::RuneCount(s);
  if (n >= width) return std::string(s);
  std::string out;
  out.reserve(s.size() + width - n);
  if (right) out += s;
  out.append(width - n, ' ');
  if (!right) out += s;
  return out;
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<Arg> args) {
  Printer p(false);
  p.Printf(format, args.begin(), args.size());
  // out() returns a reference, so without the move the text would be copied.
  return std::move(p.out());
}

errors::Error ErrorfArgs(std::string_view format, std::initializer_list<Arg> args) {
  Printer p(true);
  p.Printf(format, args.begin(), args.size());
  const errors::Kind* kind = nullptr;
  const errors::Error* cause = nullptr;
  const errors::Error* second = nullptr;
  // Goes through the %w arguments in format order. The first Kind becomes the kind and the first
  // Error the cause; further Kinds, and Errors after the second, add only their text. Without %w
  // both pointers stay null.
  for (size_t idx : p.wrapped()) {
    const Arg& a = args.begin()[idx];
    if (a.kind() != nullptr && kind == nullptr) {
      kind = a.kind();
    } else if (a.error() != nullptr) {
      if (cause == nullptr) {
        cause = a.error();
      } else if (second == nullptr) {
        second = a.error();
      }
    }
  }
  // Only one cause fits: a second wrapped error still lends its kind.
  if (kind == nullptr && second != nullptr) kind = second->kind();
  return errors::Error::Make(std::move(p.out()), kind, cause);
}

std::string PadRight(std::string_view s, size_t width) { return PadTo(s, width, true); }
std::string PadLeft(std::string_view s, size_t width) { return PadTo(s, width, false); }

}  // namespace core::fmt
