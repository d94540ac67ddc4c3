// The bar reply record ("/dh/k") in its JSON shape, which the binary road
// fills too, and its conversion into bars. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_

#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "market-sdk/datafeed/datahost/flexible.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/market/bar.h"

namespace market_sdk::datahost {

struct klinePoint {
  FlexibleUint64 time;
  FlexibleInt64 open, close, low, high;
  FlexibleUint64 volume;
  FlexibleInt64 money;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

struct klineResponse {
  std::vector<klinePoint> left_datas;  // history zone
  FlexibleUint32 left_pdp;             // its price precision; 0 when missing
  std::vector<klinePoint> right_datas; // live zone
  FlexibleUint32 right_pdp;
  core::errors::Status DecodeJSON(const core::json::Value& v, core::json::Mode mode);
};

// The binary-protocol form of a bar request; fills `reply`.
TcpCodec klineCodec(const Request& request, klineResponse* reply);

// One zone's bars: prices scaled, price-less bars dropped, sorted by time,
// a repeated time refused.
core::errors::Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_
