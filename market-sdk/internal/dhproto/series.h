// Decoders of the series replies: "a" (call auction), "m" (minute sessions),
// "t" (trade detail), "p" (price distribution), "scf" (capital flow of one
// security) and "rd" (real data: bars of several securities).
//
// Prices and amounts stay scaled integers; each reply that carries rows must
// also carry its price precision, at most 8 (requireScale). Entry messages
// are matched by field number alone (a known number is read by its own rule
// whatever the tag's wire type); replies, days, groups and the capital-flow
// messages by (number, wire type). Pure functions, safe from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_SERIES_H_
#define MARKET_SDK_INTERNAL_DHPROTO_SERIES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

struct AuctionEntry {
  std::uint64_t TimeMillis = 0;
  std::int32_t Price = 0;
  std::uint64_t Volume = 0;
  std::uint64_t BuyRemain = 0;
  std::uint64_t SellRemain = 0;
};

struct Auction {
  std::vector<AuctionEntry> Entries;
  std::uint32_t Scale = 0;
};

struct MinuteEntry {
  std::uint64_t TimeSeconds = 0;
  std::int32_t Now = 0;
  std::uint64_t Volume = 0;
  std::int64_t Money = 0;
  float AveragePrice = 0;  // a real price, not scaled
  std::uint32_t NumTrades = 0;
  std::uint64_t BuyVolume = 0;
  std::uint64_t SellVolume = 0;
  std::int32_t IOPV = 0;
  std::uint64_t OpenInterest = 0;
};

struct MinuteDay {
  std::vector<MinuteEntry> Entries;
  std::uint64_t TradingDay = 0;
  std::int32_t PrevClose = 0;
};

struct Minutes {
  std::vector<MinuteDay> Historical;
  std::uint32_t HistoricalScale = 0;
  std::vector<MinuteDay> Live;
  std::uint32_t LiveScale = 0;
};

struct TradeEntry {
  std::uint64_t TimeMillis = 0;
  std::int32_t Price = 0;
  std::int64_t Volume = 0;
  std::uint64_t NumTrades = 0;
  std::int64_t Money = 0;
  std::uint32_t Direction = 0;
  std::int64_t InterestDiff = 0;
  std::int32_t IOPV = 0;
  std::optional<::market_sdk::dhproto::Snapshot> Snapshot;  // present only when field 9 arrived
  bool HasSnapshot = false;
};

struct Trades {
  std::vector<TradeEntry> Entries;
  std::uint32_t Scale = 0;
  std::uint32_t PrevClose = 0;
};

struct PriceLevel {
  std::int32_t Price = 0;
  std::uint64_t BuyVolume = 0;
  std::uint64_t SellVolume = 0;
  std::uint64_t UnknownVolume = 0;
  std::int64_t Money = 0;
  std::int32_t IOPV = 0;
};

struct PriceDistribution {
  std::vector<PriceLevel> Levels;
  std::uint32_t Scale = 0;
};

struct AskBid {
  float Ask = 0;
  float Bid = 0;
};

struct RealtimeCapital {
  AskBid SuperOrder, LargeOrder, MediumOrder, SmallOrder;
  AskBid InitiativeSuper, InitiativeLarge, InitiativeMedium, InitiativeSmall;
  float TotalAmount = 0;
};

struct HistoricalCapital {
  float BuySellMoney = 0;
  float InitiativeMoney = 0;
  float Amount = 0;
  std::uint32_t Date = 0;  // never 0 in a decoded row
};

// Amounts are 32-bit floats as sent; this reply has no price precision.
struct SingleCapitalFlow {
  std::vector<RealtimeCapital> Realtime;
  std::vector<HistoricalCapital> Historical;
};

// A real-data bar's prices run open, high, low, close and are unsigned.
struct RealDataBar {
  std::uint64_t TimeMillis = 0;
  std::uint32_t Open = 0;
  std::uint32_t High = 0;
  std::uint32_t Low = 0;
  std::uint32_t Close = 0;
  std::uint64_t Volume = 0;
  std::int64_t Money = 0;
  std::uint32_t Adjusted = 0;
};

struct RealDataSecurity {
  std::string Security;
  std::vector<RealDataBar> Bars;
  std::uint32_t Scale = 0;
};

Result<Auction> DecodeAuctionResponse(ByteView body);
Result<Minutes> DecodeMinuteResponse(ByteView body);
Result<Trades> DecodeTradeDetailResponse(ByteView body);
Result<PriceDistribution> DecodePriceDistResponse(ByteView body);
Result<SingleCapitalFlow> DecodeSingleCapitalResponse(ByteView body);
Result<std::vector<RealDataSecurity>> DecodeRealDataResponse(ByteView body);

Result<AuctionEntry> decodeAuctionEntry(ByteView message);
Result<MinuteDay> decodeMinuteDay(ByteView message);
Result<MinuteEntry> decodeMinuteEntry(ByteView message);
Result<TradeEntry> decodeTradeEntry(ByteView message);
Result<PriceLevel> decodePriceLevel(ByteView message);
Result<RealtimeCapital> decodeRealtimeCapital(ByteView message);
Result<AskBid> decodeAskBid(ByteView message);
Result<HistoricalCapital> decodeHistoricalCapital(ByteView message);
Result<RealDataSecurity> decodeRealDataSecurity(ByteView message);
Result<RealDataBar> decodeRealDataBar(ByteView message);

// The precision rule: rows without a precision, or a precision above 8, are
// refused; no rows need no precision.
Status requireScale(std::string_view what, std::size_t rows, bool saw, std::uint32_t scale);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_SERIES_H_
