// The reply records of the status ("/dh/status") and server-information
// ("/dh/si") queries in their JSON shape, which the binary road fills too,
// and their binary-protocol forms. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_
#define MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_

#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "market-sdk/datafeed/datahost/flexible.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/dhproto/kline.h"

namespace market_sdk::datahost {

struct statusEntry {
  std::string market;
  FlexibleInt64 tradingday;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

struct statusResponse {
  std::vector<statusEntry> datas;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

struct dhServerMarket {
  std::string code;
  std::optional<FlexibleUint32> tradingday;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

struct dhServerInfo {
  std::optional<FlexibleUint64> timestamp;
  std::vector<dhServerMarket> markets;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

// The empty status request from the "status" field table; the reply's
// market entries.
TcpCodec statusCodec(statusResponse* reply);
// The decoded binary reply in the JSON shape: the timestamp is always set
// (0 too), the protocol version is dropped.
dhServerInfo serverInfoFromDH(const dhproto::ServerInfo& info);
TcpCodec serverInfoCodec(dhServerInfo* reply);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_
