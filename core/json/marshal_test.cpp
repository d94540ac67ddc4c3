/*
 * Checks the text that Marshal and MarshalIndent give for scalars, lists, optionals, maps and
 * records. Two record types drive the nested cases: Book hands its members to Writer::Field, which
 * picks a WriteJSON overload by type and reaches Level's own member for each bid or ask. Errors
 * are looked for only in the Result, since WriteJSON returns nothing.
 */
#include "core/json/marshal.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core::json {
namespace {

struct Level {
  double price = 0;
  int64_t volume = 0;
  void WriteJSON(Writer& w) const {
    w.BeginObject();
    w.Field("price", price);
    w.Field("volume", volume);
    w.EndObject();
  }
};

struct Book {
  std::string code;
  std::vector<Level> bids;
  std::optional<std::vector<Level>> asks;
  std::optional<double> up_limit;
  std::map<std::string, int> counts;
  void WriteJSON(Writer& w) const {
    w.BeginObject();
    w.Field("code", code);
    w.Field("bids", bids);
    w.Field("asks", asks);
    // An absent limit drops the key altogether, unlike asks above, which is written as null. The
    // test is for presence, not for zero, so a limit of 0.0 still appears as "upLimit":0.
    if (up_limit) w.Field("upLimit", *up_limit);
    w.Field("counts", counts);
    w.EndObject();
  }
};

TEST(Marshal, Scalars) {
  EXPECT_EQ(*Marshal(std::string("a&b")), R"("a\u0026b")");
  EXPECT_EQ(*Marshal(std::string_view("x")), R"("x")");
  EXPECT_EQ(*Marshal("lit"), R"("lit")");
  EXPECT_EQ(*Marshal(true), "true");
  // The one-byte integers go through the integral template and come out as digits, not as
  // characters.
  EXPECT_EQ(*Marshal(int8_t{-8}), "-8");
  EXPECT_EQ(*Marshal(uint8_t{200}), "200");
  EXPECT_EQ(*Marshal(int32_t{-5}), "-5");
  EXPECT_EQ(*Marshal(uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(*Marshal(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(*Marshal(12.0), "12");
  EXPECT_EQ(*Marshal(12.34f), "12.34000015258789");
  EXPECT_EQ(*Marshal(std::string("<"), /*escape_html=*/false), R"("<")");
}

TEST(Marshal, NullVersusEmptyLists) {
  EXPECT_EQ(*Marshal(std::vector<int>{}), "[]");
  EXPECT_EQ(*Marshal(std::optional<std::vector<int>>{}), "null");
  EXPECT_EQ(*Marshal(std::optional<std::vector<int>>{std::vector<int>{}}), "[]");
  EXPECT_EQ(*Marshal(std::optional<int>{}), "null");
  EXPECT_EQ(*Marshal(std::optional<int>{0}), "0");
}

TEST(Marshal, MapKeysInByteOrder) {
  // Bytes compare as unsigned: the empty key first, then $ (0x24), B (0x42), a (0x61), b (0x62),
  // and last the key starting with 0xe4.
  std::map<std::string, int> m{{"b", 1}, {"a", 2}, {"B", 3}, {"$DRAW_1", 4}, {"\xe4\xb8\xad", 5},
                               {"", 6}};
  EXPECT_EQ(*Marshal(m), R"({"":6,"$DRAW_1":4,"B":3,"a":2,"b":1,"中":5})");
}

TEST(Marshal, RecordCompactAndIndent) {
  Book b{.code = "sh600000",
         .bids = {{10.5, 100}, {10.4, 0}},
         .asks = std::nullopt,
         .up_limit = 0.0,
         .counts = {{"z", 1}, {"a", 2}}};
  EXPECT_EQ(*Marshal(b),
            R"({"code":"sh600000","bids":[{"price":10.5,"volume":100},{"price":10.4,"volume":0}],)"
            R"("asks":null,"upLimit":0,"counts":{"a":2,"z":1}})");

  Book empty;
  // A present but empty list must print as [], while up_limit stays absent and leaves no line.
  empty.asks.emplace();
  EXPECT_EQ(*MarshalIndent(empty),
            "{\n"
            "  \"code\": \"\",\n"
            "  \"bids\": [],\n"
            "  \"asks\": [],\n"
            "  \"counts\": {}\n"
            "}");
}

TEST(Marshal, ErrorInsideRecordSurfaces) {
  Book b;
  // The NaN sits two levels down, in a record within a list.
  b.bids = {{std::numeric_limits<double>::quiet_NaN(), 1}};
  auto r = Marshal(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace core::json
