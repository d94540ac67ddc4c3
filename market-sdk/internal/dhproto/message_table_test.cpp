/*
 * Exercises the generic table decoder on a record that uses varint, float, text, nested, repeated
 * and column rows. RecTable builds the same rows with a chosen matching mode and wrap, and the
 * tests decode small messages through it. They cover conversion into members, matching by wire
 * type or by number, and the text of failures, including that of the final check.
 */
#include "market-sdk/internal/dhproto/message_table.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;

// A JSON-shaped reply record filled straight from the wire: wider members
// than the wire values, optional members, a presence flag.
struct Inner {
  std::int64_t a = 0;
};

struct Rec {
  std::int64_t price = 0;      // low 32 bits, sign-widened
  std::int64_t raw = 0;        // the 64-bit pattern
  std::uint32_t cut = 0;       // low 32 bits
  std::optional<std::int64_t> limit;  // absent when 0
  double avg = 0;              // a 4-byte float widened
  std::string code;
  std::vector<Inner> items;
  std::optional<Inner> one;
  // Set after the nested message has decoded, so a failed one leaves it false.
  bool has_one = false;
  // Its row accepts any wire type and leaves it to the column reader to refuse the wrong ones.
  std::vector<float> column;
};

const MessageTable<Inner>& InnerTable() {
  // Static because the rows of RecTable keep this table's address and must not outlive it.
  static const MessageTable<Inner> table({Varint(1, &Inner::a)}, {.wrap = "inner field %d: %w"});
  return table;
}

MessageTable<Rec> RecTable(bool by_number, const char* wrap) {
  // Tables cannot be copied or moved, so the new table has to be returned directly as a temporary;
  // naming it in a local variable first would not compile.
  return MessageTable<Rec>(
      {Varint(1, &Rec::price, VarintAs::kLow32Signed), Varint(2, &Rec::raw),
       Varint(3, &Rec::cut), Varint(4, &Rec::limit, VarintAs::kSkipZero),
       Fixed32(5, &Rec::avg), Text(6, &Rec::code), Repeated(7, &Rec::items, InnerTable()),
       Message(8, &Rec::one, InnerTable(), "one: %w", &Rec::has_one),
       Floats(9, &Rec::column)},
      {.by_number = by_number,
       .wrap = wrap,
       .check = [](const Rec& r, const Seen& seen) -> Status {
         // Has reports that the field arrived, not its value, so a field 3 of 0 satisfies the
         // check.
         if (!r.items.empty() && !seen.Has(3)) {
           return core::errors::Fail(core::errors::Error::New("items without field 3"));
         }
         return {};
       }});
}

TEST(MessageTableTest, StoresIntoWiderMembers) {
  const auto table = RecTable(false, nullptr);
  auto rec = table.Decode(Msg().I(1, -5)
                              .I(2, -5)
                              .U(3, 4294967298)
                              .U(4, 0)
                              .F32(5, 1.5f)
                              .Str(6, "sh600000")
                              .U(3, 7)
                              .Sub(7, Msg().U(1, 1))
                              .Sub(7, Msg().U(1, 2))
                              .Sub(8, Msg().U(1, 9))
                              .Fixed32(9, 0x3F800000)
                              .PackedF32(9, {2.0f, 3.0f})
                              .view());
  ASSERT_TRUE(rec.has_value()) << rec.error().text();
  EXPECT_EQ(rec->price, -5);
  // Same result as price here, because the low 32 bits of -5 read as signed are -5 again; the two
  // rows differ for values outside the 32-bit range.
  EXPECT_EQ(rec->raw, -5);
  EXPECT_EQ(rec->cut, 7u);  // the later value replaces 2
  // Field 4 was sent as 0, which kSkipZero treats like an absent field.
  EXPECT_FALSE(rec->limit.has_value());
  EXPECT_EQ(rec->avg, 1.5);
  EXPECT_EQ(rec->code, "sh600000");
  ASSERT_EQ(rec->items.size(), 2u);
  EXPECT_EQ(rec->items[1].a, 2);
  ASSERT_TRUE(rec->one.has_value());
  EXPECT_EQ(rec->one->a, 9);
  EXPECT_TRUE(rec->has_one);
  // The single value and the packed block both append to the column, in wire order.
  EXPECT_EQ(rec->column, (std::vector<float>{1.0f, 2.0f, 3.0f}));

  auto limit = table.Decode(Msg().U(4, 12).view());
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->limit, 12);
}

TEST(MessageTableTest, MatchingByTypeOrNumber) {
  // Field 1 tagged as length-delimited (4 bytes that hold field 3 twice):
  // skipped whole when matching by type; read as a varint when matching by
  // number alone, so the 4 bytes become fields of their own.
  const Msg m = Msg().Tag(1, 2).Raw({0x04, 0x18, 0x02, 0x18, 0x03});
  // The record owns its values, so the table may be a temporary that is gone after this statement.
  auto by_type = RecTable(false, nullptr).Decode(m.view());
  ASSERT_TRUE(by_type.has_value()) << by_type.error().text();
  EXPECT_EQ(by_type->price, 0);
  EXPECT_EQ(by_type->cut, 0u);
  auto by_number = RecTable(true, nullptr).Decode(m.view());
  ASSERT_TRUE(by_number.has_value()) << by_number.error().text();
  // By number, 0x04 is the varint of field 1. Then 0x18 is the tag of field 3 with wire type 0 (3
  // << 3 | 0), read twice: first 2, then 3, and the later value stays.
  EXPECT_EQ(by_number->price, 4);
  EXPECT_EQ(by_number->cut, 3u);
}

TEST(MessageTableTest, FailuresAndWrapping) {
  struct Case {
    const char* name;
    const char* wrap;
    Msg msg;
    std::string err;
  };
  // Field 20 has no row, but its failed skip is still wrapped with its number. The one-message row
  // shows two layers: the inner table adds "inner field 1", then the row adds "one". In the last
  // case an empty nested message still appends a default item, so the list is not empty and the
  // check refuses the record.
  const Case cases[] = {
      {"value read, no wrap", nullptr, Msg().Tag(2, 0).Raw({0x80}),
       "protobuf buffer ended mid-field"},
      {"value read wrapped", "rec field %d: %w", Msg().Tag(2, 0).Raw({0x80}),
       "rec field 2: protobuf buffer ended mid-field"},
      {"skip wrapped", "rec field %d: %w", Msg().Tag(20, 2).Raw({5}),
       "rec field 20: protobuf buffer ended mid-field"},
      {"tag never wrapped", "rec field %d: %w", Msg().Raw({0x0b}),
       "unsupported protobuf wire type: 3"},
      // A nested message keeps its own wrapping, not the table's.
      {"nested list", "rec field %d: %w", Msg().U(3, 1).Sub(7, Msg().Tag(1, 0).Raw({0x80})),
       "inner field 1: protobuf buffer ended mid-field"},
      {"nested with its row's wrap", "rec field %d: %w", Msg().Sub(8, Msg().Tag(1, 0).Raw({0x80})),
       "one: inner field 1: protobuf buffer ended mid-field"},
      {"column reader", "rec field %d: %w", Msg().Tag(9, 0).Raw({1}),
       "rec field 9: unsupported protobuf wire type: float field used wire type 0"},
      {"check", nullptr, Msg().Sub(7, Msg()), "items without field 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Matching is by wire type throughout; by number, a wrong wire type would reach the row's
    // reader instead of being skipped.
    auto rec = RecTable(false, c.wrap).Decode(c.msg.view());
    ASSERT_FALSE(rec.has_value());
    EXPECT_EQ(rec.error().text(), c.err);
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
