/*
 * Checks field tables by running records through Marshal and Unmarshal and comparing exact JSON,
 * decoded members and error texts. Record declares its own table, and it hands RowFields() to the
 * members built from Row, which has none. One case decodes from a parsed Value tree through
 * DecodeFields instead of from text. The last test leaves records aside and calls the number token
 * conversions directly, at the limits of their ranges.
 */
#include "core/json/fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/kinds.h"

namespace core::json {
namespace {

// A record of another package, without a table of its own.
struct Row {
  int64_t id = 0;
  double price = 0;
};

// The table must be static: Record's fields keep a pointer to it, not a copy, and follow that
// pointer on each write or decode of a Row.
const Fields<Row>& RowFields() {
  static const Fields<Row> fields{{"id", &Row::id}, {"price", &Row::price}};
  return fields;
}

// The members cover the branches of WriteMember and DecodeMember: plain values, an optional, a
// list, flexible numbers, and a nested table applied to a bare Row, a list of Row and an optional
// Row.
struct Record {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  bool flag = false;
  std::string note;
  std::optional<double> limit;
  std::vector<int64_t> ids;
  std::vector<Row> rows;
  Row one;
  std::optional<Row> maybe;
  uint64_t big = 0;
  std::optional<uint32_t> small;
  double real = 0;

  static const Fields<Record>& JSONFields() {
    // The options differ on purpose between similar members. An absent limit is left out, while an
    // absent small has no OmitEmpty and is written as null; empty ids become null, while empty
    // rows stay [].
    static const Fields<Record> fields{
        {"name", &Record::name},
        {"count", &Record::count, OmitEmpty},
        {"ratio", &Record::ratio, OmitEmpty},
        {"flag", &Record::flag, OmitEmpty},
        {"note", &Record::note, OmitEmpty},
        {"limit", &Record::limit, OmitEmpty},
        {"ids", &Record::ids, NullIfEmpty},
        {"rows", &Record::rows, RowFields()},
        {"one", &Record::one, RowFields()},
        {"maybe", &Record::maybe, RowFields(), OmitEmpty},
        {"big", &Record::big, Flexible},
        {"small", &Record::small, Flexible},
        {"real", &Record::real, Flexible},
    };
    return fields;
  }
};

TEST(Fields, WritesInTableOrderWithOmissions) {
  struct Case {
    const char* what;
    Record rec;
    std::string want;
  };
  Record full;
  full.name = "a<b";
  full.count = -3;
  full.ratio = 0.5;
  full.flag = true;
  full.note = "n";
  full.limit = 0;  // present 0 is written
  full.ids = {1, 2};
  full.rows = {{1, 1.5}};
  full.one = {7, 0};
  full.maybe = Row{8, 2};
  // 2^64-1 has more digits than a double can hold, so a detour through double would show up in the
  // output.
  full.big = 18446744073709551615u;
  full.small = 4;
  full.real = 1e21;
  Record neg_zero;
  // -0.0 == 0 is true, so IsEmptyValue drops the member and the text equals that of an untouched
  // Record.
  neg_zero.ratio = -0.0;
  const Case cases[] = {
      {"zero", Record{},
       R"({"name":"","ids":null,"rows":[],"one":{"id":0,"price":0},"big":0,"small":null,"real":0})"},
      {"-0 counts as empty", neg_zero,
       R"({"name":"","ids":null,"rows":[],"one":{"id":0,"price":0},"big":0,"small":null,"real":0})"},
      {"full", full,
       R"({"name":"a\u003cb","count":-3,"ratio":0.5,"flag":true,"note":"n","limit":0,"ids":[1,2],)"
       R"("rows":[{"id":1,"price":1.5}],"one":{"id":7,"price":0},"maybe":{"id":8,"price":2},)"
       R"("big":18446744073709551615,"small":4,"real":1e+21})"},
  };
  for (const auto& c : cases) {
    auto got = Marshal(c.rec);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// Keys are written ahead of time; one that the escape modes write apart
// must still follow the writer's mode.
TEST(Fields, KeysFollowTheWritersEscapes) {
  // Only "a<b" is written differently by the two escape modes, so its key_token() is empty and the
  // writer has to escape it on each write. The quote and U+2028 are escaped in both modes.
  struct Keys {
    int64_t html = 1, quote = 2, plain = 3;
    static const Fields<Keys>& JSONFields() {
      static const Fields<Keys> fields{
          {"a<b", &Keys::html}, {"q\"k\u2028", &Keys::quote}, {"plain", &Keys::plain}};
      return fields;
    }
  };
  EXPECT_EQ(*Marshal(Keys{}), R"({"a\u003cb":1,"q\"k\u2028":2,"plain":3})");
  EXPECT_EQ(*Marshal(Keys{}, false), R"({"a<b":1,"q\"k\u2028":2,"plain":3})");
  EXPECT_EQ(*MarshalIndent(Keys{}, false), "{\n  \"a<b\": 1,\n  \"q\\\"k\\u2028\": 2,\n  \"plain\": 3\n}");
}

TEST(Fields, DecodesByTheRecordRules) {
  // Strict mode still accepts NAME and PRICE, because Find falls back to case folding before a key
  // counts as undeclared.
  auto r = Unmarshal<Record>(R"({"NAME":"x","name":"y","count":null,"ids":[3],
      "rows":[{"id":1,"PRICE":2.5},{"id":2}],"one":{"id":4},"maybe":{"price":1},"limit":7})",
                             Mode::kStrict);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->name, "y");  // in order: the last wins
  // The null left the member at its initial 0.
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->ids, (std::vector<int64_t>{3}));
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].price, 2.5);
  EXPECT_EQ(r->rows[1].id, 2);
  EXPECT_EQ(r->one.id, 4);
  // An absent optional is created before its members are decoded, so a partial object is enough
  // and id keeps its default.
  ASSERT_TRUE(r->maybe.has_value());
  EXPECT_EQ(r->maybe->price, 1);
  EXPECT_EQ(r->limit, 7);

  // Round trip of a full record.
  Record full;
  full.name = "é";
  full.rows = {{1, 0.1}, {2, -3}};
  full.limit = 0;
  full.small = 9;
  auto text = Marshal(full);
  ASSERT_TRUE(text.has_value());
  // Strict mode makes the round trip also prove that each key written is found again in the table.
  // The empty ids travel as null and come back as an empty list.
  auto back = Unmarshal<Record>(*text, Mode::kStrict);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->rows.size(), 2u);
  EXPECT_EQ(back->rows[1].price, -3);
  EXPECT_EQ(back->limit, 0);
  EXPECT_EQ(back->small, 9u);
}

