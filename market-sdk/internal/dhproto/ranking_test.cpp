/*
 * Exercises row decoding under both layouts, then the replies built from such rows, then the index
 * overview. Rows are tested directly through decodeColumn first, so a failure in the reply tests
 * points at the reply tables. Error texts are compared in full, because the replies must hand on a
 * row's failure without adding context.
 */
#include "market-sdk/internal/dhproto/ranking.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Hex;
using testsupport::Msg;

TEST(DecodeColumnTest, Layouts) {
  struct Case {
    const char* name;
    Msg row;
    columnLayout layout;
    std::string security;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
  };
  // Spelled out by hand to be independent of the builder: 12 06 is field 2 with six bytes,
  // "sh6000"; 1D is field 3 as fixed32, and 00 00 80 3F is 1.0f in little-endian order; 08 05 is
  // field 1 as varint 5.
  Msg hand;
  hand.bytes = Hex("12 06 73 68 36 30 30 30 1D 00 00 80 3F 08 05");
  // The packed case mixes a run {1, 2} with a single 3 in the same column, and arrival order gives
  // {1, 2, 3}. In the first-slot case the varint in field 3 is dropped, since that layout has no
  // integers.
  const Case cases[] = {
      {"second slot by hand", hand, layoutSecondSlot, "sh6000", {1.0f}, {5}},
      {"second slot packed", Msg().PackedVarints(1, {1, -2}).Str(2, "x").PackedF32(3, {1, 2}).F32(3, 3),
       layoutSecondSlot, "x", {1, 2, 3}, {1, -2}},
      // Under the first slot field 1 is the code; a varint field 1 is skipped.
      {"first slot", Msg().U(1, 9).Str(1, "sz000001").PackedF32(2, {4, 5}).U(3, 1), layoutFirstSlot,
       "sz000001", {4, 5}, {}},
      {"code with another wire type skipped", Msg().U(2, 3).Str(2, "a"), layoutSecondSlot, "a", {}, {}},
      {"later code replaces", Msg().Str(2, "a").Str(2, "b"), layoutSecondSlot, "b", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto col = decodeColumn(c.row.view(), c.layout);
    ASSERT_TRUE(col.has_value()) << col.error().text();
    EXPECT_EQ(col->Security, c.security);
    EXPECT_EQ(col->Floats, c.floats);
    EXPECT_EQ(col->Integers, c.ints);
  }
}

TEST(DecodeColumnTest, Failures) {
  struct Case {
    const char* name;
    Msg row;
    const char* err;
  };
  // The limits are probed one step outside: 33 bytes against a maximum of 32, and 0x1f just below
  // the space character. The last two cases show that value columns refuse a wrong wire type,
  // while the security merely skips it.
  const Case cases[] = {
      {"no code", Msg().F32(3, 1), "column row carries no security"},
      {"33-byte code", Msg().Str(2, std::string(33, 'a')),
       "security code is 33 bytes long; the column layout is probably wrong"},
      {"unprintable code", Msg().Str(2, "a\x1f"),
       "security code \"a\\x1f\" is not printable ASCII; the column layout is probably wrong"},
      {"float as varint", Msg().Str(2, "a").U(3, 1),
       "unsupported protobuf wire type: float field used wire type 0"},
      {"integers as fixed32", Msg().Str(2, "a").Fixed32(1, 1),
       "unsupported protobuf wire type: int64 field used wire type 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto col = decodeColumn(c.row.view(), layoutSecondSlot);
    ASSERT_FALSE(col.has_value());
    EXPECT_EQ(col.error().text(), c.err);
  }
}

TEST(RankingTest, StartIndex) {
  struct Case {
    const char* name;
    Msg body;
    std::size_t rows;
    std::uint32_t start;
  };
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The last case puts the index between two
  // rows and adds an unknown field 9, which must not disturb either.
  const Case cases[] = {
      {"empty", Msg(), 0, 0},
      {"field 2", Msg().U(2, 40), 0, 40},
      {"field 1 varint", Msg().U(1, 40), 0, 40},
      {"low 32 bits, later wins", Msg().U(2, 1).U(2, 4294967297u), 0, 1},
      {"rows and index", Msg().Sub(1, Msg().Str(2, "a")).U(2, 7).Sub(1, Msg().Str(2, "b")).F32(9, 1), 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These three replies share one format, so each body must decode alike through all of them.
    for (auto decode : {DecodeRankResponse, DecodeCapitalGameResponse, DecodeRankReplayResponse}) {
      auto r = decode(c.body.view());
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->Rows.size(), c.rows);
      EXPECT_EQ(r->StartIndex, c.start);
    }
  }
}

TEST(RankingTest, RangeRankUsesTheFirstSlot) {
  auto r = DecodeRangeRankResponse(
      Msg().Sub(1, Msg().Str(1, "sh600000").PackedF32(2, {1, 2})).U(2, 3).view());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->Rows.size(), 1u);
  EXPECT_EQ(r->Rows[0].Security, "sh600000");
  EXPECT_EQ(r->Rows[0].Floats, (std::vector<float>{1, 2}));
  EXPECT_EQ(r->StartIndex, 3u);

  // The same row read under the wrong layout names the layout as the cause.
  auto wrong = DecodeRankResponse(Msg().Sub(1, Msg().Str(1, "sh600000").Str(2, "\x01\x02")).view());
  // The second layout takes "sh600000" in field 1 as eight one-byte packed integers without
  // complaint. Only the text check on field 2, where the float bytes sit, exposes the mistake.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(),
            "security code \"\\x01\\x02\" is not printable ASCII; the column layout is probably wrong");
}

