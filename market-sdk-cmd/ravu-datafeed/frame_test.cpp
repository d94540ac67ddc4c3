// The frame of the built program: start-up words, usage, flag errors and
// exit statuses, run as a child process.
#include <gtest/gtest.h>

#include "core/text/utf8.h"
#include "market-sdk-cmd/ravu-datafeed/frame.h"
#include "testing/subprocess/subprocess.h"
#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using testsupport::RunProgram;

using testing::kProgram;

// Replaces "USAGE" in an expected text by the usage page.
std::string WithUsage(std::string text) {
  // Replaces the first occurrence only; 5 is the length of the placeholder. A text without it
  // comes back unchanged, so each table row can be passed through here.
  if (auto at = text.find("USAGE"); at != std::string::npos) text.replace(at, 5, usageText());
  return text;
}

TEST(FrameTest, WordsAndSubcommandNames) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // Rows with the placeholder expect the usage page ahead of the error. The two bars rows have
  // none: the name was recognised, and the complaint comes from the subcommand. In the last row
  // the blank arguments are joined and trimmed to nothing, which gives the same message as no
  // argument.
  const Case cases[] = {
      {{}, "", "USAGEravu-datafeed: 缺少子命令\n", 1},
      {{"help"}, "", "USAGE", 0},
      {{"-h"}, "", "USAGE", 0},
      {{"--help"}, "", "USAGE", 0},
      {{"help", "-zzz", "bars"}, "", "USAGE", 0},
      // One dash -help is a subcommand name, not a help word.
      {{"-help"}, "", "USAGEravu-datafeed: 未知子命令 \"-help\"\n", 1},
      {{"version"}, "0.1.0\n", "", 0},
      {{"-version"}, "0.1.0\n", "", 0},
      {{"--version"}, "0.1.0\n", "", 0},
      {{"version", "bars", "-zzz"}, "0.1.0\n", "", 0},
      {{"Version"}, "", "USAGEravu-datafeed: 未知子命令 \"Version\"\n", 1},
      {{"nosuch", "-json", "x y"}, "", "USAGEravu-datafeed: 未知子命令 \"nosuch\"\n", 1},
      {{"bar\"s\t"}, "", "USAGEravu-datafeed: 未知子命令 \"bar\\\"s\\t\"\n", 1},
      {{"bars"}, "", "ravu-datafeed: bars 需要一个证券代码\n", 1},
      {{"bars", "-n", "60", " ", "\t"}, "", "ravu-datafeed: bars 需要一个证券代码\n", 1},
  };
  for (const auto& tc : cases) {
    auto got = RunProgram(kProgram, tc.args);
    // The first row has no arguments, so taking element 0 without this test would read past an
    // empty vector.
    std::string label = tc.args.empty() ? "(none)" : tc.args[0];
    EXPECT_EQ(got.out, tc.out) << label;
    EXPECT_EQ(got.err, WithUsage(tc.err)) << label;
    EXPECT_EQ(got.status, tc.status) << label;
  }
}

