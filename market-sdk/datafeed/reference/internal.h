// Steps shared by the reference queries. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_REFERENCE_INTERNAL_H_
#define MARKET_SDK_DATAFEED_REFERENCE_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/time/time.h"
#include "core/time/zone.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "market-sdk/internal/filesync/database.h"

namespace market_sdk::reference {

// Knobs of the security search, so that tests can compare its plans: the
// largest name history searched through an in-memory copy, and whether
// queries without wildcards or commas take the shortcut through the name
// history. Both only change the speed, never the answer.
struct searchTuning {
  std::atomic<int64_t> namesCopyLimit{64 << 20};
  std::atomic<bool> shortcut{true};
};
searchTuning& tuning();

// UTC+8 named "CST": the exchange-local zone of every calendar date.
const core::time::Zone& calendarZone();

// The current generation, its failure as ErrNoGeneration ("%w: %s").
core::errors::Result<filesync::CurrentGeneration> currentGeneration(const Generation& g);

struct openedDatabase {
  filesync::Database db;
  std::string id;
};
// Current, then a lazily opened read-only handle on the generation's file.
core::errors::Result<openedDatabase> open(const Generation& g, std::string_view file);

// YYYYMMDD of the time in its own zone.
int64_t compactDate(const core::time::Time& t);
// Midnight UTC of a YYYYMMDD number ("date must be positive" for v <= 0,
// else the date parser's error).
core::errors::Result<core::time::Time> parseCompactDate(int64_t v);

}  // namespace market_sdk::reference

#endif  // MARKET_SDK_DATAFEED_REFERENCE_INTERNAL_H_
