// The bar reply record ("/dh/k") in its JSON shape, which the binary road
// fills too, and its conversion into bars. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_KLINE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/fields.h"
#include "market-sdk/datafeed/datahost/request.h"
#include "market-sdk/internal/dhproto/kline.h"
#include "market-sdk/market/bar.h"

namespace market_sdk::datahost {

// Bars one query may ask for, and the fewest a station is asked for.
inline constexpr uint32_t minBarCount = 50;
inline constexpr uint32_t maxBarCount = 1024;
// The right zone's end of a bar query: the stations' "up to now".
inline constexpr uint64_t dataHostRealtimeEndMS = 10596207065000ULL;

// The "frequency" of a bar query for a normalised period: 1 for the minute
// periods, 2 day, 3 week, 4 month.
uint64_t barFrequency(std::string_view period);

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
