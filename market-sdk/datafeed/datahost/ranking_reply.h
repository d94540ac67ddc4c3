// The reply records of the ranking queries in their JSON shape, which the
// binary road fills too, and the converters of the binary replies into
// them. Internal to the package.
//
// Numbers may arrive quoted; "pdp" of a real-data column is absent when
// missing or null.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_RANKING_REPLY_H_
#define MARKET_SDK_DATAFEED_DATAHOST_RANKING_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/fields.h"

namespace market_sdk::dhproto {
struct Column;
struct Ranking;
struct CapitalFlow;
struct IndexQuote;
struct RealDataSecurity;
}  // namespace market_sdk::dhproto

namespace market_sdk::datahost {

struct rankColumn {
  std::vector<int64_t> idatas;  // time, status, then others
  std::string sec;
  std::vector<double> fdatas;
  static const core::json::Fields<rankColumn>& JSONFields();
};

struct rankEnvelope {
  std::vector<rankColumn> datas;
  uint32_t start_idx = 0;
  uint32_t date = 0;  // capital-flow top list
  static const core::json::Fields<rankEnvelope>& JSONFields();
};

struct indexColumn {
  std::string sec;
  double close = 0;
  double prev_close = 0;
  double total_money = 0;
  double open = 0;
  double volume = 0;
  static const core::json::Fields<indexColumn>& JSONFields();
};

struct indexResponse {
  std::vector<indexColumn> datas;
  static const core::json::Fields<indexResponse>& JSONFields();
};

struct dhRealBar {
  uint64_t time = 0;
  int64_t open = 0;
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
  uint64_t volume = 0;
  int64_t money = 0;
  int64_t adjusted = 0;
  static const core::json::Fields<dhRealBar>& JSONFields();
};

struct dhRealColumn {
  std::string sec;
  std::vector<dhRealBar> datas;
  std::optional<uint32_t> pdp;
  static const core::json::Fields<dhRealColumn>& JSONFields();
};

struct dhRealDataResponse {
  std::vector<dhRealColumn> col;
  static const core::json::Fields<dhRealDataResponse>& JSONFields();
};

// 32-bit floats widened, in order.
std::vector<rankColumn> rankColumnsFromDH(const std::vector<dhproto::Column>& cols);
rankEnvelope rankEnvelopeFromRanking(const dhproto::Ranking& r);
rankEnvelope rankEnvelopeFromColumns(const std::vector<dhproto::Column>& cols);
rankEnvelope rankEnvelopeFromCapitalFlow(const dhproto::CapitalFlow& cf);
indexResponse indexColumnsFromDH(const std::vector<dhproto::IndexQuote>& quotes);
// "pdp" is always present on this road; times in milliseconds.
dhRealDataResponse realDataFromDH(const std::vector<dhproto::RealDataSecurity>& groups);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_RANKING_REPLY_H_