TEST(FrameTest, FlagErrorsEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // the parser's message; its help listing follows
  };
  // The numeric rows cover separate ways to fail. In "08" the leading zero selects octal, where 8
  // is no digit; "-1" has a sign an unsigned flag does not take; the long hexadecimal value is
  // 2^64, one more than 64 bits can hold. A duration of "30" fails because it has no unit. The row
  // with "--zzz" shows that the message names a flag with one dash however it was typed.
  const Case cases[] = {
      {{"bars", "-zzz", "sh600000"}, "flag provided but not defined: -zzz"},
      // Flags are parsed before the name is tested.
      {{"nosuch", "--zzz"}, "flag provided but not defined: -zzz"},
      {{"bars", "-n", "abc", "sh600000"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"bars", "-n", "08", "sh600000"}, "invalid value \"08\" for flag -n: parse error"},
      {{"bars", "-n", "-1", "sh600000"}, "invalid value \"-1\" for flag -n: parse error"},
      {{"bars", "-block", "0x1_0000_0000_0000_0000"},
       "invalid value \"0x1_0000_0000_0000_0000\" for flag -block: value out of range"},
      {{"stations", "-timeout", "30"}, "invalid value \"30\" for flag -timeout: parse error"},
      {{"stations", "-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"bars", "-period"}, "flag needs an argument: -period"},
      {{"bars", "---n=60"}, "bad flag syntax: ---n=60"},
  };
  for (const auto& tc : cases) {
    auto got = RunProgram(kProgram, tc.args);
    const std::string& name = tc.args[0];
    EXPECT_EQ(got.status, 2) << tc.first_line;
    EXPECT_EQ(got.out, "") << tc.first_line;
    // Only the beginning is compared, since the whole flag listing follows. Its heading carries
    // the subcommand name, even one that does not exist.
    EXPECT_TRUE(got.err.starts_with(tc.first_line + "\nUsage of " + name + ":\n"))
        << got.err.substr(0, 200);
    // The parser ends the process itself, so Main never gets to write its prefixed error line.
    EXPECT_EQ(got.err.find("ravu-datafeed:"), std::string::npos) << tc.first_line;
  }
}

// Help placed after a subcommand name prints the flag listing, while a leading help word prints
// the usage page. The "nosuch" row shows that this happens before the name is looked up.
TEST(FrameTest, HelpFlagListsTheFlagsAndEndsWithStatusZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bars", "-h"}, {"stations", "-json", "--help", "x"},
        {"nosuch", "-help"}}) {
    auto got = RunProgram(kProgram, args);
    EXPECT_EQ(got.status, 0) << args[0];
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with("Usage of " + args[0] + ":\n")) << got.err;
    // Each flag's usage text and default, as the listing shows them.
    for (const char* want : {"  -adjust string\n    \t复权方式：none | forward | backward（bars）"
                             " (default \"none\")\n",
                             "  -timeout duration\n    \t请求超时 (default 30s)\n",
                             "  -dim string\n    \t分类维度 industry | region | concept（classify）"
                             " (default \"industry\")\n",
                             "  -json\n    \t输出 JSON\n", "  -n uint\n"}) {
      // Searched anywhere in the output, so the order of flags is not fixed here. String defaults
      // appear in quotes, the duration does not, and a false boolean shows no default.
      EXPECT_NE(got.err.find(want), std::string::npos) << want;
    }
  }
}

