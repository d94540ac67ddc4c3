// Input rules shared by every market data query of the DataHost client:
// security codes, bar periods and price adjustments.
//
// Pure functions over read-only tables; safe from any thread.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_NORMALIZE_H_
#define MARKET_SDK_DATAFEED_DATAHOST_NORMALIZE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace market_sdk::datahost {

// "600000.SH" -> "sh600000", "000001" -> "sz000001", "rb2405.SQ" -> "sqrb2405":
// a two-letter market ("bj", "ds", "gq", "sh", "sq", "sz", "zj", "zs") in
// front of the code, inferred from the first digit of a six-digit stock code
// when not written. The code keeps the case it was written in.
core::errors::Result<std::string> NormalizeSecurity(std::string_view value);
// NormalizeSecurity for a query package: a refusal reads
// "<bad_query's text>: <refusal text>" and matches bad_query only.
core::errors::Result<std::string> normalizeQuerySecurity(const core::errors::Kind& bad_query,
                                                         std::string_view value);

// "1m", "5m", "15m", "30m", "60m", "120m", "day" (also for ""), "week", "month".
core::errors::Result<std::string> normalizePeriod(std::string_view value);
// "none" ("", "0"), "forward" ("1", "qfq"), "backward" ("2", "hfq").
core::errors::Result<std::string> normalizeAdjust(std::string_view value);
// The minutes of a minute period, 1 for "day", "week" and "month".
uint64_t periodMultiple(std::string_view period);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_NORMALIZE_H_
