/*
 * Exercises decoding of JSON text into records, vectors, optionals and scalars, checking values,
 * exact error texts and error kinds. Most tests go through Unmarshal, which yields a fresh result
 * or an error. Those that need a pre-filled record, a look at a record after a failure, or the
 * source text of a raw value call Parse and then DecodeValue, keeping the document alive
 * meanwhile. The records declare their keys in static field tables, and those keys are the names
 * that the error texts repeat.
 */
#include "core/json/decode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/fields.h"
#include "core/json/kinds.h"
#include "core/json/raw_value.h"

namespace core::json {
namespace {

struct Inner {
  int64_t n = 0;
  // The table is a function-local static, built on the first call and shared by later ones, so the
  // returned reference stays valid.
  static const Fields<Inner>& JSONFields() {
    static const Fields<Inner> fields{{"n", &Inner::n}};
    return fields;
  }
};

// Covers the destination kinds with one member each. The zero defaults matter: KeyMatching relies
// on them to show that a key which was not given left its member alone.
struct Payload {
  std::string security;
  int64_t count = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double price = 0;
  bool flag = false;
  std::vector<std::string> codes;
  std::optional<double> limit;
  // An optional around a vector: null resets the optional itself instead of emptying a vector
  // inside it, because the optional decoder tests for null before passing the value on.
  std::optional<std::vector<int64_t>> ids;
  Inner inner;
  std::vector<Inner> inners;

  static const Fields<Payload>& JSONFields() {
    static const Fields<Payload> fields{
        {"security", &Payload::security},
        {"count", &Payload::count},
        {"i32", &Payload::i32},
        {"u32", &Payload::u32},
        {"u64", &Payload::u64},
        {"price", &Payload::price},
        {"flag", &Payload::flag},
        {"codes", &Payload::codes},
        {"limit", &Payload::limit},
        {"ids", &Payload::ids},
        {"inner", &Payload::inner},
        {"inners", &Payload::inners},
    };
    return fields;
  }
};

// The integers sit at the edges of their types: the lowest int32, the highest uint32 and the
// highest uint64. The last would not survive a detour through double, which cannot hold
// 18446744073709551615 exactly.
TEST(Unmarshal, AllFieldTypes) {
  auto p = Unmarshal<Payload>(R"({"security":"sh600000","count":-5,"i32":-2147483648,
      "u32":4294967295,"u64":18446744073709551615,"price":12.5,"flag":true,
      "codes":["a","b"],"limit":0,"ids":[1,2],"inner":{"n":7},"inners":[{"n":1},{"n":2}]})",
                              Mode::kStrict);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->security, "sh600000");
  EXPECT_EQ(p->count, -5);
  EXPECT_EQ(p->i32, INT32_MIN);
  EXPECT_EQ(p->u32, 4294967295u);
  EXPECT_EQ(p->u64, UINT64_MAX);
  EXPECT_EQ(p->price, 12.5);
  EXPECT_TRUE(p->flag);
  EXPECT_EQ(p->codes, (std::vector<std::string>{"a", "b"}));
  // A zero in the input must give an engaged optional holding 0, distinct from one left empty by
  // null or absence.
  ASSERT_TRUE(p->limit.has_value());
  EXPECT_EQ(*p->limit, 0.0);
  // Comparing the optional directly also fails if it is empty, so it needs no separate has_value
  // check.
  EXPECT_EQ(p->ids, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(p->inner.n, 7);
  ASSERT_EQ(p->inners.size(), 2u);
  EXPECT_EQ(p->inners[1].n, 2);
}

