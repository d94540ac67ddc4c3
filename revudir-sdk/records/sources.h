// What a formula run reads from outside besides its bars: the clock and the
// random source. Callers may supply their own; the evaluator takes the
// system's when they are left empty.
//
// A run calls them from its own thread, one call at a time.
#ifndef REVUDIR_SDK_RECORDS_SOURCES_H_
#define REVUDIR_SDK_RECORDS_SOURCES_H_

#include <cstdint>
#include <functional>

#include "core/errors/errors.h"
#include "core/time/time.h"

namespace revudir_sdk::records {

// A uniform integer in [0, n), or the source's error.
using RandomIntn = std::function<core::errors::Result<int64_t>(int64_t n)>;
// The current instant.
using Clock = std::function<core::time::Time()>;

}  // namespace revudir_sdk::records

#endif  // REVUDIR_SDK_RECORDS_SOURCES_H_
