/*
 * Checks the financial types through their public header: the content of the selector registry,
 * the independence of its copies, the JSON text of registry rows and observations, and the fixed
 * errors. Each registry test takes its own copy from FinanceSelectorRegistry(), so no test depends
 * on what another did or on the order they run in. The JSON test compares whole strings, which
 * fixes the key order as well as the values, and then reads one text back.
 */
#include "market-sdk/financial/financial.h"

#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "core/json/time_value.h"
#include "core/time/zone.h"

namespace market_sdk::financial {
namespace {

// The totals guard the table as a whole. 33 and 22 add up to the 55 rows, so a row with a third
// status, or a misspelt one, breaks the sums.
TEST(Registry, ReviewerCounts) {
  SelectorRegistry r = FinanceSelectorRegistry();
  ASSERT_EQ(r.size(), 55u);
  int real = 0, mock = 0, currency = 0;
  std::vector<int64_t> withEvent;
  for (const auto& [n, s] : r) {
    // The number is held twice, as the map key and inside the row, and the two must agree.
    EXPECT_EQ(n, s.Selector);
    if (s.VerificationStatus == "real-data-verified") ++real;
    if (s.VerificationStatus == "mock-verified") ++mock;
    if (s.Unit == "currency") ++currency;
    if (!s.EventType.empty()) {
      withEvent.push_back(n);
      // A row that names an event counts days, so its unit must be "day".
      EXPECT_EQ(s.Unit, "day") << n;
    }
  }
  EXPECT_EQ(real, 33);
  EXPECT_EQ(mock, 22);
  EXPECT_EQ(currency, 25);
  EXPECT_EQ(withEvent, (std::vector<int64_t>{80, 85, 90, 91}));
  // Absent numbers inside the range, and the neighbours 0 and 103 just outside it. This is a
  // sample: 55 rows leave 47 of the numbers 1 to 102 unused, and 25 of those are listed.
  for (int64_t gap : {2, 3, 4, 14, 26, 29, 33, 35, 36, 38, 41, 45, 47, 63, 65, 68, 79, 81, 84, 86,
                      89, 92, 98, 100, 101, 0, 103}) {
    EXPECT_EQ(r.count(gap), 0u) << gap;
  }
}

TEST(Registry, SpotRows) {
  SelectorRegistry r = FinanceSelectorRegistry();
  struct Case {
    int64_t n;
    SelectorSpec want;
  } cases[] = {
      {1, {1, "total-shares", "shares", "real-data-verified", ""}},
      {30, {30, "net-profit", "currency", "real-data-verified", ""}},
      {60, {60, "exercise-ratio", "underlying-unit/derivative-unit", "mock-verified", ""}},
      {80, {80, "financial-report-announcement-days", "day", "mock-verified",
            "financial-report-announcement"}},
      {91, {91, "equity-incentive-plan-days", "day", "mock-verified", "equity-incentive-plan"}},
      {102, {102, "ipo-issue-price", "currency/share", "mock-verified", ""}},
  };
  for (const auto& c : cases) {
    // The presence test comes first and ends the test on failure, because at() throws for a
    // missing key.
    ASSERT_EQ(r.count(c.n), 1u) << c.n;
    EXPECT_EQ(r.at(c.n), c.want) << c.n;
  }
}

TEST(Registry, CopiesAreIndependent) {
  SelectorRegistry a = FinanceSelectorRegistry();
  // Alters a value and also removes a key before the second copy is taken. With a shared map, b
  // would have 54 rows and "changed" under 30.
  a.at(30).Field = "changed";
  a.erase(1);
  SelectorRegistry b = FinanceSelectorRegistry();
  EXPECT_EQ(b.size(), 55u);
  EXPECT_EQ(b.at(30).Field, "net-profit");
}

TEST(JSONForms, OmitEmptyOptionalKeys) {
  const auto z8 = core::time::Zone::Fixed(8 * 3600, "CST");
  // 1700000000 is 22:13:20 UTC on 14 November 2023; eight hours east gives the 06:13:20 of the
  // next day in ts.
  const auto t = core::time::Time::FromParts(1700000000, 0, z8);
  Observation bare;
  bare.Security = "sz000001";
  bare.Field = "net-profit";
  bare.ReportPeriod = t;
  bare.AnnouncedAt = t;
  bare.Value = 1.5;
  bare.Unit = "currency";
  bare.SourceURL = "u";
  bare.CollectedAt = t;
  // Copied from bare, so the two texts differ just by the keys "currency" and "validThrough".
  Observation full = bare;
  full.Currency = "CNY";
  full.ValidThrough = t;
  const std::string ts = "\"2023-11-15T06:13:20+08:00\"";
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {*core::json::Marshal(FinanceSelectorRegistry().at(30)),
       R"({"selector":30,"field":"net-profit","unit":"currency","verificationStatus":"real-data-verified"})"},
      {*core::json::Marshal(FinanceSelectorRegistry().at(85)),
       R"({"selector":85,"field":"earnings-forecast-announcement-days","unit":"day",)"
       R"("verificationStatus":"mock-verified","eventType":"earnings-forecast-announcement"})"},
      {*core::json::Marshal(bare),
       R"({"security":"sz000001","field":"net-profit","reportPeriod":)" + ts +
           R"(,"announcedAt":)" + ts + R"(,"value":1.5,"unit":"currency","sourceUrl":"u","collectedAt":)" +
           ts + "}"},
      {*core::json::Marshal(full),
       R"({"security":"sz000001","field":"net-profit","reportPeriod":)" + ts +
           R"(,"announcedAt":)" + ts +
           R"(,"value":1.5,"unit":"currency","currency":"CNY","sourceUrl":"u","collectedAt":)" + ts +
           R"(,"validThrough":)" + ts + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  auto back = core::json::Unmarshal<Observation>(*core::json::Marshal(full), core::json::Mode::kStrict);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Value, 1.5);
  EXPECT_EQ(back->Currency, "CNY");
  ASSERT_TRUE(back->ValidThrough.has_value());
  // Compares the instant in Unix seconds, not the zone it was written in.
  EXPECT_EQ(back->ValidThrough->Unix(), 1700000000);
}

TEST(Errors, TextsAndMatching) {
  core::errors::Error e = core::errors::Wrap(ErrNotFound, "lookup");
  EXPECT_TRUE(core::errors::Is(e, ErrNotFound));
  // Wrapping must keep the kind, yet not make the error match the other one.
  EXPECT_FALSE(core::errors::Is(e, ErrCapabilityMissing));
  EXPECT_EQ(core::errors::Error(ErrNotFound).text(), "financial observation not found");
  EXPECT_EQ(core::errors::Error(ErrCapabilityMissing).text(),
            "financial data capability is not configured");
}

}  // namespace
}  // namespace market_sdk::financial