TEST(Unmarshal, TypeErrors) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Integer destinations judge the token's form as well as its value: 300.0 and 1e3 are whole
  // numbers yet are refused. The reported name and type are those of the innermost destination: a
  // string given for codes is measured against []string, but the 1 inside [1] against string, and
  // a bad n within inner is reported as field n. An optional passes its value on to what it holds,
  // so ids is reported as []int64 without a leading "*".
  const Case cases[] = {
      {R"({"count":"5"})", "json: cannot unmarshal string into field count of type int64"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field count of type int64"},
      {R"({"count":1e3})", "json: cannot unmarshal number 1e3 into field count of type int64"},
      {R"({"count":300.0})",
       "json: cannot unmarshal number 300.0 into field count of type int64"},
      {R"({"u32":-1})", "json: cannot unmarshal number -1 into field u32 of type uint32"},
      {R"({"u32":4294967296})",
       "json: cannot unmarshal number 4294967296 into field u32 of type uint32"},
      {R"({"i32":2147483648})",
       "json: cannot unmarshal number 2147483648 into field i32 of type int32"},
      {R"({"price":"1"})", "json: cannot unmarshal string into field price of type float64"},
      {R"({"price":1e400})", "json: cannot unmarshal number 1e400 into field price of type float64"},
      {R"({"flag":1})", "json: cannot unmarshal number 1 into field flag of type bool"},
      {R"({"security":{}})", "json: cannot unmarshal object into field security of type string"},
      {R"({"codes":"a"})", "json: cannot unmarshal string into field codes of type []string"},
      {R"({"codes":[1]})", "json: cannot unmarshal number 1 into field codes of type string"},
      {R"({"ids":{}})", "json: cannot unmarshal object into field ids of type []int64"},
      {R"({"inner":[]})", "json: cannot unmarshal array into field inner of type object"},
      {R"({"inner":{"n":true}})", "json: cannot unmarshal bool into field n of type int64"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {"12", "json: cannot unmarshal number 12 into value of type object"},
      {R"("x")", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    // Both modes must give the same text, since strictness changes only the treatment of
    // undeclared keys.
    for (Mode mode : {Mode::kLenient, Mode::kStrict}) {
      auto p = Unmarshal<Payload>(c.in, mode);
      ASSERT_FALSE(p.has_value()) << c.in;
      EXPECT_EQ(p.error().text(), c.want);
      // The kind is checked apart from the wording, so callers can test for it without comparing
      // texts.
      EXPECT_TRUE(errors::Is(p.error(), ErrUnmarshalType)) << c.in;
    }
  }
}

TEST(Unmarshal, StrictRefusesUnknownKeys) {
  // The undeclared key comes first here, so count being 3 shows that decoding carried on past it.
  auto lenient = Unmarshal<Payload>(R"({"bogus":1,"count":3})", Mode::kLenient);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->count, 3);

  auto strict = Unmarshal<Payload>(R"({"count":3,"bogus":1})", Mode::kStrict);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().text(), R"(json: unknown field "bogus")");
  EXPECT_TRUE(errors::Is(strict.error(), ErrUnknownField));

  // Nested records are strict too.
  auto nested = Unmarshal<Payload>(R"({"inner":{"n":1,"m":2}})", Mode::kStrict);
  ASSERT_FALSE(nested.has_value());
  // The error carries the bare key "m", with no path through inner, because it is built from the
  // key alone.
  EXPECT_EQ(nested.error().text(), R"(json: unknown field "m")");
}

TEST(Unmarshal, KeyMatching) {
  struct Case {
    std::string in;
    std::string security;
    int64_t count;
  };
  // Strict mode makes a key that matched nothing fail the case instead of passing unnoticed. In
  // the second row both spellings reach the same field, so the later one overwrites even though
  // the earlier was exact. The long s in the last row is outside ASCII, so only Unicode folding
  // can match it.
  const Case cases[] = {
      {R"({"Security":"a","COUNT":2})", "a", 2},
      {R"({"security":"exact","SECURITY":"folded"})", "folded", 0},  // in order: last wins
      {R"({"count":1,"count":2})", "", 2},
      {R"({"count":1,"count":null})", "", 1},  // null leaves the value
      {R"({"ſecurity":"long s folds to s"})", "long s folds to s", 0},
  };
  for (const auto& c : cases) {
    auto p = Unmarshal<Payload>(c.in, Mode::kStrict);
    ASSERT_TRUE(p.has_value()) << c.in << ": " << p.error().text();
    EXPECT_EQ(p->security, c.security) << c.in;
    EXPECT_EQ(p->count, c.count) << c.in;
  }
}

// Two keys that differ only in case, so folding alone could not tell them apart.
struct TwoSpellings {
  int64_t lower = 0;
  int64_t upper = 0;
  static const Fields<TwoSpellings>& JSONFields() {
    static const Fields<TwoSpellings> fields{{"a", &TwoSpellings::lower}, {"A", &TwoSpellings::upper}};
    return fields;
  }
};

TEST(Unmarshal, ExactSpellingWinsOverFold) {
  // "A" comes first although "a" is first in the table. With folding alone, both members would
  // land in lower, ending at 1 with upper still 0; the check on upper catches that.
  auto p = Unmarshal<TwoSpellings>(R"({"A":2,"a":1})", Mode::kStrict);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->lower, 1);
  EXPECT_EQ(p->upper, 2);
}

