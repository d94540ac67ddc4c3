/*
 * Checks the DH request encoders against exact bytes, written as hex, and against exact error
 * texts. Table rows go through RunEncodeCases, which encodes each record once from its JSON text
 * and, when it is an object, again from a map of its fields; both results must meet the same
 * expectation in ExpectEncoded. Further tests encode records serialized from C++ values, list the
 * functions that have a field table, and normalize paths. Two small requests with an Encode method
 * of their own close the set. The tests share no mutable state, so their order does not matter.
 */
#include "market-sdk/internal/dhproto/request.h"

#include <gtest/gtest.h>

#include <map>

#include "core/json/parse.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::ToHex;

// One row of a case table. A non-null want_hex means success, and an empty one means success with
// no bytes at all, which differs from null.
struct EncodeCase {
  const char* path;
  const char* record;
  const char* want_hex;  // null: an error is expected
  // The whole error text, read only when want_hex is null.
  const char* err;
};

// The ASSERT macros return from this helper only. They keep the lines after them from reading a
// missing value or error, but the caller goes on, so a failure in the text form does not hide the
// result of the fields form.
void ExpectEncoded(const Result<std::vector<std::uint8_t>>& got, const EncodeCase& c) {
  if (c.want_hex != nullptr) {
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(ToHex(*got), c.want_hex);
  } else {
    ASSERT_FALSE(got.has_value()) << ToHex(*got);
    EXPECT_EQ(got.error().text(), c.err);
  }
}

// Each case runs twice: from the record's JSON text and from its fields, as
// the client holds them (key -> JSON text of the value; the last of a
// repeated key wins).
void RunEncodeCases(std::span<const EncodeCase> cases) {
  for (const EncodeCase& c : cases) {
    // Failures are reported at the lines inside ExpectEncoded, which all rows share; the trace
    // tells which row was running.
    SCOPED_TRACE(std::string(c.path) + " " + c.record);
    // The string_view passes the record as finished JSON text. The same function name also takes
    // values to be serialized, as the Records test shows.
    ExpectEncoded(EncodeRequest(c.path, std::string_view(c.record)), c);
    auto doc = core::json::Parse(c.record);
    // Text that does not parse, or whose root is null or an array, has no fields form, so such a
    // row ends after the first check.
    if (!doc || !doc->root().is_object()) continue;
    RequestFields fields;
    // Keeps the value's own spelling, so 1e3 or 300.0 reaches the encoder unconverted. Assigning
    // through operator[] lets a repeated key overwrite: block_id 1 and then 2 leaves 2.
    for (const auto& m : doc->root().members()) fields[std::string(m.key)] = doc->RawText(m.value);
    ExpectEncoded(EncodeRequestFields(c.path, fields), c);
  }
}

// A tag is the field number times 8 plus the wire type, and integers are base-128 varints with the
// low group first. For right_count 300 the bytes are 30 ac 02: 0x30 is field 6 as a varint, and
// 300 = 2 * 128 + 44, so 44 with the continuation bit (ac) and then 02. Fields above 15 need a
// two-byte tag: f8 01 is 0x78 + 128 = 248, field 31.
TEST(EncodeRequestTest, FieldTables) {
  // In these rows a zero, empty or null scalar is left out, while list elements are written
  // whatever their value, which keeps their positions: col_ids [0,5] gives 60 00 60 05, and a null
  // in secs becomes an empty string, 5a 00. Negative integers are sign-extended to 64 bits, so -1
  // takes ten varint bytes. Integers may also come quoted.
  const EncodeCase cases[] = {
      // "left_count" 0 is left out.
      {"/dh/k",
       R"({"sec":"sh600000","frequency":2,"left_count":0,"right_count":300,"adjust":1})",
       "0a 08 73 68 36 30 30 30 30 30 10 02 30 ac 02 60 01", nullptr},
      // Rows are written in table order, not record order.
      {"/dh/k", R"({"adjust":1,"sec":"x"})", "0a 01 78 60 01", nullptr},
      {"/dh/k", R"({"right_time":18446744073709551615})", "28 ff ff ff ff ff ff ff ff ff 01",
       nullptr},
      {"/dh/k", R"({"left_count":4294967295})", "20 ff ff ff ff 0f", nullptr},
      // Keys are matched exactly.
      {"/dh/k", R"({"Sec":"sh600000","frequency":1})", "10 01", nullptr},
      {"/dh/r", R"({"start_idx":-1})", "10 ff ff ff ff ff ff ff ff ff 01", nullptr},
      {"/dh/r", R"({"start_idx":-2147483648})", "10 80 80 80 80 f8 ff ff ff ff 01", nullptr},
      {"/dh/r", R"({"start_idx":"+5"})", "10 05", nullptr},
      {"/dh/r", R"({"start_idx":0})", "", nullptr},
      {"/dh/r", R"({"secs":[]})", "", nullptr},
      {"/dh/r", R"({"secs":["","x"]})", "5a 00 5a 01 78", nullptr},
      {"/dh/r", R"({"secs":[null,"x"]})", "5a 00 5a 01 78", nullptr},
      {"/dh/r", R"({"block_id":"12"})", "08 0c", nullptr},
      {"/dh/r", R"({"block_id": null, "zsmin": 5})", "f8 01 05", nullptr},
      {"/dh/r", R"({"block_id":1,"block_id":2})", "08 02", nullptr},
      {"/dh/r", R"({"unknown":"ignored","row_count":3})", "18 03", nullptr},
      {"/dh/rr", R"({"replay_type":1,"replay_time":4294967296})", "c8 02 01 d0 02 80 80 80 80 10",
       nullptr},
      {"/dh/bd", R"({"col_ids":[0,5]})", "60 00 60 05", nullptr},
      {"/dh/bd", R"({"col_ids":["7"]})", "60 07", nullptr},
      {"/dh/t", R"({"fillSS":1,"fillss":2})", "28 01", nullptr},
      {"/dh/status", R"({"markets":["sh","sz"]})", "0a 02 73 68 0a 02 73 7a", nullptr},
      {"/dh/scf", R"({"sec":"sz000001","range":3})", "0a 08 73 7a 30 30 30 30 30 31 10 03", nullptr},
      // The table of "si" leaves a zero "reserved" out.
      {"/dh/si", R"({"reserved":0})", "", nullptr},
      {"/dh/s", R"({"sec":""})", "", nullptr},
      // Paths: case and surrounding slashes do not matter.
      {"/DH/K/", R"({"frequency":1})", "10 01", nullptr},
      {"dh/k", R"({"frequency":1})", "10 01", nullptr},
      {"k", R"({"frequency":1})", "10 01", nullptr},
      // Absent records.
      {"/dh/k", "", "", nullptr},
      {"/dh/k", "null", "", nullptr},
      {"/dh/k", "{}", "", nullptr},
  };
  RunEncodeCases(cases);
}

