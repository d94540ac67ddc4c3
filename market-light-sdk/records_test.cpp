/*
 * Sends JSON text through the records and back to pin down the exact bytes: key order, escaping,
 * and which fields are left out or written as null. The echo helper does the round trip for the
 * first test; the second decodes the financial observation directly, since its interest lies in
 * the extra time and in which error is reported.
 */
#include "market-light-sdk/records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"

namespace market_light_sdk::marketlight {
namespace {

namespace json = core::json;

// Reads the service's text and writes it back: the bytes the command line
// prints.
template <class R>
std::string echo(const std::string& text) {
  auto rec = json::Unmarshal<R>(text);
  // Expectations, not assertions, because an assertion needs a function that returns void. On
  // failure an empty record or string stands in, so the comparison in the caller fails too and
  // shows which row broke.
  EXPECT_TRUE(rec.has_value()) << rec.error().text();
  auto back = json::Marshal(rec.value_or(R{}));
  EXPECT_TRUE(back.has_value()) << back.error().text();
  return back.value_or("");
}

TEST(RecordsJSON, WrittenBackWithTheServiceKeys) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {echo<Health>(R"({"VERSION":"1","status":"ok","x":1})"), R"({"status":"ok","version":"1"})"},
      {echo<Capabilities>(R"({"version":"2"})"), R"({"version":"2","capabilities":null})"},
      {echo<Capabilities>(R"({"capabilities":[]})"), R"({"version":"","capabilities":[]})"},
      {echo<Dimensions>(R"({"dimensions":["industry"]})"), R"({"dimensions":["industry"]})"},
      {echo<Blocks>(R"({"dimension":"d","blocks":[{"blockId":2,"name":"<&>","level":1},)"
                    R"({"blockId":3,"parent":2}],"provenance":{"source":"s","retrieved":""}})"),
       R"({"dimension":"d","blocks":[{"blockId":2,"name":"\u003c\u0026\u003e","dimension":"",)"
       R"("level":1},{"blockId":3,"name":"","dimension":"","level":0,"parent":2}],)"
       R"("provenance":{"source":"s","version":""}})"},
      {echo<BlockMembers>(R"({"block":{"blockId":7},"securities":null,)"
                          R"("provenance":{"version":"v","retrieved":"2024-03-01"}})"),
       R"({"block":{"blockId":7,"name":"","dimension":"","level":0},"securities":null,)"
       R"("provenance":{"source":"","version":"v","retrieved":"2024-03-01"}})"},
      {echo<Classification>(R"({"security":"sh600519","blocks":[]})"),
       R"({"security":"sh600519","dimension":"","blocks":[],)"
       R"("provenance":{"source":"","version":""}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RecordsJSON, FinancialObservationTakesItsAskedTime) {
  auto dto = json::Unmarshal<financialObservationDTO>(
      R"({"security":"sh600519","value":1.5,"asOf":"2024-04-01T00:00:00Z","x":1})");
  ASSERT_TRUE(dto.has_value()) << dto.error().text();
  EXPECT_EQ(dto->Observation.Security, "sh600519");
  EXPECT_EQ(dto->Observation.Value, 1.5);
  // Midnight UTC on 1 April 2024 in Unix seconds, so the time was read as an instant in its stated
  // zone.
  EXPECT_EQ(dto->AsOf.Unix(), 1711929600);

  // The observation's own error comes first, wherever the keys stand.
  struct Case {
    std::string text, err;
  } cases[] = {
      {R"({"asOf":5,"value":"x"})",
       "json: cannot unmarshal string into field value of type float64"},
      {R"({"asOf":5,"value":1})", "Time.UnmarshalJSON: input is not a JSON string"},
  };
  // Both rows have a bad asOf. The first also has a bad value and reports only that; the second
  // has a good value, so the time's error comes through.
  for (const auto& c : cases) {
    auto bad = json::Unmarshal<financialObservationDTO>(c.text);
    ASSERT_FALSE(bad.has_value()) << c.text;
    EXPECT_EQ(bad.error().text(), c.err);
  }
}

}  // namespace
}  // namespace market_light_sdk::marketlight