TEST(Unmarshal, NullAndAbsence) {
  // A top-level null is a success that yields a default record, not an error.
  auto zero = Unmarshal<Payload>("null", Mode::kStrict);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->security, "");
  EXPECT_FALSE(zero->limit.has_value());

  auto p = Unmarshal<Payload>(R"({"limit":null,"ids":null,"codes":null,"inner":null})");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->limit.has_value());
  EXPECT_FALSE(p->ids.has_value());

  // Decoding into an existing record: null empties lists and optionals.
  Payload q;
  // These start away from their defaults, so that being cleared, reset or left alone can be told
  // apart. count keeps its 9 because the integer decoder returns on null before writing.
  q.codes = {"x"};
  q.limit = 1;
  q.count = 9;
  auto doc = Parse(R"({"codes":null,"limit":null,"count":null})");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(DecodeValue(doc->root(), &q, Mode::kStrict, "").has_value());
  EXPECT_TRUE(q.codes.empty());
  EXPECT_FALSE(q.limit.has_value());
  EXPECT_EQ(q.count, 9);
}

TEST(Unmarshal, FirstErrorWinsAndDecodingGoesOn) {
  // The record is decoded in place because a failed Unmarshal gives no record to inspect.
  Payload p;
  // Holds three errors: a wrong type, an undeclared key and a value out of range. The first in
  // text order is returned, and security, placed after two of them, must still be stored.
  auto doc = Parse(R"({"count":"x","bogus":1,"security":"kept","u32":-1})");
  ASSERT_TRUE(doc.has_value());
  auto st = DecodeValue(doc->root(), &p, Mode::kStrict, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "json: cannot unmarshal string into field count of type int64");
  EXPECT_EQ(p.security, "kept");
}

// Whatever follows a complete value, apart from whitespace, is an error naming the first offending
// character. The last input has a type error as well, and the trailing x is still the one
// reported.
TEST(Unmarshal, SyntaxErrorsAndTrailingValues) {
  EXPECT_EQ(Unmarshal<Payload>("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(Unmarshal<Payload>("{} {}").error().text(),
            "invalid character '{' after top-level value");
  // Syntax is checked before types.
  EXPECT_EQ(Unmarshal<Payload>(R"({"count":"x"} x)").error().text(),
            "invalid character 'x' after top-level value");
}

TEST(Unmarshal, ScalarsAndCustomFields) {
  EXPECT_EQ(*Unmarshal<std::vector<uint32_t>>("[1, 2, 3]"), (std::vector<uint32_t>{1, 2, 3}));
  // With no field to name, the text says "into value" and gives the destination's type.
  EXPECT_EQ(Unmarshal<uint32_t>("-1").error().text(),
            "json: cannot unmarshal number -1 into value of type uint32");
  EXPECT_EQ(*Unmarshal<std::optional<std::string>>("null"), std::nullopt);

  // RawValue keeps the parsed value along with a present flag, which tells a key given as null
  // from one that was not given.
  struct Kept {
    RawValue raw;
    RawValue absent;
    int n = 0;
    static const Fields<Kept>& JSONFields() {
      static const Fields<Kept> fields{
          {"raw", &Kept::raw}, {"absent", &Kept::absent}, {"n", &Kept::n}};
      return fields;
    }
  };
  auto doc = Parse(R"({"raw":{"x": [1, 2]},"n":1})");
  ASSERT_TRUE(doc.has_value());
  Kept k;
  ASSERT_TRUE(DecodeValue(doc->root(), &k, Mode::kStrict, "").has_value());
  ASSERT_TRUE(k.raw.present);
  // RawText gives the input's own spelling, spaces included, while Marshal below writes the same
  // value compactly.
  EXPECT_EQ(doc->RawText(k.raw.value), R"({"x": [1, 2]})");
  // A member that was not present is still written by Marshal, as null.
  EXPECT_FALSE(k.absent.present);
  EXPECT_EQ(k.n, 1);
  // Written back as the value it is, null included.
  EXPECT_EQ(*Marshal(k), R"({"raw":{"x":[1,2]},"absent":null,"n":1})");
  // Decodes a second document into the same record: both raw members are replaced, while n,
  // missing from this text, keeps its 1. The number -1.5e3 must come back in the same spelling.
  auto null = Parse(R"({"raw":null,"absent":[[],{"a":[{}]},"s",-1.5e3,true]})");
  ASSERT_TRUE(null.has_value());
  ASSERT_TRUE(DecodeValue(null->root(), &k, Mode::kStrict, "").has_value());
  EXPECT_TRUE(k.raw.present);
  EXPECT_EQ(null->RawText(k.raw.value), "null");
  EXPECT_EQ(*Marshal(k), R"({"raw":null,"absent":[[],{"a":[{}]},"s",-1.5e3,true],"n":1})");
}

}  // namespace
}  // namespace core::json