TEST(EncodeRequestTest, Failures) {
  // Integers are judged by spelling, not by value, so 300.0 and 1e3 are syntax errors though both
  // are whole numbers. The range rows sit one step past the limits: 4294967296 is 2^32, and
  // start_idx stops at 2147483647 and -2147483648. A null inside col_ids fails, unlike a null
  // scalar, which counts as absent, or a null in secs, which becomes an empty string.
  const EncodeCase cases[] = {
      {"/dh/kcm", "{}", nullptr, "no protobuf field table for /dh/kcm"},
      {"/dh/secset", R"({"sec":"x"})", nullptr, "no protobuf field table for /dh/secset"},
      {"/dh/r", R"({"block_id":4294967296})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "4294967296": value out of range)"},
      {"/dh/r", R"({"block_id":1.5})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "1.5": invalid syntax)"},
      {"/dh/r", R"({"block_id":1e3})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "1e3": invalid syntax)"},
      {"/dh/r", R"({"block_id":300.0})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "300.0": invalid syntax)"},
      {"/dh/r", R"({"block_id":true})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "true": invalid syntax)"},
      {"/dh/r", R"({"block_id":-1})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"/dh/r", R"({"block_id":" 12"})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing " 12": invalid syntax)"},
      {"/dh/r", R"({"block_id":""})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "": invalid syntax)"},
      {"/dh/r", R"({"start_idx":2147483648})", nullptr,
       R"(invalid DH integer field start_idx: strconv.ParseInt: parsing "2147483648": value out of range)"},
      {"/dh/r", R"({"start_idx":-2147483649})", nullptr,
       R"(invalid DH integer field start_idx: strconv.ParseInt: parsing "-2147483649": value out of range)"},
      {"/dh/r", R"({"start_idx":"-"})", nullptr,
       R"(invalid DH integer field start_idx: strconv.ParseInt: parsing "-": invalid syntax)"},
      // An overflow is met before a later bad character.
      {"/dh/k", R"({"frequency":"99999999999999999999x"})", nullptr,
       R"(invalid DH integer field frequency: strconv.ParseUint: parsing "99999999999999999999x": value out of range)"},
      // The first failing row in table order wins.
      {"/dh/r", R"({"sort_id":"x","block_id":"y"})", nullptr,
       R"(invalid DH integer field block_id: strconv.ParseUint: parsing "y": invalid syntax)"},
      {"/dh/k", R"({"sec":5})", nullptr,
       "invalid DH string field sec: json: cannot unmarshal number into Go value of type string"},
      {"/dh/k", R"({"sec":["x"]})", nullptr,
       "invalid DH string field sec: json: cannot unmarshal array into Go value of type string"},
      {"/dh/r", R"({"secs":"sh600000"})", nullptr,
       "invalid DH string list field secs: json: cannot unmarshal string into Go value of type []string"},
      {"/dh/r", R"({"secs":["x",1]})", nullptr,
       "invalid DH string list field secs: json: cannot unmarshal number into Go value of type string"},
      {"/dh/bd", R"({"col_ids":5})", nullptr,
       "invalid DH integer list field col_ids: json: cannot unmarshal number into Go value of type []json.RawMessage"},
      {"/dh/bd", R"({"col_ids":[1,null]})", nullptr,
       R"(invalid DH integer field col_ids: strconv.ParseUint: parsing "null": invalid syntax)"},
      {"/dh/bd", R"({"col_ids":[4294967296]})", nullptr,
       R"(invalid DH integer field col_ids: strconv.ParseUint: parsing "4294967296": value out of range)"},
      {"/dh/k", "[1]", nullptr,
       "encode DH request: json: cannot unmarshal array into Go value of type map[string]json.RawMessage"},
  };
  // Both forms must give the same text, not merely both fail. The [1] row is the exception, as it
  // has no fields form.
  RunEncodeCases(cases);
}

