// Test support: asserts that two value series are identical to the last bit
// (signed zeros and NaN payloads included), naming the first bar that is not.
// Safe from any thread that runs a GoogleTest test.
#ifndef TESTING_SERIES_SERIES_BITS_H_
#define TESTING_SERIES_SERIES_BITS_H_

#include <string>

#include "market-sdk/value/float_series.h"

namespace testing_support {

// Adds a GoogleTest failure (prefixed by `what`) unless got and want have the
// same length, flags and number bits.
void ExpectSameBits(const market_sdk::value::FloatSeries& got, const market_sdk::value::FloatSeries& want,
                    const std::string& what);

}  // namespace testing_support

#endif  // TESTING_SERIES_SERIES_BITS_H_
