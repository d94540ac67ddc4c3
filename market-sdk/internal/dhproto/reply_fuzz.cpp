// libFuzzer entry over every reply decoder: the first byte picks the decoder,
// the rest is the reply body. Decoders must fail cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "market-sdk/internal/dhproto/dhproto.h"

using namespace market_sdk::dhproto;

namespace {

template <auto Decode>
void Run(ByteView body) {
  (void)Decode(body);
}

using Decoder = void (*)(ByteView);
constexpr Decoder kDecoders[] = {
    Run<DecodeKlineResponse>,       Run<DecodeSnapshotResponse>,
    Run<DecodeServerInfoResponse>,  Run<DecodeSnapshotCMResponse>,
    Run<DecodeRankCMResponse>,      Run<DecodeTradingDayResponse>,
    Run<DecodeTradingTimeResponse>, Run<DecodeStatusResponse>,
    Run<DecodeSubscribeResponse>,   Run<DecodePushData>,
    Run<DecodeRankResponse>,        Run<DecodeCapitalGameResponse>,
    Run<DecodeRankReplayResponse>,  Run<DecodeRangeRankResponse>,
    Run<DecodeBlockDataResponse>,   Run<DecodeCapitalFlowResponse>,
    Run<DecodeIndexResponse>,       Run<DecodeAuctionResponse>,
    Run<DecodeMinuteResponse>,      Run<DecodeTradeDetailResponse>,
    Run<DecodePriceDistResponse>,   Run<DecodeSingleCapitalResponse>,
    Run<DecodeRealDataResponse>,
};
constexpr std::size_t kCount = sizeof kDecoders / sizeof kDecoders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kDecoders[data[0] % kCount](ByteView(data + 1, size - 1));
  return 0;
}
