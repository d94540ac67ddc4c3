/*
 * Maps the wire field numbers of four replies and records onto struct members and runs incoming
 * bytes through those maps. An outer table keeps a pointer to its nested table, so the tables are
 * function-local statics: the inner one is complete before the outer one and is destroyed after
 * it. The decode functions add no rules of their own beyond the resets in DecodeKlineResponseInto.
 */
#include "market-sdk/internal/dhproto/kline.h"

#include "market-sdk/internal/dhproto/message_table.h"

namespace market_sdk::dhproto {

// Rows 11 and 15 also set a presence flag, because a sent 0 would otherwise look the same as an
// absent field.
const MessageTable<Bar>& BarTable() {
  // The bar's prices run open, close, low, high.
  static const MessageTable<Bar> table(
      {Varint(1, &Bar::Time), Varint(2, &Bar::Open), Varint(3, &Bar::Close),
       Varint(4, &Bar::Low), Varint(5, &Bar::High), Varint(6, &Bar::Volume),
       Varint(7, &Bar::Money), Varint(11, &Bar::OpenInterest, &Bar::HasOpenInterest),
       Varint(15, &Bar::SettlePrice, &Bar::HasSettlePrice)},
      {.wrap = "bar field %d: %w"});
  return table;
}

const MessageTable<KlineResponse>& KlineTable() {
  // No wrap is given, so a cut scale or bar block is reported without a field number.
  static const MessageTable<KlineResponse> table({
      Repeated(1, &KlineResponse::Historical, BarTable()),
      Varint(2, &KlineResponse::HistoricalScale),
      Repeated(3, &KlineResponse::Live, BarTable()),
      Varint(4, &KlineResponse::LiveScale),
  });
  return table;
}

// Rows 32 and above are found by a scan of the rows, the lower ones through the tag array.
const MessageTable<Snapshot>& SnapshotTable() {
  // Here field 4 is the high and field 5 the low.
  static const MessageTable<Snapshot> table(
      {Varint(1, &Snapshot::Time), Varint(2, &Snapshot::Open), Varint(3, &Snapshot::Now),
       Varint(4, &Snapshot::High), Varint(5, &Snapshot::Low), Varint(6, &Snapshot::Volume),
       Varint(7, &Snapshot::Money), Varint(12, &Snapshot::Status), Varint(14, &Snapshot::Scale),
       Varint(32, &Snapshot::UpLimit), Varint(33, &Snapshot::DownLimit),
       Varint(34, &Snapshot::PrevClose), Varint(66, &Snapshot::UpAll, &Snapshot::HasUpAll),
       Varint(67, &Snapshot::DownAll, &Snapshot::HasDownAll)},
      {.wrap = "snapshot field %d: %w"});
  return table;
}

namespace {

const MessageTable<MarketDay>& MarketDayTable() {
  static const MessageTable<MarketDay> table({
      Text(1, &MarketDay::Code),
      Varint(2, &MarketDay::TradingDay),
  });
  return table;
}

const MessageTable<ServerInfo>& ServerInfoTable() {
  static const MessageTable<ServerInfo> table(
      {Varint(1, &ServerInfo::Version), Varint(2, &ServerInfo::Timestamp),
       Repeated(4, &ServerInfo::Markets, MarketDayTable())},
      {.wrap = "server info field %d: %w"});
  return table;
}

}  // namespace

Result<Bar> decodeBar(ByteView message) { return BarTable().Decode(message); }

Result<Snapshot> DecodeSnapshotResponse(ByteView body) { return SnapshotTable().Decode(body); }

Result<KlineResponse> DecodeKlineResponse(ByteView body) { return KlineTable().Decode(body); }

Status DecodeKlineResponseInto(ByteView body, KlineResponse& out) {
  // Repeated rows append, so bars left from an earlier reply would stay in front of the new ones.
  out = KlineResponse{};
  auto st = KlineTable().DecodeInto(body, out);
  // Bars read before the failure are already in the lists; drop them so that no partial reply is
  // seen.
  if (!st) out = KlineResponse{};
  return st;
}

Result<MarketDay> decodeMarketDay(ByteView message) { return MarketDayTable().Decode(message); }

Result<ServerInfo> DecodeServerInfoResponse(ByteView body) {
  return ServerInfoTable().Decode(body);
}

}  // namespace market_sdk::dhproto
