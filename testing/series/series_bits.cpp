#include "testing/series/series_bits.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

void ExpectSameBits(const market_sdk::value::FloatSeries& got, const market_sdk::value::FloatSeries& want,
                    const std::string& what) {
  ASSERT_EQ(got.Len(), want.Len()) << what;
  ASSERT_EQ(got.Valid, want.Valid) << what;
  for (size_t i = 0; i < got.Len(); ++i) {
    ASSERT_EQ(std::memcmp(&got.Values[i], &want.Values[i], sizeof(double)), 0)
        << what << " bar " << i << ": " << got.Values[i] << " vs " << want.Values[i];
  }
}

}  // namespace testing_support
