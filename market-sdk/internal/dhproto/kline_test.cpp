/*
 * Feeds hand-built wire messages to the bar, bar reply, snapshot and server-information decoders
 * and compares the records or the exact error texts. The success cases pin which field number
 * lands in which member, and how repeats, unknown fields and wrong wire types are treated. The
 * failure cases pin who wraps an error, since the texts differ between a tag, a value and a nested
 * message.
 */
#include "market-sdk/internal/dhproto/kline.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;

// Whole records are compared, so a value landing in a wrong member or a flag set by mistake fails
// the case as well.
TEST(DecodeBarTest, Fields) {
  struct Case {
    const char* name;
    Msg msg;
    Bar want;
  };
  const Case cases[] = {
      {"empty", Msg(), Bar{}},
      // Fields 2..5 run open, close, low, high.
      {"only high", Msg().U(5, 1234), Bar{.High = 1234}},
      {"only close", Msg().U(3, 77), Bar{.Close = 77}},
      {"all", Msg().U(1, 1700000000).U(2, 10).U(3, 11).U(4, 9).U(5, 12).U(6, 500).U(7, 6000),
       Bar{.Time = 1700000000, .Open = 10, .Close = 11, .Low = 9, .High = 12, .Volume = 500,
           .Money = 6000}},
      {"negative open", Msg().I(2, -100), Bar{.Open = -100}},
      {"time with wire type 2 skipped", Msg().Str(1, "abc").U(6, 3), Bar{.Volume = 3}},
      {"open interest twice", Msg().U(11, 5).U(11, 9), Bar{.OpenInterest = 9, .HasOpenInterest = true}},
      {"settle price 0 present", Msg().U(15, 0), Bar{.HasSettlePrice = true}},
      {"unknown fields skipped", Msg().Fixed32(8, 1).Fixed64(9, 2).U(10, 3).U(2, 4), Bar{.Open = 4}},
      {"later value replaces", Msg().U(2, 1).U(2, 2), Bar{.Open = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bar = decodeBar(c.msg.view());
    // A failed result has no bar to dereference, so the test must stop here; the remaining cases
    // then do not run.
    ASSERT_TRUE(bar.has_value()) << bar.error().text();
    EXPECT_EQ(*bar, c.want);
  }
}

TEST(DecodeBarTest, Failures) {
  struct Case {
    const char* name;
    Msg msg;
    const char* err;
    // Null where only the text is checked.
    const core::errors::Kind* kind;
  };
  // 0x80 has its continuation bit set and nothing follows, so the varint is cut. Field 9 announces
  // 5 bytes and has 1; it has no row, yet its failed skip is wrapped too. 0x0b is field 1 with
  // wire type 3 (1 << 3 | 3), refused while the tag is read, before a row is looked up.
  const Case cases[] = {
      {"cut inside field 7", Msg().U(2, 1).Tag(7, 0).Raw({0x80}), "bar field 7: protobuf buffer ended mid-field",
       &ErrTruncated},
      {"skipped field cut", Msg().Tag(9, 2).Raw({5, 1}), "bar field 9: protobuf buffer ended mid-field",
       &ErrTruncated},
      // A tag failure is not wrapped.
      {"bad wire type", Msg().Raw({0x0b}), "unsupported protobuf wire type: 3", &ErrUnsupportedWireType},
      {"field number 0", Msg().Raw({0x00}), "field number 0 is invalid", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bar = decodeBar(c.msg.view());
    ASSERT_FALSE(bar.has_value());
    EXPECT_EQ(bar.error().text(), c.err);
    if (c.kind != nullptr) {
      EXPECT_TRUE(core::errors::Is(bar.error(), *c.kind));
    }
  }
}

TEST(DecodeKlineTest, ListsAndPrecisions) {
  Msg body;
  // The two lists and their scales are interleaved on purpose: bars are appended in wire order to
  // the list of their own field number, whatever comes between them.
  body.Sub(1, Msg().U(1, 1).U(3, 100))
      .U(2, 2)
      .Sub(1, Msg().U(1, 2))
      .Sub(3, Msg().U(1, 9).U(5, 7))
      .Sub(1, Msg().U(1, 3))
      .U(4, 3)
      .U(9, 1);  // unknown field
  auto k = DecodeKlineResponse(body.view());
  ASSERT_TRUE(k.has_value()) << k.error().text();
  ASSERT_EQ(k->Historical.size(), 3u);
  EXPECT_EQ(k->Historical[0], (Bar{.Time = 1, .Close = 100}));
  // This bar was sent after the live one and still follows the two earlier historical bars.
  EXPECT_EQ(k->Historical[2].Time, 3u);
  EXPECT_EQ(k->HistoricalScale, 2u);
  ASSERT_EQ(k->Live.size(), 1u);
  EXPECT_EQ(k->Live[0], (Bar{.Time = 9, .High = 7}));
  EXPECT_EQ(k->LiveScale, 3u);
}

TEST(DecodeKlineTest, EdgeCases) {
  auto empty = DecodeKlineResponse({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Historical.empty() && empty->Live.empty());
  EXPECT_EQ(empty->HistoricalScale, 0u);
  EXPECT_EQ(empty->LiveScale, 0u);

  // A scale keeps its low 32 bits.
  auto wide = DecodeKlineResponse(Msg().U(2, 4294967298u).view());
  // 4294967298 is 2^32 + 2, so the cut to the 32-bit member leaves 2.
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->HistoricalScale, 2u);

  // A nested bar's failure keeps the bar's own wrapping, nothing added.
  auto bad = DecodeKlineResponse(Msg().Sub(1, Msg().U(1, 1)).Sub(1, Msg().Tag(7, 0).Raw({0xff})).view());
  // The first bar is complete, but one bad bar fails the whole reply and the good one is not
  // returned.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "bar field 7: protobuf buffer ended mid-field");
  EXPECT_TRUE(core::errors::Is(bad.error(), ErrTruncated));

  // The reply's own failures are unchanged.
  auto cut = DecodeKlineResponse(Msg().Tag(1, 2).Raw({9, 1, 2}).view());
  // The block announces 9 bytes and has 2. It fails before the bar table is entered, so no "bar
  // field" prefix appears, and the reply's table has no wrap of its own.
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text(), "protobuf buffer ended mid-field");
}

TEST(DecodeSnapshotTest, Fields) {
  struct Case {
    const char* name;
    Msg msg;
    Snapshot want;
  };
  // 4294967301 is 2^32 + 5, so DownAll keeps 5. UpAll is sent as 0 and differs from an absent
  // field by its flag alone. Fixed32(3, 7) carries a number that has a row, but with another wire
  // type, so its four bytes are skipped and Now stays 0.
  const Case cases[] = {
      {"empty", Msg(), Snapshot{}},
      // Field 4 is the high and 5 the low, unlike a bar.
      {"high and low", Msg().U(4, 12).U(5, 9), Snapshot{.High = 12, .Low = 9}},
      {"all", Msg().U(1, 93000).U(2, 10).U(3, 11).U(4, 12).U(5, 9).U(6, 100).U(7, 1100).I(12, -1)
                  .U(14, 2).U(32, 13).U(33, 8).U(34, 10),
       Snapshot{.Time = 93000, .Open = 10, .Now = 11, .High = 12, .Low = 9, .Volume = 100,
                .Money = 1100, .Status = -1, .Scale = 2, .UpLimit = 13, .DownLimit = 8,
                .PrevClose = 10}},
      {"up and down counts", Msg().U(66, 0).U(67, 4294967301u),
       Snapshot{.UpAll = 0, .HasUpAll = true, .DownAll = 5, .HasDownAll = true}},
      {"known number with wire type 5 skipped", Msg().Fixed32(3, 7), Snapshot{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = DecodeSnapshotResponse(c.msg.view());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ(*s, c.want);
  }
  // The tag of field 34 is complete but no value byte follows, so the failure belongs to the value
  // and is wrapped with the number.
  auto bad = DecodeSnapshotResponse(Msg().U(1, 1).Tag(34, 0).view());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "snapshot field 34: protobuf buffer ended mid-field");
}

// The first reply is given as literal bytes, which checks the table against the encoding without
// the message builder.
TEST(DecodeServerInfoTest, Reply) {
  // Version 3, clock 1700000000000, one market "sh" on 20240102.
  auto info = DecodeServerInfoResponse(testsupport::Hex("08 03 10 80 d0 95 ff bc 31 22 09 0a 02 73 68 10 e6 ad d3 09"));
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->Version, 3u);
  EXPECT_EQ(info->Timestamp, 1700000000000u);
  ASSERT_EQ(info->Markets.size(), 1u);
  EXPECT_EQ(info->Markets[0].Code, "sh");
  EXPECT_EQ(info->Markets[0].TradingDay, 20240102u);

  auto empty = DecodeServerInfoResponse({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Markets.empty());

  // Field 3 is not part of the reply; a market day without field 2 has day 0.
  auto odd = DecodeServerInfoResponse(
      Msg().Sub(3, Msg().U(1, 5)).U(3, 9).Sub(4, Msg().Str(1, "sz")).Sub(4, Msg().U(2, 1)).view());
  ASSERT_TRUE(odd.has_value()) << odd.error().text();
  // The skipped block held a field 1 of its own. It is passed over whole, so its 5 does not reach
  // Version.
  EXPECT_EQ(odd->Version, 0u);
  ASSERT_EQ(odd->Markets.size(), 2u);
  EXPECT_EQ(odd->Markets[0].Code, "sz");
  EXPECT_EQ(odd->Markets[0].TradingDay, 0u);
  // The second market sent a day and no code, so the code stays empty; the entry is kept all the
  // same.
  EXPECT_EQ(odd->Markets[1].Code, "");
}

TEST(DecodeServerInfoTest, Failures) {
  struct Case {
    const char* name;
    Msg msg;
    const char* err;
  };
  // The cut market block announces 4 bytes and has 1, so the outer table fails to read it and
  // wraps the error. In the bad market day the block itself is complete and the failure arises
  // inside it, where neither the day table nor the repeated row has a wrap. Field 7 with wire type
  // 5 needs four bytes and gets one.
  const Case cases[] = {
      {"cut version", Msg().Tag(1, 0).Raw({0x80}), "server info field 1: protobuf buffer ended mid-field"},
      {"cut market block", Msg().Tag(4, 2).Raw({4, 1}), "server info field 4: protobuf buffer ended mid-field"},
      {"cut skipped field", Msg().Tag(7, 5).Raw({1}), "server info field 7: protobuf buffer ended mid-field"},
      // Failures inside a market day are not wrapped.
      {"bad market day", Msg().Sub(4, Msg().Tag(2, 0).Raw({0x80})), "protobuf buffer ended mid-field"},
      {"bad tag", Msg().Raw({0x00}), "field number 0 is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = DecodeServerInfoResponse(c.msg.view());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), c.err);
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
