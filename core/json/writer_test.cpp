/*
 * Checks the text the writer produces, byte for byte, and the errors it keeps. The free functions
 * for strings and floats are tested first: tables pin known forms, then long or random inputs are
 * compared with a result built another way, for floats from std::to_chars. The Writer tests chain
 * calls and look only at Finish(), because a misplaced call or a bad value shows nothing until
 * then. The last two tests follow text buffers through GiveBackBuffer into later writers by
 * comparing storage addresses, each on its own thread because spare buffers belong to a thread.
 */
#include "core/json/writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/kinds.h"

namespace core::json {
namespace {

TEST(EscapeString, Table) {
  struct Case {
    // A std::string rather than a char pointer, so that an input can hold a NUL byte; such cases
    // pass their length explicitly.
    std::string in;
    bool html;
    std::string want;
  };
  const Case cases[] = {
      {"plain", true, R"("plain")"},
      {"", true, R"("")"},
      {"a\"b\\c", true, R"("a\"b\\c")"},
      {"\n\r\t", true, R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f", 4), true, R"("\u0008\u000c\u0001\u001f")"},
      {std::string("a\0b", 3), true, R"("a\u0000b")"},
      {"<a href='x'>&</a>", true, R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"<a>&", false, R"("<a>&")"},
      {"\x7f/", true, "\"\x7f/\""},
      {"line\u2028sep\u2029end", true, R"("line\u2028sep\u2029end")"},
      {"line\u2028", false, R"("line\u2028")"},
      {"平安银行 é", true, "\"平安银行 é\""},
      {"\U0001F600", true, "\"\U0001F600\""},
      // Invalid bytes: each one becomes U+FFFD, also a character cut short.
      {"a\xff" "b", true, R"("a\ufffdb")"},
      {"\xe4\xb8", true, R"("\ufffd\ufffd")"},
      {"ok\xe5\xb9\xb3\xe5", true, "\"ok\xe5\xb9\xb3\\ufffd\""},
      {"\xed\xa0\x80", true, R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xc0\xaf", true, R"("\ufffd\ufffd")"},            // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeString(c.in, c.html), c.want) << c.in;
  }
}

// Long texts are scanned a word at a time: every escaped byte must be found
// wherever it falls in the word, with the runs around it copied whole.
TEST(EscapeString, SpecialAtEveryOffsetOfALongText) {
  // Each raw text with its expected form. The last four must come out unchanged: é is valid
  // non-ASCII, which stops the scan but is then copied, and blank, 0x7f and ! lie just outside the
  // escaped ranges or values.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"}, {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"},
      {"\xff", "\\ufffd"}, {"\u2028", "\\u2028"}, {"é", "é"}, {" ", " "}, {"\x7f", "\x7f"}, {"!", "!"}};
  // 37 bytes reach both loops of the scan. With a one-byte special the input has 39 bytes: on a
  // little-endian machine offsets 0 to 31 are found in four whole words, 32 to 37 in the byte loop
  // for the tail.
  const std::string pad(37, 'a');
  for (const auto& [raw, escaped] : specials) {
    for (size_t at = 0; at <= pad.size(); ++at) {
      // The second special makes the scan resume after the first, at a start that is rarely a
      // multiple of eight, and ends the text on an escape, so that the last copied run is empty.
      // At offset 37 the two are adjacent.
      const std::string in = pad.substr(0, at) + raw + pad.substr(at) + raw;
      const std::string want = "\"" + pad.substr(0, at) + escaped + pad.substr(at) + escaped + "\"";
      ASSERT_EQ(EscapeString(in, true), want) << "offset " << at << " of " << escaped;
    }
  }
  // With escape_html off the three HTML characters belong to the copied run: 23 bytes, two words
  // and then seven single bytes.
  EXPECT_EQ(EscapeString(std::string(20, 'x') + "<&>", false), "\"" + std::string(20, 'x') + "<&>\"");
}

TEST(FormatFloat, Table) {
  struct Case {
    double in;
    const char* want;
  };
  // The cases cover each layout. 1e-6 is the smallest power of ten in plain decimal and 1e21 the
  // first with an exponent. 123456789012345678.0 has the 17 shortest digits 12345678901234568 and
  // is filled up with one zero. 12.34f is widened first, so it shows the digits of the double and
  // not 12.34.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e21, "-1e+21"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {static_cast<double>(12.34f), "12.34000015258789"},
      {100, "100"},
      {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
  }
}

// Every output must read back as the same double, with as many significant
// digits as the shortest form to_chars finds, laid out in plain decimal
// inside [1e-6, 1e21). Covers the values written through the short path
// (at most four decimals) and the general one alike.
TEST(FormatFloat, ShortestDigitsThatReadBack) {
  // The seed is fixed so that a failure comes back when the same build runs again.
  std::mt19937_64 rng(7);
  std::vector<double> values = {2251799813685247.0 / 1e4, 2251799813685249.0 / 1e4, 0.00005, 0.00015,
                                9007199254740991.0, 0.1 + 0.2, 1e-4, 99999.99995};
  for (int i = 0; i < 20000; ++i) {
    // A whole number from -50000000 to 49999999; dividing by 100 or 10000 below gives values with
    // at most two or four decimals.
    const double k = static_cast<double>(rng() % 100000000) - 50000000;
    values.push_back(k / 100);
    values.push_back(k / 10000);
    values.push_back(k);
    values.push_back(k / 1000 * 1.37);
    // The mask clears the sign and the lowest exponent bit. The exponent can then never be all
    // ones, so no infinity or NaN arises and no check is needed.
    values.push_back(std::bit_cast<double>(rng() & 0x7fefffffffffffffull));
    // The shift leaves 53 bits, which a double holds exactly, and scaling by a power of two keeps
    // them all.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60)));
  }
  for (double v : values) {
    const std::string got = FormatFloat(v);
    ASSERT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
    char sci[40];
    // to_chars writes no terminating NUL, so the string is built from the range up to the returned
    // pointer. Without a precision it gives the shortest digits that read back.
    std::string want(sci, std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr);
    want = want.substr(0, want.find('e'));
    std::erase(want, '.');
    // Reduces the output to its significant digits: 0.0000015 becomes 00000015 without the point
    // and then 15, which matches 1.5e-06 cut down to 15.
    std::string digits = got.substr(0, got.find('e'));
    std::erase(digits, '-');
    std::erase(digits, '.');
    digits.erase(0, digits.find_first_not_of('0'));
    // Whole numbers carry zeros that the scientific form leaves out: 1200 against 1.2e+03, both
    // cut to 12. Zero needs the cut on both sides, since its digits are already empty here while
    // want is still "0".
    if (got.find('e') == std::string::npos && got.find('.') == std::string::npos) {
      digits.erase(digits.find_last_not_of('0') + 1);  // zeros of a whole number's magnitude
      want.erase(want.find_last_not_of('0') + 1);
    }
    ASSERT_EQ(digits, want) << got;
    const double a = std::fabs(v);
    // Zero is named apart: it lies below 1e-6 and yet has no exponent.
    EXPECT_EQ(got.find('e') == std::string::npos, a == 0 || (a >= 1e-6 && a < 1e21)) << got;
  }
}

// The number form laid out from the shortest scientific digits of
// std::to_chars: the reference the writer's own digits must match byte for
// byte.
std::string ToCharsLayout(double v) {
  char sci[40];
  const std::string s(sci, std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr);
  const size_t e_at = s.find('e');
  std::string digits = s.substr(0, e_at);
  std::erase(digits, '.');
  // stoi takes the sign and drops the padding of to_chars, so e-07 gives -7 and is later written
  // as e-7.
  const int exp = std::stoi(s.substr(e_at + 1));
  const size_t n = digits.size();
  const double a = std::fabs(v);
  // signbit and not v < 0, which is false for -0.0 and would lose its sign.
  std::string out = std::signbit(v) ? "-" : "";
  // Must come before the range check, where zero would count as below 1e-6 and get an exponent.
  if (a == 0) return out + "0";
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    const std::string e = std::to_string(exp < 0 ? -exp : exp);
    return out + (exp < 0 ? "e-" : "e+") + (exp >= 0 && e.size() < 2 ? "0" : "") + e;
  }
  // For 1.5e-6 exp is -6: five zeros after the point, then 15, giving 0.0000015.
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const auto int_len = static_cast<size_t>(exp) + 1;
  // 1e20 has one digit and int_len 21, so 20 zeros follow. 1234.5678 has eight digits and int_len
  // 4, so the line below puts the point after the fourth.
  if (int_len >= n) return out + digits + std::string(int_len - n, '0');
  return out + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

TEST(FormatFloat, SameAsToCharsLayout) {
  std::vector<double> values;
  // x, its neighbours a few steps away, and their negatives.
  auto around = [&](double x) {
    double up = x, down = x;
    // The first round adds x itself, the other three a neighbour on each side.
    for (int i = 0; i < 4; ++i) {
      for (double y : {up, down}) {
        // Stepping up from the largest double reaches infinity, which FormatFloat does not accept.
        if (!std::isfinite(y)) continue;
        values.push_back(y);
        values.push_back(-y);
      }
      up = std::nextafter(up, std::numeric_limits<double>::infinity());
      down = std::nextafter(down, 0.0);
    }
  };
  around(0);
  around(std::numeric_limits<double>::denorm_min());
  around(std::numeric_limits<double>::min());
  around(std::numeric_limits<double>::max());
  // Powers of ten over the whole range of a double; 1e-324 is too small and reads as 0.
  for (int e = -324; e <= 308; ++e) around(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
  for (double x : {1e-6, 1e-7, 1e21, 1e22, 9.999999e-7, 9.9999999999999999e20, 0.5e-6, 5e-7}) around(x);
  // Around 2^53, below which the writer takes whole numbers as their own digits and from which it
  // asks for the shortest ones. Doubles are 2 apart from there on, so each 2 * k is exact.
  for (int k = -64; k <= 64; ++k) around(9007199254740992.0 + 2 * k);
  // Powers of two from 2^-512 to 2^512. The gap to the next double below is half the gap above, a
  // special case when looking for the shortest digits.
  for (int k = 0; k <= 64; ++k) around(std::ldexp(1.0, k * 16 - 512));

  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 400000; ++i) {
    const uint64_t bits = rng();
    const double d = std::bit_cast<double>(bits);
    if (std::isfinite(d)) values.push_back(d);
    // Keeps the sign and the fraction bits and zeroes the exponent.
    values.push_back(std::bit_cast<double>(bits & 0x800fffffffffffffull));  // subnormal
  }
  // 1 to 17 significant digits at every scale, near the layout boundaries
  // most of all.
  for (int digits = 1; digits <= 17; ++digits) {
    for (int i = 0; i < 4000; ++i) {
      std::string text;
      // The first digit is never 0, so the text really has the intended length.
      for (int k = 0; k < digits; ++k) text += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
      // Even rounds stay within 10^-30 to 10^29, close to where the layout changes; odd ones run
      // from -340 to 309, past both ends of the range. Overflow reads as infinity and is skipped
      // below, underflow to zero is kept.
      const int exp = i % 2 == 0 ? static_cast<int>(rng() % 60) - 30 : static_cast<int>(rng() % 650) - 340;
      const double d = std::strtod((text + "e" + std::to_string(exp)).c_str(), nullptr);
      if (!std::isfinite(d)) continue;
      values.push_back(d);
      values.push_back(-d);
    }
  }

  for (double v : values) {
    // The message is the bit pattern, from which the exact failing double can be rebuilt.
    ASSERT_EQ(FormatFloat(v), ToCharsLayout(v)) << std::bit_cast<uint64_t>(v);
  }
}

TEST(Writer, NonFiniteFloatsFail) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Writer w;
    // The error falls in the middle of an array: the calls after it must do nothing, and Finish()
    // must not return the part already written.
    w.BeginArray().Float(1).Float(c.in).Float(2).EndArray();
    auto r = w.Finish();
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(errors::Is(r.error(), ErrUnsupportedValue));
  }
}

TEST(Writer, IntegersFullRange) {
  Writer w;
  // The smallest int64_t (sign and 19 digits) and the largest uint64_t (20 digits) fill exactly
  // the 20 bytes that Integer makes room for.
  w.BeginArray()
      .Int(std::numeric_limits<int64_t>::min())
      .Int(std::numeric_limits<int64_t>::max())
      .Uint(std::numeric_limits<uint64_t>::max())
      .Uint(10596207065000)
      .Int(0)
      .EndArray();
  EXPECT_EQ(*w.Finish(),
            "[-9223372036854775808,9223372036854775807,18446744073709551615,10596207065000,0]");
}

// One document written in both layouts.
void WriteSample(Writer& w) {
  w.BeginObject();
  w.Key("name").String("a<b");
  w.Key("list").BeginArray().Int(1).Bool(true).Null().EndArray();
  // Empty containers stay closed up in indent mode too, because the line break before the closing
  // bracket depends on the element count.
  w.Key("empty").BeginArray().EndArray();
  w.Key("obj").BeginObject().EndObject();
  w.Key("nested").BeginObject().Key("x").Float(0.5).EndObject();
  w.EndObject();
}

TEST(Writer, CompactAndIndent) {
  Writer compact;
  WriteSample(compact);
  EXPECT_EQ(*compact.Finish(),
            R"({"name":"a\u003cb","list":[1,true,null],"empty":[],"obj":{},"nested":{"x":0.5}})");

  // Indentation follows the number of open containers: 1 stands inside two and gets four blanks.
  // The closing bracket is written after its own container is popped, so it gets two.
  Writer indent({.indent = true});
  WriteSample(indent);
  EXPECT_EQ(*indent.Finish(),
            "{\n"
            "  \"name\": \"a\\u003cb\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"nested\": {\n"
            "    \"x\": 0.5\n"
            "  }\n"
            "}");
}

// Outside a container there is no line break or indentation, and a scalar alone completes the
// document.
TEST(Writer, ScalarsAtTopLevel) {
  Writer w({.indent = true});
  w.String("x");
  EXPECT_EQ(*w.Finish(), "\"x\"");
  Writer e({.indent = true});
  e.BeginArray().EndArray();
  EXPECT_EQ(*e.Finish(), "[]");
}

// escape_html governs keys as well, but control characters are escaped in either mode.
TEST(Writer, KeysEscapedLikeStrings) {
  Writer w({.escape_html = false});
  w.BeginObject().Key("a&b\n").Int(1).EndObject();
  EXPECT_EQ(*w.Finish(), "{\"a&b\\n\":1}");
}

TEST(Writer, Misuse) {
  struct Case {
    const char* name;
    void (*write)(Writer&);
  };
  // The first two cases are noticed only by Finish(), which finds no value or an open container.
  // In the others a call records the error itself: EndObject refuses while a key waits for its
  // value, and a second top-level value is refused once the first is complete.
  const Case cases[] = {
      {"nothing", [](Writer&) {}},
      {"unclosed", [](Writer& w) { w.BeginArray(); }},
      {"value without key", [](Writer& w) { w.BeginObject().Int(1).EndObject(); }},
      {"key in array", [](Writer& w) { w.BeginArray().Key("k").EndArray(); }},
      {"key without value", [](Writer& w) { w.BeginObject().Key("k").EndObject(); }},
      {"written key in array", [](Writer& w) { w.BeginArray().KeyToken("\"k\":").EndArray(); }},
      {"written key at top", [](Writer& w) { w.KeyToken("\"k\":").Int(1); }},
      {"two written keys", [](Writer& w) { w.BeginObject().KeyToken("\"k\":").KeyToken("\"j\":").Int(1).EndObject(); }},
      {"mismatched end", [](Writer& w) { w.BeginArray().EndObject(); }},
      {"two values", [](Writer& w) { w.Int(1).Int(2); }},
      {"end at top", [](Writer& w) { w.EndArray(); }},
  };
  for (const auto& c : cases) {
    Writer w;
    c.write(w);
    auto r = w.Finish();
    EXPECT_FALSE(r.has_value()) << c.name;
  }
}

TEST(Writer, FirstErrorWins) {
  Writer w;
  w.BeginArray().Float(-std::numeric_limits<double>::infinity()).Float(std::nan(""));
  auto r = w.Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "json: unsupported value: -Inf");
}