// The fixed parts of the usage page: title, headings, every subcommand, and
// descriptions lined up in column 30 (counted in characters).
TEST(UsageTest, FixedPartsAndAlignment) {
  std::string page = usageText();
  EXPECT_TRUE(page.starts_with(
      "用法：ravu-datafeed <子命令> [flags] [参数]\n\n子命令（flags 放在参数前面）：\n\n行情与单股：\n"));
  for (const char* line :
       {"\n排行（/dh/r /dh/cg /dh/rr /dh/rk /dh/bd /dh/cf /dh/idx /dh/rd）：\n", "\n\n列模式：\n",
        "\n\n日历与时钟（走站点）：\n", "\n\n参考数据（读本地代次，-files 必填）：\n",
        "\n\n站点与代次：\n", "\n\n环境变量：\n  REVUDIR_DATAHOST_BASE_URLS  ",
        "\n  REVUDIR_DATAHOST_BASE_URL   ",
        "\n  bars [-period P] [-adjust A] [-n 条数] [-before 键] <证券>\n",
        "\n  rank [-block ID] [-col 列ID] [-desc] [-start I] [-n 行数] [证券...]\n",
        "\n  calendar -files <根> (<日期> | -date <锚点> [-days 跨度])\n"}) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(page.ends_with("sh600519、sz000001。\n"));
  const char* commands[] = {
      "bars",       "quote",      "minute",      "trades",    "auction",  "pricedist",
      "capitalflow", "rank",      "capitalgame", "replay",    "rangerank", "blockdata",
      "cftop",      "indexoverview", "realdata", "snapshotcm", "rankcm",  "tradingday",
      "tradingtime", "clock",     "members",     "classify",  "dividends", "sharechange",
      "search",     "calendar",   "stations",    "probe",     "status",   "generation",
      "console"};
  for (const char* c : commands) {
    // The newline and the trailing blank make this match a whole name at the start of an entry:
    // "rank" cannot be satisfied by the line for "rankcm".
    EXPECT_NE(page.find("\n  " + std::string(c) + " "), std::string::npos) << c;
  }
  // Every subcommand the page lists runs: none is answered as unknown.
  for (const char* c : commands) {
    // The commands get no positional arguments and a loopback address, so many may fail. That is
    // accepted: only the unknown-subcommand message counts, and the exit status is not looked at.
    auto got = RunProgram(kProgram, {c, "-timeout", "1s"},
                          {{"REVUDIR_DATAHOST_BASE_URLS", "http://127.0.0.1:1"}});
    EXPECT_EQ(got.err.find("未知子命令"), std::string::npos) << c << ": " << got.err;
  }
  // Below the title, a line indented by two blanks carries a description
  // (if any) starting in column 30; a longer line is a synopsis alone.
  size_t pos = 0;
  int described = 0;
  while (pos < page.size()) {
    // Relies on the last line ending in a newline too. Without one, find would return npos, end +
    // 1 would wrap to 0 and the scan would start over.
    size_t end = page.find('\n', pos);
    std::string line = page.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("  ")) continue;
    std::string_view head(line);
    size_t cut = 0, runes = 0;
    // cut counts bytes and runes counts characters, because the page mixes ASCII with Chinese:
    // "证券" is two characters but six bytes. After the loop, cut is the byte offset of column 30.
    while (cut < head.size() && runes < 30) {
      cut += core::text::DecodeRune(head.substr(cut)).size;
      ++runes;
    }
    if (runes < 30) continue;
    std::string_view lead = head.substr(0, cut);
    std::string_view desc = head.substr(cut);
    if (lead.find_first_not_of(' ') == std::string_view::npos) {  // continuation line
      EXPECT_NE(desc.front(), ' ') << line;
      // A blank just before column 30 and text right at it mark a description. A synopsis that
      // happens to have a word gap there is counted too, so the final check is a lower bound and
      // not an exact number.
      ++described;
    } else if (lead.ends_with(' ') && !desc.empty() && desc.front() != ' ') {
      ++described;
    }
  }
  EXPECT_GE(described, 30);
}

TEST(FrameTest, UnwritableOutputFails) {
  // Standard output on a full device: the failure is reported, never lost.
  const std::map<std::string, std::string> env = {
      {"REVUDIR_DATAHOST_BASE_URLS", "http://127.0.0.1:1;tcp://127.0.0.1:2"}};
  // version is written by Main directly, the others by subcommands under run, so both routes to
  // standard output are covered.
  const std::vector<std::string> cases[] = {
      {"version"}, {"stations"}, {"stations", "-json"}, {"console"}, {"probe"}};
  for (const auto& args : cases) {
    // The last argument tells the plain stations case from the one with -json.
    SCOPED_TRACE(args.back());
    testsupport::RunOptions options;
    options.stdout_path = "/dev/full";
    // Turns a hang into a failed case instead of a stalled test run.
    options.kill_after = std::chrono::seconds(20);
    auto got = RunProgram(kProgram, args, env, options);
    // Compared in full, so neither a usage page nor a second error may accompany the write
    // failure.
    EXPECT_EQ(got.err, "ravu-datafeed: write /dev/stdout: no space left on device\n");
    EXPECT_EQ(got.status, 1);
  }
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
