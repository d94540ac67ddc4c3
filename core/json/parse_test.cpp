/*
 * Tests the reader from error wording through number conversion to offsets. Most tests run a table
 * of inputs through Parse or ParseFirst and compare the outcome with a wanted text, value or
 * position, while the Value tests build numbers straight from a token. Elements, members and
 * string views are read while their Document is still in scope, since they point into its storage.
 */
#include "core/json/parse.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/kinds.h"

namespace core::json {
namespace {

TEST(Parse, SyntaxErrorTexts) {
  struct Case {
    // A std::string, because some inputs hold a zero byte that would end a C string early.
    std::string in;
    std::string want;
  };
  // The first group is cut short, the rest hold a wrong character. "01" fails after the top-level
  // value because 0 is already a whole number and the 1 merely follows it. The byte order mark is
  // reported by its first byte alone, 0xEF, shown as the character with that code.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"(["abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {std::string("\x01", 1), "invalid character '\\x01' looking for beginning of value"},
      {std::string("[\0]", 3), "invalid character '\\x00' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.want) << c.in;
    EXPECT_TRUE(errors::Is(r.error(), ErrSyntax)) << c.in;
    // Callers tell a cut-off text by its kind, never by its wording.
    EXPECT_EQ(errors::Is(r.error(), ErrUnexpectedEnd), c.want == "unexpected end of JSON input")
        << c.in;
  }
}

// Offsets count from zero: the bracket is 0, the 2 is at 4, and the offending x is at 6.
TEST(Parse, ErrorOffset) {
  auto r = Parse("[1, 2 x]");
  ASSERT_FALSE(r.has_value());
  const auto* d = errors::As<SyntaxErrorDetail>(r.error());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->offset, 6u);
}

TEST(Parse, EveryTruncationIsUnexpectedEnd) {
  const std::string doc = R"({"a": [1, -2.5e+3, true, false, null, "s\"\u00e9"], "b": {}})";
  // The whole text has to parse, or the failures in the loop would prove nothing about truncation.
  ASSERT_TRUE(Parse(doc).has_value());
  for (size_t n = 0; n < doc.size(); ++n) {
    auto r = Parse(doc.substr(0, n));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().text(), "unexpected end of JSON input") << doc.substr(0, n);
  }
}

TEST(Parse, NumbersKeepTokens) {
  auto doc = Parse(R"([12, 12.0, 1e3, -0, 123456789012345678901234567890, 1E-2])");
  ASSERT_TRUE(doc.has_value());
  const auto& e = doc->root().elements();
  ASSERT_EQ(e.size(), 6u);
  const char* tokens[] = {"12", "12.0", "1e3", "-0", "123456789012345678901234567890", "1E-2"};
  // What counts is how the token is written, not its value: 12.0 and 1e3 are whole numbers but not
  // integer tokens, while the 30-digit number is one although no 64-bit type can hold it.
  const bool integer[] = {true, false, false, true, true, false};
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_TRUE(e[i].is_number());
    EXPECT_EQ(e[i].number_token(), tokens[i]);
    EXPECT_EQ(e[i].is_integer_token(), integer[i]) << tokens[i];
  }
}