TEST(Writer, RawIsCompactedAndEscaped) {
  struct Case {
    std::string raw;
    bool indent;
    bool html;
    std::string want;
  };
  // Numbers must keep their spelling, as 1.50 and the 23-digit integer show, so they cannot pass
  // through a double. An escape already present stays as sent while a bare & beside it is escaped.
  // In indent mode the embedded text continues at the depth of its key.
  const Case cases[] = {
      {" { \"b\" : [ 1.50 , 1e3, -0 ] ,\n \"a\" : \"x<y\" } ", false, true,
       R"({"k":{"b":[1.50,1e3,-0],"a":"x\u003cy"}})"},
      {R"({"a<":"\u003c&"})", false, true, R"({"k":{"a\u003c":"\u003c\u0026"}})"},
      {R"({"a<":"&"})", false, false, R"({"k":{"a<":"&"}})"},
      {"\"line\u2028\"", false, true, R"({"k":"line\u2028"})"},
      {"[ ]", false, true, R"({"k":[]})"},
      {"12345678901234567890123", false, true, R"({"k":12345678901234567890123})"},
      {R"({"a":[1,{}],"b":{}})", true, true,
       "{\n  \"k\": {\n    \"a\": [\n      1,\n      {}\n    ],\n    \"b\": {}\n  }\n}"},
  };
  for (const auto& c : cases) {
    Writer w({.indent = c.indent, .escape_html = c.html});
    w.BeginObject().Key("k").Raw(c.raw).EndObject();
    auto r = w.Finish();
    ASSERT_TRUE(r.has_value()) << c.raw << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.raw;
  }
}

