// Decoders of the ranking replies: rows of (security, float values, integer
// values) for "r", "cg", "rr", "rrk", "bd" and "cf", and the index overview
// "i". Which ranking column each value is, by position, is the ranking
// client's business. Every decoded security code must pass
// checkSecurityText, so a wrong row layout shows up as an error naming the
// layout instead of as garbage codes.
//
// Failures are returned unchanged, without context. Pure functions, safe
// from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_RANKING_H_
#define MARKET_SDK_INTERNAL_DHPROTO_RANKING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

// Where a row keeps its parts (field numbers; integers -1 when absent).
struct columnLayout {
  std::int64_t security;
  std::int64_t floats;
  std::int64_t integers;
};

inline constexpr columnLayout layoutFirstSlot{1, 2, -1};  // "rrk"
inline constexpr columnLayout layoutSecondSlot{2, 3, 1};  // "r", "cg", "rr", "bd", "cf"

// One decoded row.
struct Column {
  std::string Security;
  std::vector<float> Floats;
  std::vector<std::int64_t> Integers;
};

struct Ranking {
  std::vector<Column> Rows;
  std::uint32_t StartIndex = 0;
};

struct CapitalFlow {
  std::vector<Column> Rows;
  std::uint32_t Date = 0;
};

struct IndexQuote {
  std::string Security;
  float Close = 0;
  float PrevClose = 0;
  float TotalMoney = 0;
  float Open = 0;
  std::uint64_t Volume = 0;
};

Result<Column> decodeColumn(ByteView row, const columnLayout& layout);

Result<Ranking> DecodeRankResponse(ByteView body);         // "r"
Result<Ranking> DecodeCapitalGameResponse(ByteView body);  // "cg"
Result<Ranking> DecodeRankReplayResponse(ByteView body);   // "rr"
Result<Ranking> DecodeRangeRankResponse(ByteView body);    // "rrk"
Result<std::vector<Column>> DecodeBlockDataResponse(ByteView body);  // "bd"
Result<CapitalFlow> DecodeCapitalFlowResponse(ByteView body);        // "cf"
Result<std::vector<IndexQuote>> DecodeIndexResponse(ByteView body);  // "i"
Result<IndexQuote> decodeIndexEntry(ByteView entry);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_RANKING_H_