TEST(Fields, DecodeErrors) {
  struct Case {
    std::string in;
    Mode mode;
    std::string want;
  };
  // A bad list element is reported under the list's key (rows), but a bad member inside an element
  // under its own key (id). With two errors in one text the first is returned: bogus comes before
  // count.
  const Case cases[] = {
      {R"({"count":"1"})", Mode::kLenient,
       "json: cannot unmarshal string into field count of type int64"},
      {R"({"rows":{}})", Mode::kLenient,
       "json: cannot unmarshal object into field rows of type []object"},
      {R"({"rows":[1]})", Mode::kLenient,
       "json: cannot unmarshal number 1 into field rows of type object"},
      {R"({"rows":[{"id":1.5}]})", Mode::kLenient,
       "json: cannot unmarshal number 1.5 into field id of type int64"},
      {R"({"one":[]})", Mode::kLenient,
       "json: cannot unmarshal array into field one of type object"},
      {R"({"bogus":1,"count":"x"})", Mode::kStrict, R"(json: unknown field "bogus")"},
      {R"({"rows":[{"id":1,"x":2}]})", Mode::kStrict, R"(json: unknown field "x")"},
      {"[]", Mode::kLenient, "json: cannot unmarshal array into value of type object"},
  };
  for (const auto& c : cases) {
    auto r = Unmarshal<Record>(c.in, c.mode);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().text(), c.want) << c.in;
  }
  // Decoding goes on after the first error.
  Record rec;
  auto doc = Parse(R"({"count":"x","name":"kept"})");
  ASSERT_TRUE(doc.has_value());
  // A failed Status converts to false. The name comes after the bad count, so it is set only if
  // the loop carries on past the error.
  EXPECT_FALSE(DecodeFields(doc->root(), Record::JSONFields(), &rec, Mode::kStrict, ""));
  EXPECT_EQ(rec.name, "kept");
}

