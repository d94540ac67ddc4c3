/*
 * Checks the column-mode codec byte by byte. Requests are compared as hex text, so field numbers,
 * order and omitted fields are all fixed. Replies are built with Msg as the station might send
 * them, mixing packed and single values, and the decoded vectors are compared whole. The failure
 * table then runs the four decoders on damaged input and checks both the message and the error
 * kind behind it.
 */
#include "market-sdk/internal/dhproto/column_mode.h"

#include <gtest/gtest.h>

#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;
using testsupport::ToHex;

TEST(ColumnModeRequestTest, Encoders) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> got;
    const char* want;
  };
  // To read the hex: 0a is field 1 with wire type 2, followed by the length of the nested message.
  // The key of field 10000 with wire type 2 is 10000 * 8 + 2 = 80002, which as a varint is 82 f1
  // 04. So "x" gives 82 f1 04 01 78, five bytes, and the outer length is 05. Likewise 8a f1 04 is
  // field 10001 as text and 90 f1 04 is field 10002 as a varint.
  const Case cases[] = {
      {"scm one", EncodeSnapshotCMRequest({"x"}), "0a 05 82 f1 04 01 78"},
      {"scm none", EncodeSnapshotCMRequest({}), ""},
      {"scm empty security still written", EncodeSnapshotCMRequest({""}), "0a 04 82 f1 04 00"},
      {"scm order", EncodeSnapshotCMRequest({"a", "b"}), "0a 05 82 f1 04 01 61 0a 05 82 f1 04 01 62"},
      {"rcm all empty", EncodeRankCMRequest({RankCMRequestEntry{}}), "0a 00"},
      {"rcm minutes only", EncodeRankCMRequest({{.BlockID = 0, .Security = "", .ZSMinutes = 5}}), "0a 04 90 f1 04 05"},
      {"rcm full", EncodeRankCMRequest({{.BlockID = 1, .Security = "x", .ZSMinutes = 2}}),
       "0a 0d 80 f1 04 01 8a f1 04 01 78 90 f1 04 02"},
      {"rcm none", EncodeRankCMRequest({}), ""},
      {"tradingday", EncodeTradingDayRequest("x", "", 0), "0a 05 82 f1 04 01 78"},
      {"tradingday negative offset", EncodeTradingDayRequest("x", "", -1),
       "0a 12 82 f1 04 01 78 90 f1 04 ff ff ff ff ff ff ff ff ff 01"},
      {"tradingday start", EncodeTradingDayRequest("", "20240102", 3),
       "0a 14 82 f1 04 00 8a f1 04 08 32 30 32 34 30 31 30 32 90 f1 04 03"},
      {"tradingtime", EncodeTradingTimeRequest("x", "0930", 1),
       "0a 11 82 f1 04 01 78 8a f1 04 04 30 39 33 30 90 f1 04 01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(c.got), c.want) << c.name;
  }
}

TEST(SnapshotCMTest, Columns) {
  // Field 2 arrives as a packed run of three and then as two single values, and both forms must
  // end up in the same column.
  Msg body;
  body.Str(10000, "sh600000")
      .Str(10000, "sz000001")
      .PackedVarints(1, {93000, -1})
      .PackedF32(2, {1.0f, 2.0f, 3.0f})
      .F32(2, 4.0f)
      .F32(2, 5.0f)
      .F32(3, 6.5f)
      .PackedF32(4, {7.0f})
      .F32(5, 8.0f)
      .F32(6, 9.0f)
      .F32(7, 10.0f)
      .F32(32, 11.0f)
      .F32(33, 12.0f)
      .F32(34, 13.0f)
      .U(8, 99)          // not a column: skipped
      .Str(10001, "x");  // not a column here either
  auto c = DecodeSnapshotCMResponse(body.view());
  ASSERT_TRUE(c.has_value()) << c.error().text();
  // Two securities, five Open values and one Now value decode without complaint: columns may
  // differ in length, and a caller that pairs them by index has to check the sizes itself.
  EXPECT_EQ(c->Sec, (std::vector<std::string>{"sh600000", "sz000001"}));
  EXPECT_EQ(c->Time, (std::vector<std::int64_t>{93000, -1}));
  // Values keep their arrival order across the packed run and the single fields.
  EXPECT_EQ(c->Open, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(c->Now, (std::vector<float>{6.5f}));
  EXPECT_EQ(c->High, (std::vector<float>{7}));
  EXPECT_EQ(c->Low, (std::vector<float>{8}));
  EXPECT_EQ(c->Volume, (std::vector<float>{9}));
  EXPECT_EQ(c->Money, (std::vector<float>{10}));
  EXPECT_EQ(c->UpLimit, (std::vector<float>{11}));
  EXPECT_EQ(c->DownLimit, (std::vector<float>{12}));
  EXPECT_EQ(c->PrevClose, (std::vector<float>{13}));
}

TEST(RankCMTest, Columns) {
  Msg body;
  // The security code is in field 10001 for this reply; the same number is skipped in a snapshot
  // reply.
  body.Str(10001, "sh600000")
      .U(1001, 1700000000)
      .F32(999, 1.5f)
      .F32(1, 2.5f)
      .F32(20, 3.5f)
      .U(21, 7)  // skipped whatever its wire type
      .Str(21, "x")
      .F32(22, 4.5f)
      .F32(23, 5.5f)
      .F32(24, 6.5f);
  auto c = DecodeRankCMResponse(body.view());
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Sec, (std::vector<std::string>{"sh600000"}));
  EXPECT_EQ(c->Time, (std::vector<std::int64_t>{1700000000}));
  EXPECT_EQ(c->ZSJ, (std::vector<float>{1.5f}));
  EXPECT_EQ(c->Price, (std::vector<float>{2.5f}));
  EXPECT_EQ(c->SF, (std::vector<float>{3.5f}));
  EXPECT_EQ(c->Accer, (std::vector<float>{4.5f}));
  EXPECT_EQ(c->LB, (std::vector<float>{5.5f}));
  EXPECT_EQ(c->ZF, (std::vector<float>{6.5f}));
}

