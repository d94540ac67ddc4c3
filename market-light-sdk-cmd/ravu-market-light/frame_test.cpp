/*
 * Checks the command's text and argument helpers by calling them directly, without starting the
 * program or reaching a service. The usage page is compared as a whole string; date parsing and
 * output escaping run through tables of inputs and expected results. The tables also hold the
 * refused inputs, with the exact error wording, so a changed message fails here as well as a
 * changed value.
 */
#include "market-light-sdk-cmd/ravu-market-light/frame.h"

#include <gtest/gtest.h>

#include "core/time/format.h"
#include "core/time/tz_for_test.h"

namespace market_light_sdk_cmd::ravu_market_light {
namespace {

// The page as a person sees it: descriptions aligned by display columns
// (a Chinese character takes two).
TEST(FrameTest, UsagePage) {
  // Spacing is part of the expectation: one column more or less in the page fails the comparison.
  const std::string want =
      "用法：ravu-market-light <子命令> [flags] [参数]\n"
      "\n"
      "子命令（flags 放在参数前面）：\n"
      "\n"
      "服务：\n"
      "  health                      服务是否在答，答的是哪一版\n"
      "  capabilities                这个部署暴露了哪些能力\n"
      "\n"
      "行情：\n"
      "  bars    [-period P] [-adjust A] [-n 条数] [-before 键] <证券>\n"
      "                              查 K 线。P：1m 5m … day week month；\n"
      "                              A：none | forward(qfq) | backward(hfq)\n"
      "  quote   <证券>              查实时快照\n"
      "  minute  [-days N] <证券>    查分时；N 是要几个交易日的历史，0 只要当日\n"
      "  watch   <证券...>           订阅推送，Ctrl-C 退出；中断与缺口会明说\n"
      "\n"
      "分类：\n"
      "  dimensions                  有哪些分类维度\n"
      "  blocks    <维度>            某个维度下的板块（industry / region / concept …）\n"
      "  members   <板块ID>          板块成分股\n"
      "  classify  [-dim D] <证券>   一只证券的板块归属\n"
      "\n"
      "参考数据（输出 JSON）：\n"
      "  search      [-n 条数] [-start I] [-kinds K] <关键词>   证券检索\n"
      "  dividends   [-from D] [-to D] <证券>                   除权除息记录\n"
      "  sharechange -asof <日期> <证券>                        股本结构（截至某日）\n"
      "  financial   -field <字段> -asof <日期或时刻> <证券>    带观测时刻的财务查询\n"
      "  trading-day <日期>                                     这天开不开市，前后哪天开市\n"
      "  calendar    [-date 锚点] [-days 跨度]                  一段时间里的休市日\n"
      "\n"
      "环境变量：\n"
      "  RAVU_MARKET_LIGHT_URL    数据服务地址，如 http://127.0.0.1:8080\n"
      "\n"
      "证券代码带市场前缀，如 sh600519、sz000001。日期一律 YYYY-MM-DD。\n";
  EXPECT_EQ(usageText(), want);
}

TEST(FrameTest, DatesAndInstants) {
  // Dates without an offset are read in the local zone, so the zone is pinned: 2024-03-01 is
  // 1709222400 at +08:00 but would be 1709251200 in UTC.
  core::time::ScopedTZ tz("Asia/Shanghai");
  struct DateCase {
    std::string value;
    int64_t unix;  // -1: refused; 0: no date
  };
  // Blank input means no date, yet a space before a real date is refused: parseDate does not trim
  // what it parses.
  const DateCase dates[] = {
      {"", 0}, {"  ", 0}, {"2024-03-01", 1709222400}, {"2024/03/01", -1}, {" 2024-03-01", -1},
      {"2024-02-30", -1}, {"2024-3-1", -1},
  };
  for (const auto& c : dates) {
    auto t = parseDate(c.value, "-asof");
    if (c.unix < 0) {
      ASSERT_FALSE(t.has_value()) << c.value;
      // The refused value is quoted as typed, leading space included.
      EXPECT_EQ(t.error().text(), "-asof 要是 YYYY-MM-DD，收到 \"" + c.value + "\"");
    } else if (c.unix == 0) {
      // No date is a success holding the zero time, not an error.
      ASSERT_TRUE(t.has_value() && t->IsZero()) << c.value;
    } else {
      ASSERT_TRUE(t.has_value()) << c.value;
      EXPECT_EQ(t->Unix(), c.unix) << c.value;
    }
  }
  struct InstantCase {
    std::string value;
    int64_t unix;  // -1: refused
  };
  // Unlike parseDate, outer spaces are accepted here. Two spellings of one instant must agree:
  // 09:30 at +08:00 and 01:30Z both give 1709256600. The form with a T needs an offset; the form
  // with a space is read in the local zone.
  const InstantCase instants[] = {
      {"2024-03-01T09:30:00+08:00", 1709256600}, {"2024-03-01T01:30:00Z", 1709256600},
      {" 2024-03-01 09:30:00 ", 1709256600},      {"2024-03-01", 1709222400},
      {"2024-03-01T09:30:00", -1},                {"yesterday", -1},
  };
  for (const auto& c : instants) {
    auto t = parseInstant(c.value);
    if (c.unix < 0) {
      ASSERT_FALSE(t.has_value()) << c.value;
      EXPECT_EQ(t.error().text(), "-asof 要是 YYYY-MM-DD 或 RFC3339 时刻，收到 \"" + c.value + "\"");
    } else {
      ASSERT_TRUE(t.has_value()) << c.value;
      EXPECT_EQ(t->Unix(), c.unix) << c.value;
    }
  }
  // U+3000, the ideographic space, counts as blank too, so this reports a missing value, not a
  // malformed one.
  EXPECT_EQ(parseInstant(" \u3000").error().text(),
            "financial 必须给 -asof（观测时刻决定当时能看到哪一期）");
  // A given anchor passes through untouched, even with a leading space and one-digit month; only
  // the empty one becomes today.
  EXPECT_EQ(anchorOrToday(" 2024-1-1"), " 2024-1-1");
  EXPECT_EQ(anchorOrToday(""), core::time::Now().Format("2006-01-02"));
}

TEST(FrameTest, PeerTextCannotDriveTheTerminal) {
  struct Case {
    std::string in, out;
  };
  // The 31m literals stand apart because a hex escape takes every hex digit that follows: joined,
  // \x9B would swallow the 3 and the 1.
  const Case cases[] = {
      {"sh600519 {\"last\":1705.5}", "sh600519 {\"last\":1705.5}"},
      {"茅台\t", "茅台\\t"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"a\r\nb\x7f", "a\\r\\nb\\x7f"},
      {"\xC2\x9B" "31m", "\\u009b31m"},  // C1 CSI
      {"\x9B" "31m", "\\x9b31m"},         // a lone invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace market_light_sdk_cmd::ravu_market_light
