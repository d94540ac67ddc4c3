// Bodies of the status reply ("status") and of push subscriptions ("ss"):
// the subscription request and its cancellation, the subscription reply and
// the pushed quote snapshots that arrive on the subscription's sequence.
//
// All functions are pure and may run concurrently; records are plain values.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_PUSH_H_
#define MARKET_SDK_INTERNAL_DHPROTO_PUSH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

struct MarketStatus {
  std::string Market;
  std::int64_t TradingDay = 0;
};

struct StatusResponse {
  std::vector<MarketStatus> Markets;
};

// The body of a subscription (Unsubscribe false) or of its cancellation.
// The subscription identifier travels in the request's options, not here.
struct SubscribeRequest {
  std::vector<std::string> Securities;
  bool Unsubscribe = false;

  // Subscribe: one field 1 per security in order, then the push address in
  // field 3. Unsubscribe: zero bytes.
  Result<std::vector<std::uint8_t>> Encode() const;
};

struct PushedSnapshot {
  std::string Security;
  ::market_sdk::dhproto::Snapshot Snapshot;
};

Result<StatusResponse> DecodeStatusResponse(ByteView body);
// The same into a caller's record (emptied first; empty again on failure).
Status DecodeStatusResponseInto(ByteView body, StatusResponse& out);
Result<MarketStatus> decodeMarketStatus(ByteView message);
Result<std::vector<std::string>> DecodeSubscribeResponse(ByteView body);
Result<std::vector<PushedSnapshot>> DecodePushData(ByteView body);
Result<PushedSnapshot> decodePushEntry(ByteView message);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_PUSH_H_
