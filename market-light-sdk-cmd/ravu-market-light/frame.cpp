/*
 * Takes the argument list through to an exit status. Main answers the version words itself and
 * leaves the rest to run, which parses the flags into one flags value, builds the client and then
 * either hands over to watch or calls runOneShot under a deadline. Failures travel back as Status
 * values, and Main turns them into the single error line and status 1. The usage page is laid out
 * by display width, since it mixes Chinese and Latin text. The date helpers turn flag text into
 * times or request text.
 */
#include "market-light-sdk-cmd/ravu-market-light/frame.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/text/escape.h"
#include "core/text/utf8.h"
#include "core/time/format.h"

namespace market_light_sdk_cmd::ravu_market_light {

namespace errors = core::errors;
namespace flag = core::flag;
namespace fmt = core::fmt;
using core::time::Duration;
using market_light_sdk::marketlight::Client;

namespace {

// Every subcommand gets the whole set, so a flag that it does not use is still accepted. The
// defaults that count are those given here; parsing writes into f, which run reads afterwards.
void defineFlags(flag::FlagSet& fs, flags& f) {
  fs.StringVar(&f.period, "period", "day", "K 线周期（bars）");
  fs.StringVar(&f.adjust, "adjust", "none", "复权方式：none | forward | backward（bars）");
  fs.Uint64Var(&f.before, "before", 0, "从这个服务端时间键向前翻页，0 取最新（bars）");
  fs.IntVar(&f.n, "n", 0, "返回条数，0 用服务端默认（bars/search）");
  fs.IntVar(&f.start, "start", 0, "分页起始条（search）");
  fs.StringVar(&f.kinds, "kinds", "", "候选种类过滤，逗号分隔 security,function,block（search）");
  fs.UintVar(&f.days, "days", 0, "历史交易日数（minute）；日历跨度（calendar）");
  fs.StringVar(&f.dim, "dim", "industry", "分类维度（classify）");
  fs.StringVar(&f.from, "from", "", "起始日期（dividends）");
  fs.StringVar(&f.to, "to", "", "结束日期（dividends）");
  fs.StringVar(&f.asof, "asof", "", "观测日期或时刻（sharechange/financial，必填）");
  fs.StringVar(&f.field, "field", "", "财务字段名（financial，必填）");
  fs.StringVar(&f.date, "date", "", "锚点日期（calendar，留空用今天）");
  fs.BoolVar(&f.asJSON, "json", false, "输出 JSON");
  fs.DurationVar(&f.timeout, "timeout", Duration::Seconds(15), "请求超时");
}

// -timeout plus 5 s, saturating instead of wrapping around for absurd values.
Duration oneShotBudget(Duration timeout) {
  int64_t sum = 0;
  // The builtin reports overflow as true. The added 5 s is positive, so the sum can only overflow
  // upwards and the maximum is the right cap. The default of 15 s gives 20 s.
  if (__builtin_add_overflow(timeout.ns, Duration::Seconds(5).ns, &sum)) {
    sum = std::numeric_limits<int64_t>::max();
  }
  return Duration::Nanoseconds(sum);
}

// Display columns of a text: East Asian wide characters take two.
size_t columns(std::string_view s) {
  size_t n = 0;
  core::text::ForEachRune(s, [&n](char32_t r, size_t, int, bool) {
    // Ranges counted as two columns, among them CJK ideographs, Hangul syllables and full-width
    // forms. For example, 白酒 is 6 bytes in UTF-8 but 4 columns, so padding by byte length would
    // misalign the page.
    bool wide = (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF) ||
                (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) ||
                (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFF60) ||
                (r >= 0xFFE0 && r <= 0xFFE6);
    n += wide ? 2 : 1;
  });
  return n;
}

std::string padTo(std::string s, size_t col) {
  size_t w = columns(s);
  // Never cuts: text at or past col comes back unchanged. "  trading-day" is 13 columns wide, so
  // with col 14 it gets one blank.
  if (w < col) s.append(col - w, ' ');
  return s;
}

struct usageEntry {
  std::string_view name, synopsis, description;
};

}  // namespace

std::string usageText() {
  struct section {
    std::string_view heading;
    size_t synopsisCol;     // 0-based column where synopses start
    size_t descriptionCol;  // 0-based column where descriptions start
    std::vector<usageEntry> entries;
  };
  // The description column must lie beyond the longest synopsis of its section, or the text runs
  // together. In the last section search ends at column 54, which leaves three blanks before 57.
  const section sections[] = {
      {"服务：", 10, 30,
       {{"health", "", "服务是否在答，答的是哪一版"}, {"capabilities", "", "这个部署暴露了哪些能力"}}},
      {"行情：", 10, 30,
       {{"bars", "[-period P] [-adjust A] [-n 条数] [-before 键] <证券>", ""},
        {"quote", "<证券>", "查实时快照"},
        {"minute", "[-days N] <证券>", "查分时；N 是要几个交易日的历史，0 只要当日"},
        {"watch", "<证券...>", "订阅推送，Ctrl-C 退出；中断与缺口会明说"}}},
      {"分类：", 12, 30,
       {{"dimensions", "", "有哪些分类维度"},
        {"blocks", "<维度>", "某个维度下的板块（industry / region / concept …）"},
        {"members", "<板块ID>", "板块成分股"},
        {"classify", "[-dim D] <证券>", "一只证券的板块归属"}}},
      {"参考数据（输出 JSON）：", 14, 57,
       {{"search", "[-n 条数] [-start I] [-kinds K] <关键词>", "证券检索"},
        {"dividends", "[-from D] [-to D] <证券>", "除权除息记录"},
        {"sharechange", "-asof <日期> <证券>", "股本结构（截至某日）"},
        {"financial", "-field <字段> -asof <日期或时刻> <证券>", "带观测时刻的财务查询"},
        {"trading-day", "<日期>", "这天开不开市，前后哪天开市"},
        {"calendar", "[-date 锚点] [-days 跨度]", "一段时间里的休市日"}}},
  };
  std::string out = "用法：ravu-market-light <子命令> [flags] [参数]\n\n子命令（flags 放在参数前面）：\n\n";
  for (const auto& s : sections) {
    out += std::string(s.heading) + "\n";
    for (const auto& e : s.entries) {
      std::string line = "  " + std::string(e.name);
      if (e.name == "bars") {
        // Too long a synopsis: the description stands on lines of its own.
        out += padTo(line, s.synopsisCol) + std::string(e.synopsis) + "\n";
        out += std::string(s.descriptionCol, ' ') + "查 K 线。P：1m 5m … day week month；\n";
        out += std::string(s.descriptionCol, ' ') + "A：none | forward(qfq) | backward(hfq)\n";
        continue;
      }
      if (!e.synopsis.empty()) line = padTo(line, s.synopsisCol) + std::string(e.synopsis);
      out += padTo(line, s.descriptionCol) + std::string(e.description) + "\n";
    }
    out += "\n";
  }
  out += "环境变量：\n";
  out += fmt::Sprintf("  %-24s 数据服务地址，如 http://127.0.0.1:8080\n", kEnvURL);
  out += "\n证券代码带市场前缀，如 sh600519、sz000001。日期一律 YYYY-MM-DD。\n";
  return out;
}

void usage() { writeStderr(usageText()); }

errors::Result<core::time::Time> parseDate(std::string_view value, std::string_view flagName) {
  // Blank text is a success with the zero Time, so a caller that requires a date has to test for
  // it.
  if (core::text::TrimSpace(value).empty()) return core::time::Time{};
  // Parses value untrimmed, so " 2024-01-05" fails, as does "2024-1-05" with its one-digit month.
  // The result is midnight in the machine's zone.
  auto t = core::time::ParseInLocation("2006-01-02", value, core::time::Zone::Local());
  if (!t) return errors::Fail(fmt::Errorf("%s 要是 YYYY-MM-DD，收到 %q", flagName, value));
  return *t;
}

errors::Result<core::time::Time> parseInstant(std::string_view value) {
  // Trims first, unlike parseDate, and treats blank text as an error because the observation time
  // is mandatory.
  std::string_view text = core::text::TrimSpace(value);
  if (text.empty()) {
    return errors::Fail(errors::Error::New("financial 必须给 -asof（观测时刻决定当时能看到哪一期）"));
  }
  // The first layout that fits wins. RFC3339 text carries its own offset; the others use the
  // machine's zone, so 2024-03-01 in Asia/Shanghai means 16:00 UTC on the day before.
  for (std::string_view layout : {core::time::RFC3339, core::time::DateTime, core::time::DateOnly}) {
    auto t = core::time::ParseInLocation(layout, text, core::time::Zone::Local());
    if (t) return *t;
  }
  return errors::Fail(fmt::Errorf("-asof 要是 YYYY-MM-DD 或 RFC3339 时刻，收到 %q", value));
}

std::string anchorOrToday(std::string_view value) {
  if (core::text::TrimSpace(value).empty()) return core::time::Now().Format("2006-01-02");
  // Passed on unparsed and untrimmed; judging the date is left to the service.
  return std::string(value);
}

std::string printable(std::string_view text) { return core::text::EscapeControl(text); }

errors::Status run(const std::vector<std::string>& args) {
  flags f;
  auto sub = core::console::ParseSubcommand(
      args, usage, [&](flag::FlagSet& fs) { defineFlags(fs, f); });
  RETURN_IF_ERROR(sub);
  // Returns before the client is built, so help works without an address.
  if (sub->help) return {};
  const std::string& command = sub->name;

  // The client comes first, so a missing address is reported for every
  // subcommand, an unknown one included.
  const char* env = std::getenv(std::string(kEnvURL).c_str());
  // getenv gives null for an unset variable, which must not be used as text. The empty string lets
  // the client report the missing address itself.
  auto client = Client::New(env != nullptr ? env : "", {.Timeout = f.timeout});
  if (!client) {
    return errors::Fail(fmt::Errorf("%w\n提示：服务地址从环境变量 %s 读", client.error(), kEnvURL));
  }
  // Branches off before the deadline is made, since a subscription has to outlast it.
  if (command == "watch") {
    if (sub->args.empty()) return errors::Fail(errors::Error::New("watch 需要至少一个证券代码"));
    return watch(*client, sub->args);
  }

  // Outer limit for the whole command, kept above the client's time-out so that the client's more
  // precise error normally comes first.
  auto [ctx, cancel] = core::context::WithTimeout(
      core::context::Background(),
      std::chrono::duration_cast<core::context::Duration>(oneShotBudget(f.timeout).chrono()));
  core::context::CancelOnExit guard(cancel);

  // Several arguments become one text joined by blanks, so search can take a phrase of more than
  // one word.
  const std::string arg(core::text::TrimSpace(core::console::JoinArgs(sub->args)));

  outcome o = runOneShot(ctx, *client, command, arg, f);
  if (o.handled) return o.result;
  // Printed before the error is returned, so that Main's error line ends up below the page.
  usage();
  return errors::Fail(fmt::Errorf("不认识的子命令 %q", command));
}

int Main(const std::vector<std::string>& args) {
  // A failed write of the version text is handled like any failure of run.
  auto st = core::console::VersionAsked(args) ? writeStdout(std::string(Version) + "\n") : run(args);
  if (!st) {
    writeStderr(core::console::ErrorLine("ravu-market-light", st.error().text()));
    return 1;
  }
  return 0;
}

}  // namespace market_light_sdk_cmd::ravu_market_light
