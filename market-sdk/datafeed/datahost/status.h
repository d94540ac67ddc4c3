// The reply records of the status ("/dh/status") and server-information
// ("/dh/si") queries in their JSON shape, which the binary road fills too,
// and their binary-protocol forms. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_
#define MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_

#include <optional>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/internal/dhproto/push.h"

namespace market_sdk::datahost {

// The status reply is the protocol's own: JSON "datas" holds the markets,
// each with "market" and "tradingday" (a flexible number).
using statusResponse = dhproto::StatusResponse;
const core::json::Fields<statusResponse>& statusResponseFields();

struct dhServerMarket {
  std::string code;
  std::optional<uint32_t> tradingday;  // flexible
  static const core::json::Fields<dhServerMarket>& JSONFields();
};

struct dhServerInfo {
  std::optional<uint64_t> timestamp;  // flexible
  std::vector<dhServerMarket> markets;
  static const core::json::Fields<dhServerInfo>& JSONFields();
};

// The empty status request from the "status" field table; the reply decodes
// straight into the record.
TcpCodec statusCodec(statusResponse* reply);
// The decoded binary reply in the JSON shape: the timestamp is always set
// (0 too), the protocol version is dropped.
dhServerInfo serverInfoFromDH(const dhproto::ServerInfo& info);
TcpCodec serverInfoCodec(dhServerInfo* reply);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_STATUS_H_
