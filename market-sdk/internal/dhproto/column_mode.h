// Column-mode requests and replies: "scm" (snapshots of several securities),
// "rcm" (rank values of several securities), "tradingday" and "tradingtime".
//
// Requests put each item in a nested message in field 1 whose own fields are
// numbered from 10000. Replies are columns, one repeated field per quantity,
// each sent packed or value by value; values come back as the station sent
// them and the columns are not compared with each other. Pure functions,
// safe from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_COLUMN_MODE_H_
#define MARKET_SDK_INTERNAL_DHPROTO_COLUMN_MODE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

struct RankCMRequestEntry {
  std::uint32_t BlockID = 0;
  std::string Security;
  std::uint32_t ZSMinutes = 0;
};

struct SnapshotCMColumns {
  std::vector<std::string> Sec;
  std::vector<std::int64_t> Time;
  std::vector<float> Open, Now, High, Low, Volume, Money, UpLimit, DownLimit, PrevClose;
};

struct RankCMColumns {
  std::vector<std::string> Sec;
  std::vector<std::int64_t> Time;
  std::vector<float> ZSJ, Price, SF, Accer, LB, ZF;
};

struct TradingDayResponse {
  std::vector<std::int64_t> Dates;
};

struct TradingTimeResponse {
  std::vector<std::int64_t> Times;
};

// The encoders test nothing: no trimming, empty securities are sent.
std::vector<std::uint8_t> EncodeSnapshotCMRequest(const std::vector<std::string>& securities);
std::vector<std::uint8_t> EncodeRankCMRequest(const std::vector<RankCMRequestEntry>& entries);
std::vector<std::uint8_t> EncodeTradingDayRequest(std::string_view security,
                                                  std::string_view start_date,
                                                  std::int64_t offset);
std::vector<std::uint8_t> EncodeTradingTimeRequest(std::string_view security,
                                                   std::string_view start_time,
                                                   std::int64_t offset);

// Column failures come back as "<fn> column %d: %w"; tag failures unchanged.
Result<SnapshotCMColumns> DecodeSnapshotCMResponse(ByteView body);
Result<RankCMColumns> DecodeRankCMResponse(ByteView body);
Result<TradingDayResponse> DecodeTradingDayResponse(ByteView body);
Result<TradingTimeResponse> DecodeTradingTimeResponse(ByteView body);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_COLUMN_MODE_H_