TEST(BlockDataTest, NoHook) {
  // The varints in fields 2 and 1 would be start indexes in a ranking reply; here they are
  // skipped.
  auto rows = DecodeBlockDataResponse(Msg().U(2, 5).Sub(1, Msg().Str(2, "a").U(1, 3)).U(1, 1).view());
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Integers, (std::vector<std::int64_t>{3}));
}

TEST(CapitalFlowTest, Date) {
  // Bit 32 is set on top of the date and must be lost when the value is narrowed to 32 bits. Field
  // 2 has no meaning in this reply and is passed over.
  auto cf = DecodeCapitalFlowResponse(
      Msg().U(2, 7).U(4, (std::uint64_t{1} << 32) + 20240102).Sub(1, Msg().Str(2, "a")).view());
  ASSERT_TRUE(cf.has_value()) << cf.error().text();
  EXPECT_EQ(cf->Date, 20240102u);
  EXPECT_EQ(cf->Rows.size(), 1u);
}

TEST(RankingTest, ReplyFailuresAreUnchanged) {
  struct Case {
    const char* name;
    Msg body;
    const char* err;
  };
  // The cut row block claims three bytes but holds one.
  const Case cases[] = {
      {"row without code", Msg().Sub(1, Msg().F32(3, 1)), "column row carries no security"},
      {"cut start index", Msg().Tag(2, 0).Raw({0x80}), "protobuf buffer ended mid-field"},
      {"cut row block", Msg().Tag(1, 2).Raw({3, 1}), "protobuf buffer ended mid-field"},
      {"bad tag", Msg().Raw({0x00}), "field number 0 is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeRankResponse(c.body.view());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(IndexTest, Entries) {
  auto got = DecodeIndexResponse(Msg()
                                     .Sub(1, Msg().Str(1, "sh000001").F32(2, 3000.5f).F32(3, 2990).F32(4, 1e11f)
                                                 .F32(5, 2995).U(6, 123456789))
                                     .U(2, 1)
                                     // Close sent as a varint is skipped.
                                     .Sub(1, Msg().Str(1, "sz399001").U(2, 5))
                                     .view());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  const IndexQuote& q = (*got)[0];
  EXPECT_EQ(q.Security, "sh000001");
  // Exact comparison of floats works because fixed32 carries their bits unchanged.
  EXPECT_EQ(q.Close, 3000.5f);
  EXPECT_EQ(q.PrevClose, 2990.0f);
  EXPECT_EQ(q.TotalMoney, 1e11f);
  EXPECT_EQ(q.Open, 2995.0f);
  EXPECT_EQ(q.Volume, 123456789u);
  EXPECT_EQ((*got)[1].Close, 0.0f);

  auto none = DecodeIndexResponse(Msg().Sub(1, Msg().F32(2, 1)).view());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "index entry carries no security");

  // The newline is 0x0a, below the printable range, and the message shows it escaped.
  auto bad = DecodeIndexResponse(Msg().Sub(1, Msg().Str(1, "sh\n")).view());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "security code \"sh\\n\" is not printable ASCII; the column layout is probably wrong");
}

}  // namespace
}  // namespace market_sdk::dhproto
