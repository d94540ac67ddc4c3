// Minute stamps and the vault's clock.
//
// A minute stamp is a moment written as local wall-clock time without a zone,
// "2006-01-02 15:04": always written in the local zone and read back in the
// zone of the moment it is compared with (local in practice). Expiries and
// save times of the store, the token cache and the records built from them
// use it.
//
// The clock is core::time::Now unless a test installs another; install it
// before any other thread uses the vault. Everything else is pure.
#ifndef CREDVAULT_INTERNAL_VAULT_STAMP_H_
#define CREDVAULT_INTERNAL_VAULT_STAMP_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/time/time.h"

namespace credvault::vault {

inline constexpr std::string_view kMinuteLayout = "2006-01-02 15:04";

// The vault's notion of now.
core::time::Time Now();
// Replaces the clock (null restores the real one). For tests.
void SetClockForTest(std::function<core::time::Time()> clock);

// The stamp of t in the local zone (seconds are dropped, not rounded).
std::string MinuteStamp(const core::time::Time& t);
// Reads a stamp as wall-clock time in `zone`.
core::errors::Result<core::time::Time> ParseMinuteStamp(std::string_view stamp,
                                                        const core::time::Zone& zone);

// What a user typed as an expiry: empty (none), a positive duration from now
// ("1h", "720h", "1h30m"), or a date ("2026-12-31", midnight) or date and
// minute ("2026-12-31 23:59") in the zone of now. The result is a minute
// stamp, empty for none.
core::errors::Result<std::string> ParseExpiry(std::string_view raw, const core::time::Time& now);

// Whether now is strictly after the stamp; false for an empty or unreadable
// stamp.
bool expired(std::string_view stamp, const core::time::Time& now);

}  // namespace credvault::vault

#endif  // CREDVAULT_INTERNAL_VAULT_STAMP_H_