TEST(TradingDayTest, DatesInArrivalOrder) {
  // The message is a temporary that lives until the end of this statement. That is enough, since
  // the decoded dates are held in a vector of their own. The trailing -1 shows that values are not
  // checked to be dates.
  auto d = DecodeTradingDayResponse(Msg().U(1, 20240102).PackedVarints(1, {20240103, 20240104}).I(1, -1).view());
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->Dates, (std::vector<std::int64_t>{20240102, 20240103, 20240104, -1}));

  auto t = DecodeTradingTimeResponse(Msg().PackedVarints(1, {930, 931}).U(2, 5).view());
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->Times, (std::vector<std::int64_t>{930, 931}));

  // An empty body is a valid reply without dates, not an error.
  auto empty = DecodeTradingDayResponse({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Dates.empty());
}

TEST(ColumnModeReplyTest, Failures) {
  struct Case {
    const char* name;
    int decoder;  // 0 scm, 1 rcm, 2 tradingday, 3 tradingtime
    Msg msg;
    const char* err;
    // Null where only the text is checked, as for the packed run of the wrong length.
    const core::errors::Kind* kind;
  };
  // The raw bytes after a tag begin with a length where the wire type is 2: {10, ...} announces
  // ten bytes, which is not a whole number of four-byte floats, and {1, 0x80} announces one byte
  // whose continuation bit asks for another. Field 40 is no column, but wire type 1 needs eight
  // bytes and two are there, so skipping it fails too. The byte 0x0b is field 1 with wire type 3,
  // which is refused at the tag, before a column number can be reported.
  const Case cases[] = {
      {"scm packed run of 10 bytes", 0, Msg().Tag(2, 2).Raw({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "scm column 2: packed float run is 10 bytes, not a multiple of 4", nullptr},
      {"scm code as varint", 0, Msg().U(10000, 1),
       "scm column 10000: unsupported protobuf wire type: string column used wire type 0",
       &ErrUnsupportedWireType},
      {"scm skipped field cut", 0, Msg().Tag(40, 1).Raw({1, 2}),
       "scm column 40: protobuf buffer ended mid-field", &ErrTruncated},
      {"rcm price as varint", 1, Msg().U(1, 5),
       "rcm column 1: unsupported protobuf wire type: float field used wire type 0",
       &ErrUnsupportedWireType},
      {"rcm time as fixed32", 1, Msg().Fixed32(1001, 5),
       "rcm column 1001: unsupported protobuf wire type: int64 field used wire type 5",
       &ErrUnsupportedWireType},
      {"tradingday cut packed run", 2, Msg().Tag(1, 2).Raw({1, 0x80}),
       "tradingday column 1: protobuf buffer ended mid-field", &ErrTruncated},
      {"tradingtime as fixed32", 3, Msg().Fixed32(1, 5),
       "tradingtime column 1: unsupported protobuf wire type: int64 field used wire type 5",
       &ErrUnsupportedWireType},
      // A tag failure is not wrapped.
      {"bad tag", 0, Msg().Raw({0x0b}), "unsupported protobuf wire type: 3", &ErrUnsupportedWireType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoders return different Result types, so the generic inner lambda reduces each one to
    // a Status. A decoder that wrongly succeeds yields an empty Status, which the assertion below
    // catches.
    auto run = [&]() -> Status {
      auto fail = [](const auto& r) -> Status {
        if (r) return {};
        return core::errors::Fail(r.error());
      };
      switch (c.decoder) {
        case 0: return fail(DecodeSnapshotCMResponse(c.msg.view()));
        case 1: return fail(DecodeRankCMResponse(c.msg.view()));
        case 2: return fail(DecodeTradingDayResponse(c.msg.view()));
        default: return fail(DecodeTradingTimeResponse(c.msg.view()));
      }
    };
    Status st = run();
    ASSERT_FALSE(st.has_value());
    const core::errors::Error& err = st.error();
    EXPECT_EQ(err.text(), c.err);
    // The text alone would not show that the kind is still found through the column prefix, so it
    // is tested separately.
    if (c.kind != nullptr) {
      EXPECT_TRUE(core::errors::Is(err, *c.kind));
    }
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