// Tries each token against four integer types, where nullopt means the conversion must fail with
// ErrUnmarshalType.
TEST(Value, IntegerConversions) {
  struct Case {
    const char* token;
    std::optional<int64_t> i64;
    std::optional<int32_t> i32;
    std::optional<uint64_t> u64;
    std::optional<uint32_t> u32;
  };
  // The rows sit on each type's limits and one step past them. A minus sign rules out the unsigned
  // types even for -0, and a fraction or exponent rules out all four, so 300.0 and 1e3 are refused
  // despite their whole values.
  const Case cases[] = {
      {"0", 0, 0, 0u, 0u},
      {"4294967295", 4294967295, std::nullopt, 4294967295u, 4294967295u},
      {"4294967296", 4294967296, std::nullopt, 4294967296u, std::nullopt},
      {"-1", -1, -1, std::nullopt, std::nullopt},
      {"-0", 0, 0, std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647, 2147483647u, 2147483647u},
      {"2147483648", 2147483648, std::nullopt, 2147483648u, 2147483648u},
      {"-2147483648", -2147483648LL, INT32_MIN, std::nullopt, std::nullopt},
      {"-2147483649", -2147483649LL, std::nullopt, std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt, 9223372036854775807u, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808u, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt, UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"300.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1E3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Value v = Value::MakeNumber(c.token);
    // ASSERT returns only from the lambda, so one failed conversion does not keep the other types
    // of the same token from being checked.
    auto check = [&](auto got, auto want, const char* what) {
      if (want) {
        ASSERT_TRUE(got.has_value()) << c.token << " " << what;
        EXPECT_EQ(*got, *want) << c.token << " " << what;
      } else {
        ASSERT_FALSE(got.has_value()) << c.token << " " << what;
        EXPECT_TRUE(errors::Is(got.error(), ErrUnmarshalType));
      }
    };
    check(v.AsInt64(), c.i64, "int64");
    check(v.AsInt32(), c.i32, "int32");
    check(v.AsUint64(), c.u64, "uint64");
    check(v.AsUint32(), c.u32, "uint32");
  }
  // A number's error quotes its token, while a string's error names only the kind.
  EXPECT_EQ(Value::MakeNumber("4294967296").AsUint32().error().text(),
            "json: cannot unmarshal number 4294967296 into value of type uint32");
  // Digits inside a string are not converted to a number.
  EXPECT_EQ(Value::MakeString("1").AsInt64().error().text(),
            "json: cannot unmarshal string into value of type int64");
}

TEST(Value, DoubleConversions) {
  struct Case {
    const char* token;
    std::optional<double> want;
  };
  // Too large a number is an error, but too small a one becomes zero: 1e400 fails and 1e-400 gives
  // 0. The rows with 5e-324 and 1.7976931348623157e308 are the smallest and largest positive
  // doubles, which must still convert exactly.
  const Case cases[] = {
      {"0.1", 0.1},
      {"12", 12.0},
      {"-1.5e3", -1500.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e-400", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto got = Value::MakeNumber(c.token).AsDouble();
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.token;
      EXPECT_EQ(*got, *c.want) << c.token;
    } else {
      EXPECT_FALSE(got.has_value()) << c.token;
    }
  }
  auto neg_zero = Value::MakeNumber("-1e-400").AsDouble();
  ASSERT_TRUE(neg_zero.has_value());
  // Since -0.0 == 0.0, an equality check could not show that the sign survives underflow; signbit
  // can.
  EXPECT_TRUE(std::signbit(*neg_zero));
}

TEST(Parse, DuplicateKeysLastWinsAndFold) {
  auto doc = Parse(R"({"a":1,"Security":"x","a":2,"SECURITY":"y","security":"z","Other":3})");
  ASSERT_TRUE(doc.has_value());
  const Value& root = doc->root();
  // The tree keeps duplicates in the order of the text; choosing among them is left to the lookup,
  // which takes the last.
  ASSERT_EQ(root.members().size(), 6u);
  EXPECT_EQ(root.members()[0].key, "a");
  EXPECT_EQ(root.Find("a")->number_token(), "2");
  EXPECT_EQ(root.Find("security")->string_value(), "z");
  EXPECT_EQ(root.FindFold("security")->string_value(), "z");  // exact first
  EXPECT_EQ(root.FindFold("SeCuRiTy")->string_value(), "z");  // last folded
  EXPECT_EQ(root.FindFold("other")->number_token(), "3");
  // Find compares case exactly, so the key "Other" is reachable only through FindFold.
  EXPECT_EQ(root.Find("other"), nullptr);
  EXPECT_EQ(root.FindFold("missing"), nullptr);
}

TEST(Parse, RawOffsets) {
  // The odd spacing is deliberate: blanks around the root must be left out of its raw text, while
  // those inside a container must be kept as sent.
  const std::string text = R"(  {"a": [1, {"b" : "x\"y"}], "c":true, "d" :-1.5e3 }  )";
  auto doc = Parse(text);
  ASSERT_TRUE(doc.has_value());
  const Value& root = doc->root();
  EXPECT_EQ(doc->RawText(root), R"({"a": [1, {"b" : "x\"y"}], "c":true, "d" :-1.5e3 })");
  const Value* a = root.Find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(doc->RawText(*a), R"([1, {"b" : "x\"y"}])");
  EXPECT_EQ(doc->RawText(a->elements()[0]), "1");
  EXPECT_EQ(doc->RawText(a->elements()[1]), R"({"b" : "x\"y"})");
  EXPECT_EQ(doc->RawText(*a->elements()[1].Find("b")), R"("x\"y")");
  // The same string twice: its raw text above keeps the quotes and the backslash, its value has
  // them decoded.
  EXPECT_EQ(a->elements()[1].Find("b")->string_value(), "x\"y");
  EXPECT_EQ(doc->RawText(*root.Find("c")), "true");
  EXPECT_EQ(doc->RawText(*root.Find("d")), "-1.5e3");
}

TEST(Parse, InvalidUTF8AndSurrogates) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"\"a\xff" "b\"", "a\uFFFDb"},
      {"\"\xe4\xb8\"", "\uFFFD\uFFFD"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\u00e9\u4e2d")", "é中"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.in);
    ASSERT_TRUE(doc.has_value()) << c.in << ": " << doc.error().text();
    EXPECT_EQ(doc->root().string_value(), c.want) << c.in;
  }
  // Offsets refer to the repaired text.
  auto doc = Parse("[\"\xff\", 7]");
  ASSERT_TRUE(doc.has_value());
  // One bad byte becomes three, which moves the 7 from offset 6 to 8. RawText finds it only
  // because the tree was built from the repaired text.
  EXPECT_EQ(doc->text(), "[\"\xEF\xBF\xBD\", 7]");
  EXPECT_EQ(doc->RawText(doc->root().elements()[1]), "7");
  // The sender's escape stays in the raw text.
  auto esc = Parse(R"(["\ud800"])");
  ASSERT_TRUE(esc.has_value());
  // The escape is plain ASCII in the text, so nothing is repaired there; only the decoded string
  // value gets U+FFFD.
  EXPECT_EQ(esc->RawText(esc->root().elements()[0]), R"("\ud800")");
}