TEST(EncodeRequestTest, MalformedRecordText) {
  // The text stops after the colon, so parsing fails before any field table matters. Only the
  // prefix is compared, because the rest is the parser's wording.
  auto got = EncodeRequest("/dh/k", std::string_view(R"({"sec":)"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("encode DH request: ")) << got.error().text();
  ASSERT_NE(got.error().cause(), nullptr);
}

// The outer error adds the field's name, while cause() still yields the number parser's error
// without that prefix.
TEST(EncodeRequestTest, ErrorsKeepTheParserKind) {
  auto got = EncodeRequest("/dh/r", std::string_view(R"({"block_id":"x"})"));
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->text(), R"(strconv.ParseUint: parsing "x": invalid syntax)");
}

// A record written by our own code: integer fields stay integers.
struct BarsRecord {
  std::string sec;
  std::uint64_t frequency = 0;
  std::uint32_t right_count = 0;
  void WriteJSON(core::json::Writer& w) const {
    w.BeginObject();
    // The keys must match the table's spelling exactly: an unknown key is ignored, so a typo would
    // drop the field without an error.
    w.Field("sec", sec).Field("frequency", frequency).Field("right_count", right_count);
    w.EndObject();
  }
};

TEST(EncodeRequestTest, Records) {
  auto got = EncodeRequest("/dh/k", BarsRecord{.sec = "x", .frequency = 2, .right_count = 300});
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(ToHex(*got), "0a 01 78 10 02 30 ac 02");

  // The map iterates row_count before start_idx, yet the bytes below start with start_idx (field
  // 2, tag 10) and end with row_count (field 3, tag 18, 20 = 0x14). Table order decides here too.
  std::map<std::string, std::int64_t> rank = {{"start_idx", -1}, {"row_count", 20}};
  auto r = EncodeRequest("/dh/r", rank);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(ToHex(*r), "10 ff ff ff ff ff ff ff ff ff 01 18 14");

  auto none = EncodeRequest("/dh/kcm", rank);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no protobuf field table for /dh/kcm");
}

// The comparison includes order, so requestFields() must iterate by ascending name. Adding or
// removing a table means changing this list as well.
TEST(EncodeRequestTest, TablesCoverTheEighteenFunctions) {
  std::vector<std::string> names;
  for (const auto& [name, rows] : requestFields()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "bd", "cf", "cg", "i", "k", "m", "p", "r", "rd",
                                             "rr", "rrk", "s", "scf", "si", "ss", "status", "t"}));
}

// Surrounding slashes go, case is folded and one leading "dh/" is removed, but not a second:
// "/dh/dh/k" gives "dh/k". A name needs no field table to be returned, as "tradingday" shows.
TEST(RequestFunctionNameTest, Paths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dh/k", "k"}, {"dh/k", "k"}, {"/DH/K/", "k"}, {"k", "k"}, {"//dh/tradingday//", "tradingday"},
      {"/dh/dh/k", "dh/k"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(requestFunctionName(in), want) << in;
}

// A security made of blanks alone is refused like an empty one, but an accepted value is written
// untrimmed: " sh" keeps its space as 20 and has length 3.
TEST(SnapshotRequestTest, Encode) {
  struct Case {
    const char* security;
    const char* want_hex;
  };
  const Case cases[] = {
      {"sh600000", "0a 08 73 68 36 30 30 30 30 30"},
      {" sh", "0a 03 20 73 68"},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto got = SnapshotRequest{c.security}.Encode();
    if (c.want_hex != nullptr) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(ToHex(*got), c.want_hex);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), "snapshot request needs a security");
    }
  }
}

// The bytes 08 00 are field 1 as a varint 0. The generic table for "si" would drop that zero and
// give an empty body, so this request does not follow the table's rule.
TEST(ServerInfoRequestTest, AlwaysWritesAnExplicitZero) {
  auto got = ServerInfoRequest{}.Encode();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(ToHex(*got), "08 00");
}

}  // namespace
}  // namespace market_sdk::dhproto
