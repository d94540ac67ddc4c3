/*
 * Checks the JSON text of a security event observation, once with defaults and once filled, and
 * that the not-found kind survives wrapping. Both rows compare the whole string, which fixes the
 * key order and the time format together.
 */
#include "market-sdk/datacapability/capabilities.h"

#include "market-sdk/datacapability/datacapability.h"

#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "core/time/zone.h"

namespace market_sdk::datacapability {
namespace {

TEST(SecurityEventObservationJSON, WritesEveryKeyInOrder) {
  // A fixed offset keeps the expected text independent of the machine's own time zone: 1700000000
  // is 22:13:20 UTC, written as 06:13:20+08:00 on the next day.
  const auto z8 = core::time::Zone::Fixed(8 * 3600, "CST");
  SecurityEventObservation full;
  full.Security = "sh600000";
  full.EventType = std::string(kEventFinancialReportAnnouncement);
  full.EventDate = core::time::Time::FromParts(1700000000, 0, z8);
  // Half a second is written as .5, without trailing zeros; whole seconds get no fraction.
  full.VisibleAt = core::time::Time::FromParts(1700000001, 500000000, z8);
  // The one UTC time ends in Z beside the +08:00 ones, so each time is written in the zone it
  // carries.
  full.EffectiveAt = core::time::Time::FromParts(1700000002, 0, core::time::Zone::UTC());
  full.SourceURL = "https://example.invalid/a?b=1&c=2";
  full.CollectedAt = core::time::Time::FromParts(1700000003, 0, z8);
  full.EventID = "e1";

  struct Case {
    SecurityEventObservation obs;
    const char* want;
  } cases[] = {
      {SecurityEventObservation{},
       R"({"security":"","eventType":"","eventDate":"0001-01-01T00:00:00Z",)"
       R"("visibleAt":"0001-01-01T00:00:00Z","effectiveAt":"0001-01-01T00:00:00Z",)"
       R"("sourceUrl":"","collectedAt":"0001-01-01T00:00:00Z","eventId":""})"},
      {full,
       R"({"security":"sh600000","eventType":"financial-report-announcement",)"
       R"("eventDate":"2023-11-15T06:13:20+08:00","visibleAt":"2023-11-15T06:13:21.5+08:00",)"
       R"("effectiveAt":"2023-11-14T22:13:22Z","sourceUrl":"https://example.invalid/a?b=1\u0026c=2",)"
       R"("collectedAt":"2023-11-15T06:13:23+08:00","eventId":"e1"})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.obs);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SecurityEvents, NotFoundMatchesThroughWrapping) {
  core::errors::Error wrapped = core::errors::Wrap(ErrSecurityEventNotFound, "provider");
  EXPECT_TRUE(core::errors::Is(wrapped, ErrSecurityEventNotFound));
  EXPECT_EQ(wrapped.text(), "provider: security event observation not found");
  // The two kinds stay distinct: an event that was not found does not count as an unavailable
  // capability.
  EXPECT_FALSE(core::errors::Is(wrapped, ErrUnavailable));
}

}  // namespace
}  // namespace market_sdk::datacapability