TEST(Parse, DepthLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The limit is inclusive: 10000 levels pass and 10001 fail.
  EXPECT_TRUE(Parse(nested(10000)).has_value());
  auto deep = Parse(nested(10001));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "exceeded max depth");
  EXPECT_TRUE(errors::Is(deep.error(), ErrSyntax));

  ParseOptions two{.max_depth = 2};
  // Only containers count towards depth. The array and the object make two and the 1 adds none,
  // whereas the inner [] below would be a third level.
  EXPECT_TRUE(Parse(R"([{"a":1}])", two).has_value());
  auto r = Parse(R"([{"a":[]}])", two);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "exceeded max depth");
  // Far deeper than the limit, and unterminated: still the depth error.
  EXPECT_EQ(Parse(std::string(1000000, '[')).error().text(), "exceeded max depth");
}

TEST(ParseFirst, ClassifiesWhatFollows) {
  struct Case {
    std::string in;
    size_t end;
    Trailing trailing;
    bool more;
  };
  // The end leaves out white space after the value but counts any before it: "{} \n" ends at 2,
  // and " 123x" at 4, one blank plus three digits. White space that follows stays in rest(), where
  // ClassifyTrailing skips it.
  const Case cases[] = {
      {"{}", 2, Trailing::kNothing, false},
      {"{} \n", 2, Trailing::kNothing, false},
      {"{} {}", 2, Trailing::kAnotherValue, true},
      {"{}x", 2, Trailing::kJunk, true},
      {"{}}", 2, Trailing::kCloser, false},
      {"{} ]", 2, Trailing::kCloser, false},
      {" 123x", 4, Trailing::kJunk, true},
      {"\"a\"\"b\"", 3, Trailing::kAnotherValue, true},
      {"[1,2] {", 5, Trailing::kAnotherValue, true},
  };
  for (const auto& c : cases) {
    auto doc = ParseFirst(c.in);
    ASSERT_TRUE(doc.has_value()) << c.in << ": " << doc.error().text();
    EXPECT_EQ(doc->value_end(), c.end) << c.in;
    EXPECT_EQ(ClassifyTrailing(doc->rest()), c.trailing) << c.in;
    EXPECT_EQ(MoreValues(doc->rest()), c.more) << c.in;
  }
  // The first value itself must still be complete and well formed.
  EXPECT_EQ(ParseFirst("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("{").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("x").error().text(),
            "invalid character 'x' looking for beginning of value");
  // Parse refuses what ParseFirst leaves alone.
  EXPECT_EQ(Parse("{}}").error().text(), "invalid character '}' after top-level value");
}

TEST(Parse, GarbageNeverCrashes) {
  // No verdict is fixed for an input here. The long runs of brackets go far past the default depth
  // limit, and others break off inside an escape, a key or a literal.
  const std::vector<std::string> inputs = {
      std::string("\xff\xfe\xfd", 3),
      "\"\\u",
      "\"\\ud800\\u",
      "{\"a\":{\"b\":{\"c\":",
      std::string(100000, '{'),
      std::string(50000, '[') + "1",
      "[" + std::string(100000, ' '),
      "]]]]",
      "}{",
      ",",
      ":",
      "\"\\",
      "1.2.3",
      "--1",
      "[1,,2]",
      "{\"a\"::1}",
      "{\"a\":1,,\"b\":2}",
      "[\"a\" \"b\"]",
      "[tru]",
      "[nulll]",
      "{\"\xff\":1",
      "1e99999999999999999999",
      "[-]",
      "+1",
      ".5",
      "0x10",
      "Infinity",
      "[1]x[2]",
      std::string("\"\0\"", 3),
  };
  for (const auto& in : inputs) {
    auto r = Parse(in);
    if (!r) {
      EXPECT_FALSE(r.error().text().empty());
      // The failure message quotes at most 40 bytes, since some inputs are 100000 long.
      EXPECT_TRUE(errors::Is(r.error(), ErrSyntax)) << in.substr(0, 40);
    }
    // The result is dropped because the call only has to return; "[1]x[2]" may well succeed here,
    // as its first value is complete.
    auto f = ParseFirst(in);
    (void)f;
  }
  // "1e99999999999999999999" is valid JSON; only its conversion fails.
  auto big = Parse("1e99999999999999999999");
  // Parsing checks only the form of a number and keeps its token, so the overflow appears when
  // AsDouble is asked for a value.
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(big->root().AsDouble().has_value());
}

}  // namespace
}  // namespace core::json