TEST(Writer, InvalidRawFails) {
  // Raw checks the whole text before it writes a token, so an empty text or a second value after
  // the first is refused as well.
  for (const char* raw : {"", "{", "[1,]", "{} {}", "nul", "x"}) {
    Writer w;
    w.BeginArray().Raw(raw).EndArray();
    auto r = w.Finish();
    ASSERT_FALSE(r.has_value()) << raw;
    EXPECT_TRUE(errors::Is(r.error(), ErrSyntax)) << raw;
  }
}

TEST(Writer, RawVerbatimKeepsBytes) {
  Writer w({.indent = true});
  // Neither checked nor laid out: <1> is not JSON and still comes through with its blanks, and
  // Finish() reports no error.
  w.BeginObject().Key("schema").RawVerbatim("{ \"a\" :  <1> }").EndObject();
  EXPECT_EQ(*w.Finish(), "{\n  \"schema\": { \"a\" :  <1> }\n}");
}


// A text of n bytes written with reuse_buffer: a string of n - 2 x's.
errors::Result<std::string> writeSpare(size_t n, size_t reserve) {
  // n counts the two quotes and must be at least 2, or n - 2 wraps around.
  Writer w({.reserve = reserve, .reuse_buffer = true});
  w.String(std::string(n - 2, 'x'));
  return w.Finish();
}

