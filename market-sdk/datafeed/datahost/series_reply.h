// The reply records of the trade-detail ("/dh/t"), call-auction ("/dh/a"),
// price-distribution ("/dh/p") and capital-flow ("/dh/scf") queries in their
// JSON shape, which the binary road fills too. Internal to the package.
//
// Row members are 0 when missing and may be quoted; "pdp" is absent when
// missing or null. Capital-flow values are plain JSON numbers.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_SERIES_REPLY_H_
#define MARKET_SDK_DATAFEED_DATAHOST_SERIES_REPLY_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "core/time/time.h"
#include "market-sdk/datafeed/datahost/request.h"

namespace market_sdk::dhproto {
struct Trades;
struct Auction;
struct PriceDistribution;
struct SingleCapitalFlow;
}  // namespace market_sdk::dhproto

namespace market_sdk::datahost {

struct dhTradeRow {
  uint64_t time = 0;  // Unix milliseconds
  int64_t price = 0;
  int64_t volume = 0;
  uint64_t num_trades = 0;
  int64_t money = 0;
  uint32_t ntype = 0;  // direction code
  int64_t interest_diff = 0;
  int64_t iopv = 0;
  static const core::json::Fields<dhTradeRow>& JSONFields();
};

struct dhTradeResponse {
  std::vector<dhTradeRow> datas;
  std::optional<uint32_t> pdp;
  uint32_t prev_close = 0;
  static const core::json::Fields<dhTradeResponse>& JSONFields();
};

struct dhAuctionRow {
  uint64_t time = 0;  // Unix milliseconds
  int64_t price = 0;
  uint64_t volume = 0;
  uint64_t buyv = 0;
  uint64_t sellv = 0;
  static const core::json::Fields<dhAuctionRow>& JSONFields();
};

struct dhAuctionResponse {
  std::vector<dhAuctionRow> datas;
  std::optional<uint32_t> pdp;
  static const core::json::Fields<dhAuctionResponse>& JSONFields();
};

struct dhPriceDistRow {
  int64_t price = 0;
  uint64_t nbuy = 0;
  uint64_t nsell = 0;
  uint64_t nunk = 0;
  int64_t money = 0;
  static const core::json::Fields<dhPriceDistRow>& JSONFields();
};

struct dhPriceDistResponse {
  std::vector<dhPriceDistRow> datas;
  std::optional<uint32_t> pdp;
  static const core::json::Fields<dhPriceDistResponse>& JSONFields();
};

struct dhCapitalValue {
  double ask = 0;
  double bid = 0;
  static const core::json::Fields<dhCapitalValue>& JSONFields();
};

struct dhCapitalRealtime {
  dhCapitalValue bs_super_order, bs_large_order, bs_medium_order, bs_small_order;
  double real_amount = 0;
  static const core::json::Fields<dhCapitalRealtime>& JSONFields();
};

struct dhCapitalHistory {
  double bs_money = 0;
  double intia_money = 0;
  double amount = 0;
  uint32_t date = 0;  // flexible
  static const core::json::Fields<dhCapitalHistory>& JSONFields();
};

struct dhCapitalResponse {
  std::vector<dhCapitalRealtime> realcol;
  std::vector<dhCapitalHistory> hisdatas;
  static const core::json::Fields<dhCapitalResponse>& JSONFields();
};

// The binary replies in the JSON shape: "pdp" always present, 32-bit prices
// widened with their sign, 32-bit floats widened; what the JSON shape has
// no member for is dropped.
dhTradeResponse tradesFromDH(const dhproto::Trades& t);
dhAuctionResponse auctionFromDH(const dhproto::Auction& a);
dhPriceDistResponse priceDistFromDH(const dhproto::PriceDistribution& p);
dhCapitalResponse capitalFromDH(const dhproto::SingleCapitalFlow& c);

TcpCodec tradesCodec(const Request& request, dhTradeResponse* reply);
TcpCodec auctionCodec(const Request& request, dhAuctionResponse* reply);
TcpCodec priceDistCodec(const Request& request, dhPriceDistResponse* reply);
TcpCodec capitalCodec(const Request& request, dhCapitalResponse* reply);

// A capital-flow history date: a YYYYMMDD number (10,000,000..99,991,231) at
// midnight, else Unix seconds (below 1e10) or milliseconds; in UTC+8 ("CST").
core::errors::Result<core::time::Time> capitalFlowDate(int64_t v);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_SERIES_REPLY_H_
