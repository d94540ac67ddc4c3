/*
 * Checks the column arithmetic, the ledger table and the brief help page against literal expected
 * text. The layout cases use short strings whose widths can be counted by hand. The table and help
 * cases run on the program's own ledger and command list, so adding, renaming or reordering an
 * entry there means updating the expectations here.
 */
#include "credvault/cmd/credvault/layout.h"

#include <sstream>

#include <gtest/gtest.h>

#include "credvault/cmd/credvault/commands.h"

namespace credvault::cmd {
namespace {

TEST(Layout, DisplayWidth) {
  const struct {
    std::string text;
    size_t want;
  } cases[] = {
      {"", 0},        {"abc", 3},         {"名称", 4},         {"、", 2},   {"，", 2},
      {"—", 1},       {"…", 1},           {"→", 1},            {"─", 1},    {"ｱ", 1},  // U+FF71 is past U+FF60
      {"Ａ", 2},      {"한", 2},          {"\xff", 1},         {"e\u0301", 2},  // a combining mark counts one
      {"\u1100", 2},  {"\u115f", 2},      {"\u1160", 1},       {"\ufe30", 2}, {"\uffe6", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.want) << c.text;
}

TEST(Layout, PadAndTruncate) {
  EXPECT_EQ(pad("名称", 4), "名称 ");
  EXPECT_EQ(pad("ab", 5), "ab   ");
  EXPECT_EQ(pad("toolong", 3), "toolong ");
  std::string chinese;
  for (int i = 0; i < 25; ++i) chinese += "汉";
  // Each "汉" is two columns and three bytes. Nineteen of them use 38 columns, and a twentieth
  // would need 38+2+2 = 42, over 40; the substr therefore takes 19 * 3 bytes, and with "…" the
  // width is 39.
  EXPECT_EQ(truncate(chinese, 40), std::string(chinese.substr(0, 19 * 3)) + "…");
  EXPECT_EQ(displayWidth(truncate(chinese, 40)), 39u);
  std::string forty = chinese.substr(0, 20 * 3);
  // Exactly 40 columns still fits, so the text comes back without a mark.
  EXPECT_EQ(truncate(forty, 40), forty);
  EXPECT_EQ(truncate("abcdef", 4), "ab…");
  // The literal is split because "b" would otherwise be read as another digit of the \xfe escape.
  // Each invalid byte counts one column and is written back as U+FFFD once the text is cut.
  EXPECT_EQ(truncate("a\xff\xfe" "bcdef", 5), "a\ufffd\ufffd…");
}

TEST(Layout, LedgerTable) {
  const std::string table = ledgerTable(vault::Ledger(), false);
  std::istringstream in(table);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::string prefixes[] = {
      "标识                大类      颁发/适用系统             形态              环境  用途",
      "gitee-token         凭据      适用 Gitee（代码仓推送与 Release 发布物上传） token             —     ",
      "pypi-token          凭据      适用 PyPI（Python wheel 发布） token             —     ",
      "npm-token           凭据      适用 npm 公共仓库（Node.js 载体发布） token             —     ",
      "pg-ostra            凭据      适用 ostra PostgreSQL     account-password  —     ",
      "trade-account       凭据      适用 交易路由（ravu-trade 五元组之一） account-password  —     ",
      "ravu-account        凭据      适用 澄衡星账号体系       account-password  —     ",
      "data-service-token  业务令牌  颁发 Marndel.marketdata   token             模拟  ",
      "trade-relay-token   业务令牌  颁发 Marndel.trade        token             模拟  ",
      "trade-token         业务令牌  颁发 Quessa.counter       token             模拟  ",
      "ostra-mcp-key       业务令牌  颁发 Velquor.keyloom      token             测试  ",
      "search-api-key      业务令牌  颁发 Velquor.keyloom      user-token        测试  ",
  };
  // A wrong row count stops the test here, before the loop can index past the end of prefixes.
  ASSERT_EQ(lines.size(), std::size(prefixes));
  EXPECT_EQ(lines[0], prefixes[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(prefixes[i])) << lines[i];
    // The prefix covers all cells before the purpose, so the remainder is the purpose alone.
    EXPECT_LE(displayWidth(lines[i].substr(prefixes[i].size())), 39u) << "purpose cut to one line";
  }
  EXPECT_TRUE(table.ends_with("\n"));
  EXPECT_EQ(ledgerTable({}, true), "（没有匹配的凭据）\n");
  const std::string full = ledgerTable(vault::Ledger(), true);
  EXPECT_NE(full.find(vault::LookupEntry("pg-ostra")->Purpose + "\n"), std::string::npos);
}

TEST(Layout, BriefPageColumns) {
  const command* set = lookup("set");
  ASSERT_NE(set, nullptr);
  // With 120 columns of arguments padded to 122, the row for set keeps two blanks before its
  // summary.
  EXPECT_EQ(displayWidth(set->args), 120u);
  std::ostringstream out;
  usageBrief(out);
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    for (const auto& c : commands()) {
      // Only lines that start like a command's row are compared; the rest of the page is passed
      // over.
      if (line.starts_with("  " + pad(c.name, 8) + c.args)) {
        EXPECT_EQ(line, "  " + pad(c.name, 8) + pad(c.args, 122) + c.summary);
      }
    }
  }
  EXPECT_EQ(commands().size(), 13u);
  std::vector<std::string> order;
  for (const auto& c : commands()) order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"set", "get", "resolve", "obtain", "use", "list", "export", "import",
                                             "auth", "rm", "ledger", "issuers", "help"}));
}

}  // namespace
}  // namespace credvault::cmd
