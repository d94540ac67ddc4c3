/*
 * Checks the date parser and the JSON writer of the shared output helpers. The parser is driven by
 * one table that holds either the expected instant or the expected error text. The writer is run
 * on a small sample type while standard output is captured, so both its returned status and the
 * exact bytes are compared.
 */
#include "market-sdk-cmd/ravu-datafeed/output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/time/format.h"
#include "core/time/tz_for_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

TEST(ParseWhenTest, Table) {
  // Fixes the local zone, because parseWhen reads it; without this the +08:00 results would depend
  // on the machine.
  core::time::ScopedTZ tz("Asia/Shanghai");
  struct Case {
    std::string in;
    std::string want;  // RFC 3339 with nanoseconds, or the error text
    bool ok;
  };
  // The hour may have one digit and seconds may carry a fraction, but month and day need two
  // digits. Impossible dates such as 2023-02-29 fail rather than roll over, and a zone suffix is
  // refused.
  const Case cases[] = {
      {"2024-01-05T09:30:00", "2024-01-05T09:30:00+08:00", true},
      {"  2024-01-05 09:30:00\t", "2024-01-05T09:30:00+08:00", true},
      {"2024-01-05", "2024-01-05T00:00:00+08:00", true},
      {"2024-01-05 9:30:00", "2024-01-05T09:30:00+08:00", true},
      {"2024-01-05T09:30:00.250", "2024-01-05T09:30:00.25+08:00", true},
      {"2024-02-29", "2024-02-29T00:00:00+08:00", true},
      {"", "需要一个日期/时刻", false},
      {" \t ", "需要一个日期/时刻", false},
      {"2024-1-05", "日期/时刻不合法 \"2024-1-05\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
      {"2024-01-5", "日期/时刻不合法 \"2024-01-5\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
      {" 2024-04-31 ", "日期/时刻不合法 \"2024-04-31\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
      {"2023-02-29", "日期/时刻不合法 \"2023-02-29\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
      {"2024-01-05T09:30:00Z",
       "日期/时刻不合法 \"2024-01-05T09:30:00Z\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
      {"2024-01-05T09:30", "日期/时刻不合法 \"2024-01-05T09:30\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）",
       false},
      {"2024-01-05 24:00:00",
       "日期/时刻不合法 \"2024-01-05 24:00:00\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", false},
  };
  for (const auto& tc : cases) {
    auto got = parseWhen(tc.in);
    // Stops the test on a mismatch, so the branches below read only the side, value or error, that
    // is there.
    ASSERT_EQ(got.has_value(), tc.ok) << tc.in;
    if (tc.ok) {
      EXPECT_EQ(got->Format(core::time::RFC3339Nano), tc.want) << tc.in;
    } else {
      EXPECT_EQ(got.error().text(), tc.want) << tc.in;
    }
  }
}

struct Sample {
  std::string text;
  double value = 0;
  // Left unset by both tests; the writer puts an unset optional as null and keeps the key.
  std::optional<std::vector<int>> list;
  void WriteJSON(core::json::Writer& w) const {
    w.BeginObject();
    w.Field("text", text);
    w.Field("value", value);
    w.Field("list", list);
    w.EndObject();
  }
};

TEST(DumpTest, EncodingFailureIsReturnedAndNothingIsWritten) {
  // NaN cannot be written as JSON: the subcommand fails instead of printing
  // half a document.
  testing::internal::CaptureStdout();
  auto st = dump(Sample{"x", std::nan(""), std::nullopt});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "json: unsupported value: NaN");
  EXPECT_EQ(out, "");
}

TEST(DumpTest, IndentedWithEscapesAndNewline) {
  testing::internal::CaptureStdout();
  // A whole double of this size is written with plain digits, with no exponent and no decimal
  // point.
  auto st = dump(Sample{"<a&b>", 12345678, std::nullopt});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(out,
            "{\n  \"text\": \"\\u003ca\\u0026b\\u003e\",\n  \"value\": 12345678,\n  \"list\": null\n}\n");
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