TEST(Fields, FlexibleNumbers) {
  struct Case {
    std::string in;
    std::string err;  // empty: decodes
    uint64_t big = 0;
    std::optional<uint32_t> small = std::nullopt;
    double real = 0;
  };
  // Null depends on the member: it resets the optional small and is accepted for real, but big
  // gets the text "null" and refuses it. An empty string reads as 0 for real. 4294967296 is one
  // past the uint32 maximum. In the last case the string is re-escaped before parsing, so the
  // message quotes backslashes.
  const Case cases[] = {
      {R"({"big":"18446744073709551615","small":"42","real":"1.5"})", "", 18446744073709551615u,
       42, 1.5},
      {R"({"big":12,"small":null,"real":null})", "", 12, std::nullopt, 0},
      {R"({"real":""})", "", 0, std::nullopt, 0},
      {R"({"real":"1e400"})", R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {R"({"real":"abc"})", R"(strconv.ParseFloat: parsing "abc": invalid syntax)"},
      {R"({"big":null})", R"(strconv.ParseUint: parsing "null": invalid syntax)"},
      {R"({"big":"-1"})", R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {R"({"big":1.5})", R"(strconv.ParseUint: parsing "1.5": invalid syntax)"},
      {R"({"small":4294967296})", R"(strconv.ParseUint: parsing "4294967296": value out of range)"},
      {R"({"big":"\"7\""})", R"(strconv.ParseUint: parsing "\\\"7\\": invalid syntax)"},
  };
  for (const auto& c : cases) {
    auto r = Unmarshal<Record>(c.in);
    // A case that must fail ends here; its value columns are unused.
    if (!c.err.empty()) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->big, c.big) << c.in;
    EXPECT_EQ(r->small, c.small) << c.in;
    EXPECT_EQ(r->real, c.real) << c.in;
  }
}

TEST(Fields, NumberTokenConversions) {
  // The fast paths and strconv agree on every boundary.
  struct Case {
    // An empty optional means the token must be refused for that signedness at the given width.
    const char* token;
    int bits;
    std::optional<int64_t> i;
    std::optional<uint64_t> u;
  };
  // 2147483648 at 32 bits fits unsigned but not signed, and 4294967296 fits neither. The unsigned
  // conversion refuses a minus sign even on "-0". "007" converts although JSON forbids it: the
  // grammar is the lexer's concern, not that of these functions.
  const Case cases[] = {
      {"999999999999999999", 64, 999999999999999999, 999999999999999999u},
      {"-999999999999999999", 64, -999999999999999999, std::nullopt},
      {"9223372036854775807", 64, INT64_MAX, 9223372036854775807u},
      {"-9223372036854775808", 64, INT64_MIN, std::nullopt},
      {"2147483647", 32, 2147483647, 2147483647u},
      {"2147483648", 32, std::nullopt, 2147483648u},
      {"-2147483648", 32, -2147483648LL, std::nullopt},
      {"4294967295", 32, std::nullopt, 4294967295u},
      {"4294967296", 32, std::nullopt, std::nullopt},
      {"-0", 64, 0, std::nullopt},
      {"007", 64, 7, 7u},
      {"", 64, std::nullopt, std::nullopt},
      {"-", 64, std::nullopt, std::nullopt},
      {"+1", 64, std::nullopt, std::nullopt},
      {"1x", 64, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    int64_t i = 0;
    uint64_t u = 0;
    bool ok_i = ParseIntToken(c.token, c.bits, &i);
    bool ok_u = ParseUintToken(c.token, c.bits, &u);
    EXPECT_EQ(ok_i, c.i.has_value()) << c.token;
    // Both sides are tested so that a mismatch, already reported above, does not read an empty
    // optional.
    if (ok_i && c.i) {
      EXPECT_EQ(i, *c.i) << c.token;
    }
    EXPECT_EQ(ok_u, c.u.has_value()) << c.token;
    if (ok_u && c.u) {
      EXPECT_EQ(u, *c.u) << c.token;
    }
  }
  struct FCase {
    const char* token;
    std::optional<double> want;
  };
  // 9007199254740993 is 2^53+1, halfway between two doubles. Underflow is accepted as 0, while
  // overflow is refused.
  const FCase floats[] = {
      {"0.1", 0.1},
      {"1304814456.2350001", 1304814456.2350001},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"1e-400", 0.0},
      {"1e400", std::nullopt},
      {"1.", 1.0},
      {"1e", std::nullopt},
  };
  for (const auto& c : floats) {
    // No case expects -1, so a conversion that reports success without storing a result is caught.
    double d = -1;
    bool ok = ParseFloatToken(c.token, &d);
    EXPECT_EQ(ok, c.want.has_value()) << c.token;
    if (ok && c.want) {
      EXPECT_EQ(d, *c.want) << c.token;
    }
  }
}

}  // namespace
}  // namespace core::json