TEST(Writer, ReuseBufferTakesAGivenBackText) {
  // Run on a thread of its own: its spares start empty and go with it.
  std::thread([] {
    constexpr size_t kBig = size_t{1} << 20;
    std::string first = *writeSpare(kBig, kBig);
    EXPECT_GE(first.capacity(), kBig + kBig / 8);  // made an eighth larger
    const char* storage = first.data();
    GiveBackBuffer(std::move(first));
    // A text a little longer fits the same storage, with nothing of the old
    // one in it.
    std::string second = *writeSpare(kBig + 1000, kBig + 1000);
    // The 1,049,574 x's ask for 1,082,375 bytes with slack and quotes, and the spare has at least
    // 1,179,648, so nothing regrows. The address also holds only if the text is moved at each step
    // and never copied.
    EXPECT_EQ(second.data(), storage);
    EXPECT_EQ(second, '"' + std::string(kBig + 998, 'x') + '"');
    GiveBackBuffer(std::move(second));
    // A short text does not take it, nor a small reserve, nor a writer
    // without reuse_buffer.
    std::string small = *writeSpare(100, 100);
    // The spare is still alive in its slot, so a new block cannot have its address by chance.
    EXPECT_NE(small.data(), storage);
    Writer plain({.reserve = kBig});
    plain.Null();
    EXPECT_NE(plain.Finish()->data(), storage);
    EXPECT_NE(writeSpare(kBig / 8, kBig / 8)->data(), storage);  // over four times too large
    // A quarter of the spare is about 288 KiB: more than the 128 KiB asked for above, less than
    // the 512 KiB here, so this time it is taken.
    EXPECT_EQ(writeSpare(kBig / 2, kBig / 2)->data(), storage);
  }).join();
}

