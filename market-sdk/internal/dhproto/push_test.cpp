/*
 * Pins the push codec from both sides: encoded requests are compared with literal hex, and replies
 * are assembled field by field with Msg and then decoded. The failure tables compare whole error
 * texts, which also fixes where context is added and where an error passes through bare. Changing
 * a wrap string or the order of checks in the decoders therefore shows up here.
 */
#include "market-sdk/internal/dhproto/push.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;
using testsupport::ToHex;

TEST(SubscribeRequestTest, Encode) {
  struct Case {
    const char* name;
    SubscribeRequest req;
    const char* want_hex;
    // Read only when want_hex is null, which marks a case that must fail.
    const char* err;
  };
  // In the first case 0a is field 1 with wire type 2 (1 << 3 | 2) and 08 the length of "sh600000".
  // Then 1a is field 3 with wire type 2 and 0a the length of the ten-byte address.
  const Case cases[] = {
      {"one security",
       {{"sh600000"}, false},
       "0a 08 73 68 36 30 30 30 30 30 1a 0a 2f 70 75 73 68 2f 64 68 2f 73",
       nullptr},
      {"caller's order, address last",
       {{"sz000001", "a"}, false},
       "0a 08 73 7a 30 30 30 30 30 31 0a 01 61 1a 0a 2f 70 75 73 68 2f 64 68 2f 73",
       nullptr},
      {"cancellation is empty", {{}, true}, "", nullptr},
      {"cancellation with a security", {{"sh600000"}, true}, nullptr,
       "an unsubscribe request must carry no securities"},
      {"no securities", {{}, false}, nullptr,
       "a subscribe request needs at least one security (set Unsubscribe to drop the subscription)"},
      {"empty security", {{"sh600000", ""}, false}, nullptr,
       "a subscribe request carries an empty security"},
  };
  // A failed ASSERT leaves the whole test, so later cases do not run; the trace tells which case
  // stopped it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.req.Encode();
    if (c.want_hex != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(ToHex(*got), c.want_hex);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

TEST(DecodeStatusTest, Markets) {
  // The second market sends field 1 twice and the later "sz" replaces "x"; having no field 2, it
  // keeps day 0.
  auto st = DecodeStatusResponse(Msg()
                                     .Sub(1, Msg().Str(1, "sh").U(2, 20240102))
                                     .U(1, 5)  // a varint field 1 is skipped
                                     .Sub(1, Msg().Str(1, "x").Str(1, "sz"))
                                     .Sub(1, Msg().U(2, 0x8000000000000000u))
                                     .view());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  ASSERT_EQ(st->Markets.size(), 3u);
  EXPECT_EQ(st->Markets[0].Market, "sh");
  EXPECT_EQ(st->Markets[0].TradingDay, 20240102);
  EXPECT_EQ(st->Markets[1].Market, "sz");
  EXPECT_EQ(st->Markets[1].TradingDay, 0);
  EXPECT_EQ(st->Markets[2].Market, "");
  // 0x8000000000000000 keeps its bit pattern when stored as int64, which makes it the lowest
  // negative value.
  EXPECT_LT(st->Markets[2].TradingDay, 0);

  // A body of zero bytes is a valid message with no fields, not a truncated one.
  auto empty = DecodeStatusResponse({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Markets.empty());
}

TEST(DecodeStatusTest, Failures) {
  struct Case {
    const char* name;
    Msg msg;
    const char* err;
  };
  // Raw 0x80 has its continuation bit set with nothing after it, so the varint is cut. Tag(9, 1)
  // announces eight bytes that never come: even a field nobody reads is bounds-checked. 0x0f
  // splits into field 1 and wire type 7. The last case breaks the outer message, whose table adds
  // no prefix.
  const Case cases[] = {
      {"cut trading day", Msg().Sub(1, Msg().Str(1, "sh").Tag(2, 0).Raw({0x80})),
       "market status field 2: protobuf buffer ended mid-field"},
      {"cut market code", Msg().Sub(1, Msg().Tag(1, 2).Raw({3})),
       "market status field 1: protobuf buffer ended mid-field"},
      {"cut skipped field", Msg().Sub(1, Msg().Tag(9, 1)),
       "market status field 9: protobuf buffer ended mid-field"},
      // Tag failures inside the market message are not wrapped.
      {"bad tag inside", Msg().Sub(1, Msg().Raw({0x0f})), "unsupported protobuf wire type: 7"},
      {"cut reply block", Msg().Tag(1, 2).Raw({5}), "protobuf buffer ended mid-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = DecodeStatusResponse(c.msg.view());
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), c.err);
  }
}

TEST(DecodeSubscribeResponseTest, AcceptedCodes) {
  auto got = DecodeSubscribeResponse(Msg().Str(1, "sh600000").U(2, 1).Str(1, "sz000001").view());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<std::string>{"sh600000", "sz000001"}));
  auto empty = DecodeSubscribeResponse({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // The length says two bytes but one follows. The check is on the error kind, not on its text.
  auto bad = DecodeSubscribeResponse(Msg().Tag(1, 2).Raw({2, 'a'}).view());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(core::errors::Is(bad.error(), ErrTruncated));
}

TEST(DecodePushDataTest, Entries) {
  // The snapshot's field 3 lands in Now and field 14 in Scale. The second entry has no field 2 and
  // must equal a default Snapshot.
  auto got = DecodePushData(Msg()
                                .Sub(1, Msg().Str(1, "sh600000").Sub(2, Msg().U(3, 1050).U(14, 2)))
                                .Sub(1, Msg().Str(1, "sz000001"))
                                .view());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Security, "sh600000");
  EXPECT_EQ((*got)[0].Snapshot.Now, 1050);
  EXPECT_EQ((*got)[0].Snapshot.Scale, 2u);
  EXPECT_EQ((*got)[1].Security, "sz000001");
  EXPECT_EQ((*got)[1].Snapshot, Snapshot{});
}

TEST(DecodePushDataTest, Failures) {
  struct Case {
    const char* name;
    Msg msg;
    const char* err;
  };
  // In the first case a good entry precedes the bad one, and the call still fails as a whole. The
  // malformed snapshot collects two prefixes, one from the push entry and one from the snapshot's
  // own table; the bad tag gets only the outer one.
  const Case cases[] = {
      {"entry without security", Msg().Sub(1, Msg().Str(1, "sh600000")).Sub(1, Msg().Sub(2, Msg().U(3, 1))),
       "push entry carries no security"},
      {"malformed snapshot", Msg().Sub(1, Msg().Str(1, "sh600000").Sub(2, Msg().Tag(3, 0).Raw({0x80}))),
       "push entry snapshot: snapshot field 3: protobuf buffer ended mid-field"},
      {"bad tag in snapshot", Msg().Sub(1, Msg().Str(1, "a").Sub(2, Msg().Raw({0x00}))),
       "push entry snapshot: field number 0 is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodePushData(c.msg.view());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.err);
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
