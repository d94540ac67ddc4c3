// Decoders of the bar ("k"), snapshot ("s") and server-information ("si")
// replies.
//
// They only read: prices stay scaled integers (real value x 10^precision) and
// times stay in the station's unit; scaling, precision checks and time
// interpretation belong to the client. No value is range-checked here.
// Records are plain values owned by the caller. All functions are pure and
// may run concurrently.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_KLINE_H_
#define MARKET_SDK_INTERNAL_DHPROTO_KLINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

// One bar as the station sends it. On the wire the prices run open, close,
// low, high (fields 2 to 5), unlike the snapshot.
struct Bar {
  std::uint64_t Time = 0;
  std::int64_t Open = 0;
  std::int64_t Close = 0;
  std::int64_t Low = 0;
  std::int64_t High = 0;
  std::uint64_t Volume = 0;
  std::int64_t Money = 0;
  std::uint64_t OpenInterest = 0;
  bool HasOpenInterest = false;
  std::int64_t SettlePrice = 0;
  bool HasSettlePrice = false;

  bool operator==(const Bar&) const = default;
};

struct KlineResponse {
  std::vector<Bar> Historical;
  std::uint32_t HistoricalScale = 0;
  std::vector<Bar> Live;
  std::uint32_t LiveScale = 0;
};

// The state of one security at one moment. On the wire field 4 is the high
// and field 5 the low.
struct Snapshot {
  std::uint64_t Time = 0;
  std::int64_t Open = 0;
  std::int64_t Now = 0;
  std::int64_t High = 0;
  std::int64_t Low = 0;
  std::uint64_t Volume = 0;
  std::int64_t Money = 0;
  std::int64_t Status = 0;
  std::uint32_t Scale = 0;
  std::int64_t UpLimit = 0;
  std::int64_t DownLimit = 0;
  std::int64_t PrevClose = 0;
  std::uint32_t UpAll = 0;
  bool HasUpAll = false;
  std::uint32_t DownAll = 0;
  bool HasDownAll = false;

  bool operator==(const Snapshot&) const = default;
};

struct MarketDay {
  std::string Code;
  std::uint32_t TradingDay = 0;
};

struct ServerInfo {
  std::uint64_t Version = 0;
  std::uint64_t Timestamp = 0;
  std::vector<MarketDay> Markets;
};

template <class T>
class MessageTable;

// The tables of the bar, bar reply and snapshot messages (message_table.h).
const MessageTable<Bar>& BarTable();
const MessageTable<KlineResponse>& KlineTable();
const MessageTable<Snapshot>& SnapshotTable();

// Failures: a tag failure unchanged; a nested bar's failure with the bar's
// own "bar field %d: %w" wrapping.
Result<KlineResponse> DecodeKlineResponse(ByteView body);
// The same into a caller's record (emptied first; empty again on failure).
Status DecodeKlineResponseInto(ByteView body, KlineResponse& out);
Result<Bar> decodeBar(ByteView message);
// Value failures as "snapshot field %d: %w".
Result<Snapshot> DecodeSnapshotResponse(ByteView body);
// Value failures as "server info field %d: %w"; market-day failures unchanged.
Result<ServerInfo> DecodeServerInfoResponse(ByteView body);
Result<MarketDay> decodeMarketDay(ByteView message);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_KLINE_H_
