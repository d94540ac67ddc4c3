// Station bytes are untrusted: every decoder must survive any input. Run
// under the address sanitizer build to catch out-of-bounds reads.
#include <gtest/gtest.h>

#include <random>

#include "market-sdk/internal/dhproto/dhproto.h"
#include "testing/proto_builder/proto_builder.h"

namespace market_sdk::dhproto {
namespace {

using testsupport::Msg;

// Returns how many decoders accepted the body.
int DecodeWithAll(ByteView b) {
  int ok = 0;
  ok += DecodeKlineResponse(b).has_value();
  ok += DecodeSnapshotResponse(b).has_value();
  ok += DecodeServerInfoResponse(b).has_value();
  ok += DecodeStatusResponse(b).has_value();
  ok += DecodeSubscribeResponse(b).has_value();
  ok += DecodePushData(b).has_value();
  ok += DecodeSnapshotCMResponse(b).has_value();
  ok += DecodeRankCMResponse(b).has_value();
  ok += DecodeTradingDayResponse(b).has_value();
  ok += DecodeTradingTimeResponse(b).has_value();
  ok += DecodeRankResponse(b).has_value();
  ok += DecodeRangeRankResponse(b).has_value();
  ok += DecodeBlockDataResponse(b).has_value();
  ok += DecodeCapitalFlowResponse(b).has_value();
  ok += DecodeIndexResponse(b).has_value();
  ok += DecodeAuctionResponse(b).has_value();
  ok += DecodeMinuteResponse(b).has_value();
  ok += DecodeTradeDetailResponse(b).has_value();
  ok += DecodePriceDistResponse(b).has_value();
  ok += DecodeSingleCapitalResponse(b).has_value();
  ok += DecodeRealDataResponse(b).has_value();
  return ok;
}

TEST(GarbageTest, RandomBodiesNeverCrash) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 64);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> body(static_cast<std::size_t>(len(rng)));
    for (auto& b : body) b = static_cast<std::uint8_t>(byte(rng));
    DecodeWithAll(body);
  }
}

TEST(GarbageTest, NoTruncationOfAValidReplyPassesAsWhole) {
  Msg bar;
  bar.U(1, 1700000000).I(2, -100).U(3, 1052345).U(4, 1052000).U(5, 1053000).U(6, 99999).U(7, 123456789);
  Msg body;
  body.Sub(1, bar).Sub(1, bar).U(2, 2).Sub(3, bar).U(4, 2);
  auto full = DecodeKlineResponse(body.view());
  ASSERT_TRUE(full.has_value());
  for (std::size_t n = 0; n < body.bytes.size(); ++n) {
    ByteView cut(body.bytes.data(), n);
    auto k = DecodeKlineResponse(cut);
    DecodeWithAll(cut);
    // A cut body never yields the whole reply: it fails, or it ended at a
    // field boundary and lacks the fields after it.
    if (k) {
      bool whole = k->Historical.size() == 2 && k->Live.size() == 1 && k->LiveScale == 2;
      EXPECT_FALSE(whole) << "cut at " << n;
    }
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
