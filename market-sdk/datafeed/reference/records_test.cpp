/*
 * Pins the exact JSON text of the reference records. Most cases fill a record, pass it with the
 * expected text to roundTrip, then change a member and check again. That covers key order, empty
 * lists, omitted members and escaping in both directions. The last case reads hand-written text
 * instead, to compare strict and lenient handling of an unknown key.
 */
#include "market-sdk/datafeed/reference/records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "core/time/time.h"

namespace market_sdk::reference {
namespace {

// A failed write is reported here without stopping the test; the empty string returned then also
// fails the caller's comparison.
template <class R>
std::string marshal(const R& r) {
  auto text = core::json::Marshal(r);
  EXPECT_TRUE(text.has_value()) << text.error().text();
  return text.value_or("");
}

// Writes, reads back strictly and writes again: the same bytes.
template <class R>
void roundTrip(const R& r, const std::string& want) {
  const std::string got = marshal(r);
  EXPECT_EQ(got, want);
  // Strict mode makes a key that is written but not known to the reader fail here.
  auto back = core::json::Unmarshal<R>(got, core::json::Mode::kStrict);
  // Must be fatal, since the next line dereferences the result. It leaves only roundTrip; the
  // calling test goes on.
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Comparing text avoids needing operator== on the records, and shows that a member was lost or
  // altered in reading if it appears in the text.
  EXPECT_EQ(marshal(*back), want);
}

TEST(ReferenceJSON, Calendar) {
  // Positional initialisation follows the declaration order in the header; swapping two string
  // members there would still compile but put values under the wrong keys.
  TradingCalendar cal{"20240105",   "notrade_day.txt", "Asia/Shanghai",
                      "2023-06-10", "2025-06-19",      {}};
  roundTrip(cal,
            R"({"generation":"20240105","sourceFile":"notrade_day.txt","timezone":"Asia/Shanghai",)"
            R"("from":"2023-06-10","to":"2025-06-19","nonTradingDates":[]})");
  cal.NonTradingDates = {"2024-06-15"};
  roundTrip(cal,
            R"({"generation":"20240105","sourceFile":"notrade_day.txt","timezone":"Asia/Shanghai",)"
            R"("from":"2023-06-10","to":"2025-06-19","nonTradingDates":["2024-06-15"]})");
  TradingDay day{"g", "notrade_day.txt", "2024-06-15", false, "2024-06-14", "2024-06-17"};
  roundTrip(day, R"({"generation":"g","sourceFile":"notrade_day.txt","date":"2024-06-15",)"
                 R"("isTrading":false,"previous":"2024-06-14","next":"2024-06-17"})");
}

TEST(ReferenceJSON, CorporateActionsLeaveOutWhatIsAbsent) {
  CorporateAction bare;
  // 1704412800 is 19727 days of 86400 seconds, exactly midnight UTC on 2024-01-05.
  bare.EffectiveDate = core::time::Unix(1704412800, 0).UTC();
  bare.SourceType = 2;
  CorporateAction full = bare;
  full.SourceType = 1;
  full.RatioBasis = "per_10_shares";
  // A present zero must survive as "stockDividendRatio":0, while bare, where the optional is
  // unset, shows no such key.
  full.StockDividendRatio = 0.0;
  full.CashDividendRatio = 25.911;
  full.AllotmentRatio = 0.3;
  full.AllotmentPriceRaw = 1250;
  full.Description = "10派25.911元 <&>";
  CorporateActions none{"sh600519", "g", "xrxd.db3", {}};
  roundTrip(none,
            R"({"security":"sh600519","generation":"g","sourceFile":"xrxd.db3","actions":[]})");
  CorporateActions two{"sh600519", "g", "xrxd.db3", {bare, full}};
  roundTrip(
      two, R"({"security":"sh600519","generation":"g","sourceFile":"xrxd.db3","actions":[)"
           R"({"effectiveDate":"2024-01-05T00:00:00Z","sourceType":2},)"
           R"({"effectiveDate":"2024-01-05T00:00:00Z","sourceType":1,"ratioBasis":"per_10_shares",)"
           R"("stockDividendRatio":0,"cashDividendRatio":25.911,"allotmentRatio":0.3,)"
           R"("allotmentPriceRaw":1250,"description":"10派25.911元 \u003c\u0026\u003e"}]})");
}

TEST(ReferenceJSON, ShareChangeKeepsTheZoneOfAsOf) {
  ShareChange sc;
  sc.Security = "sh600519";
  sc.Generation = "g";
  sc.SourceFile = "xrxd.db3";
  // The offset of 8 * 3600 = 28800 seconds appears as +08:00. The time stays 09:30 and is not
  // converted to 01:30Z; the zone name is not part of the text.
  sc.AsOf = core::time::Date(2024, 1, 5, 9, 30, 0, 0, core::time::Zone::Fixed(8 * 3600, "CST"));
  sc.EffectiveDate = core::time::Unix(1704412800, 0).UTC();
  sc.SourceType = 3;
  sc.TotalShares = 1256197900;
  roundTrip(sc, R"({"security":"sh600519","generation":"g","sourceFile":"xrxd.db3",)"
                R"("asOf":"2024-01-05T09:30:00+08:00","effectiveDate":"2024-01-05T00:00:00Z",)"
                R"("sourceType":3,"totalShares":1256197900})");
  // FloatShares was unset above and its key missing; set to 0 it must appear, ahead of
  // totalShares.
  sc.FloatShares = 0;
  roundTrip(sc, R"({"security":"sh600519","generation":"g","sourceFile":"xrxd.db3",)"
                R"("asOf":"2024-01-05T09:30:00+08:00","effectiveDate":"2024-01-05T00:00:00Z",)"
                R"("sourceType":3,"floatShares":0,"totalShares":1256197900})");
}

TEST(ReferenceJSON, SearchResult) {
  SearchResult r;
  r.Query = "银行";
  r.Generation = "g";
  r.SourceFile = "CodeTable.db3";
  r.SearchedFields = {"code", "name"};
  r.SearchedKinds = {"security"};
  r.Limit = 20;
  roundTrip(r, R"({"query":"银行","generation":"g","sourceFile":"CodeTable.db3",)"
               R"("searchedFields":["code","name"],"searchedKinds":["security"],"offset":0,)"
               R"("limit":20,"hasMore":false,"items":[]})");
  r.Offset = 2;
  r.HasMore = true;
  // The first item drops the blank longName and category from between filled members; the second
  // is blank beyond kind and code, yet keeps "name":"".
  r.Items = {Candidate{"security", "000001", "平安银行", "", "PAYH", "sz", "", "name", "平安银行"},
             Candidate{"function", "F1", "", "", "", "", "", "", ""}};
  roundTrip(r,
            R"({"query":"银行","generation":"g","sourceFile":"CodeTable.db3",)"
            R"("searchedFields":["code","name"],"searchedKinds":["security"],"offset":2,)"
            R"("limit":20,"hasMore":true,"items":[)"
            R"({"kind":"security","code":"000001","name":"平安银行","pinyin":"PAYH","market":"sz",)"
            R"("matchedField":"name","matchedValue":"平安银行"},)"
            R"({"kind":"function","code":"F1","name":""}]})");
}

// The same text is read twice: strict mode fails and names the unknown key, while the default mode
// ignores it and still fills Date. The other TradingDay keys are missing from the text, which the
// default mode accepts too.
TEST(ReferenceJSON, StrictReadingRefusesUnknownKeys) {
  auto got = core::json::Unmarshal<TradingDay>(R"({"date":"2024-06-14","bogus":1})",
                                               core::json::Mode::kStrict);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "json: unknown field \"bogus\"");
  auto lenient = core::json::Unmarshal<TradingDay>(R"({"date":"2024-06-14","bogus":1})");
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->Date, "2024-06-14");
}

}  // namespace
}  // namespace market_sdk::reference