TEST(Writer, GiveBackBufferKeepsTwoOfUsefulSize) {
  std::thread([] {
    constexpr size_t kBig = size_t{1} << 20;
    // All three are alive together, so their blocks differ. Each is made an eighth larger than its
    // reserve.
    std::string a = *writeSpare(kBig, kBig);
    std::string b = *writeSpare(kBig, kBig);
    std::string c = *writeSpare(2 * kBig, 2 * kBig);
    // Taken before the moves, after which the strings no longer own these blocks.
    const char* storage[] = {a.data(), b.data(), c.data()};
    GiveBackBuffer(std::move(a));
    GiveBackBuffer(std::move(b));
    GiveBackBuffer(std::move(c));  // displaces the first of the two kept, as small as the other
    std::string tiny(100, 'x');
    GiveBackBuffer(std::move(tiny));  // too small to keep
    std::string huge;
    // Nothing is written into it: the capacity alone, 40 MiB against the limit of 32, decides.
    huge.reserve(size_t{40} << 20);
    GiveBackBuffer(std::move(huge));  // too large to keep
    // Both spares would do for 1 MiB, and the smaller one is chosen. That leaves the larger for
    // the 2 MiB text.
    std::string x = *writeSpare(kBig, kBig);
    std::string y = *writeSpare(2 * kBig, 2 * kBig);
    EXPECT_EQ(x.data(), storage[1]);
    EXPECT_EQ(y.data(), storage[2]);
    // Not compared: this block was freed when c took its slot, and a later allocation may get the
    // same address.
    static_cast<void>(storage[0]);
  }).join();
}

}  // namespace
}  // namespace core::json
