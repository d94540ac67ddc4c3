/*
 * Turns date and time arguments into instants in the local zone: the text is trimmed, then tried
 * against fixed layouts until one parses.
 */
#include "market-sdk-cmd/ravu-datafeed/output.h"

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/format.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;

errors::Result<core::time::Time> parseWhen(std::string_view value) {
  std::string_view text = core::text::TrimSpace(value);
  if (text.empty()) return errors::Fail(errors::Error::New("需要一个日期/时刻"));
  static constexpr std::string_view kLayouts[] = {"2006-01-02T15:04:05", "2006-01-02 15:04:05",
                                                  "2006-01-02"};
  for (auto layout : kLayouts) {
    auto t = core::time::ParseInLocation(layout, text, core::time::Zone::Local());
    // The first layout that parses wins; a failed try is dropped, since the message below covers
    // all layouts.
    if (t) return *t;
  }
  return errors::Fail(core::fmt::Errorf(
      "日期/时刻不合法 %q（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）", text));
}

errors::Result<core::time::Time> parseWhenGiven(std::string_view value) {
  // Tested before trimming: blanks alone still reach parseWhen and fail there.
  if (value.empty()) return core::time::Time{};
  return parseWhen(value);
}

}  // namespace market_sdk_cmd::ravu_datafeed
