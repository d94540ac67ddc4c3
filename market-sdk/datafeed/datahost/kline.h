// The bar reply record ("/dh/k") in its JSON shape, which the binary road
// fills too, and its conversion into bars. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_

#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/market/bar.h"

namespace market_sdk::datahost {

// The reply record is the protocol's own bar reply: JSON "left_datas" and
// "left_pdp" are the history zone (Historical, HistoricalScale), "right_datas"
// and "right_pdp" the live zone; every number may be quoted. A binary reply
// decodes straight into it.
using klineResponse = dhproto::KlineResponse;
const core::json::Fields<klineResponse>& klineResponseFields();

// The binary-protocol form of a bar request; fills `reply`.
TcpCodec klineCodec(const Request& request, klineResponse* reply);

// One zone's bars: prices scaled, price-less bars dropped, sorted by time,
// a repeated time refused.
core::errors::Result<std::vector<market::Bar>> barsFromResponse(const klineResponse& reply);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_
