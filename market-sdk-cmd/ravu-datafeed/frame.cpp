/*
 * Turns an argument list into one subcommand call and an exit status. Main answers a version
 * request itself and otherwise calls run, which parses the flags into one record, starts a
 * deadline and compares the name with the subcommands it knows. A name it does not match goes to
 * runBusiness, which sorts it into the generation group, needing no client, or the station group,
 * needing one built from the environment. Errors travel back up as values, and Main alone prints
 * them.
 */
#include "market-sdk-cmd/ravu-datafeed/frame.h"

#include <chrono>
#include <limits>

#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace flag = core::flag;
using core::time::Duration;

namespace {

// The one flag set of every run: all 26 flags, whatever the subcommand.
struct commandLine {
  barFlags bars;
  // cache and station stay outside opt because just two calls need them: generation takes both,
  // console takes cache.
  std::string cache;
  std::string station;
  businessOptions opt;
};

// The flag set holds the addresses of c's fields, so c must stay in place until parsing has ended.
// Defaults that are not zero or empty, such as "tick" for -mode, come from here and not from
// businessOptions.
void defineFlags(flag::FlagSet& fs, commandLine& c) {
  businessOptions& o = c.opt;
  fs.StringVar(&c.bars.period, "period", "day", "K 线周期（bars）");
  fs.StringVar(&c.bars.adjust, "adjust", "none", "复权方式：none | forward | backward（bars）");
  fs.Uint64Var(&c.bars.before, "before", 0, "从这个服务端时间键向前翻页，0 取最新（bars）");
  fs.Uint64Var(&o.days, "days", 0, "历史交易日数，0 只要当日（minute）");
  fs.Uint64Var(&o.blockID, "block", 0, "按板块 ID 排行（rank）");
  fs.Uint64Var(&o.columnID, "col", 0, "排序列 ID，0 用服务端默认顺序（rank）");
  fs.BoolVar(&o.descending, "desc", false, "降序（rank）");
  fs.Int64Var(&o.start, "start", 0, "分页起始行（rank）");
  fs.Uint64Var(&o.limit, "n", 0, "返回条数，0 用服务端默认（bars/rank）");
  fs.StringVar(&o.files, "files", "",
               "代次根目录（members/classify/dividends/sharechange/search/calendar）");
  fs.StringVar(&c.cache, "cache", "", "本地缓存目录（generation）");
  fs.StringVar(&c.station, "station", "", "站点地址，留空取环境变量里的第一个（generation）");
  fs.StringVar(&o.from, "from", "", "起始日期/时刻（rangerank/realdata/dividends）");
  fs.StringVar(&o.to, "to", "", "结束日期/时刻（trades/rangerank/realdata/dividends）");
  fs.StringVar(&o.asOf, "asof", "", "观测日期（sharechange，必填）");
  fs.StringVar(&o.date, "date", "", "锚点日期（tradingday/calendar）");
  fs.Int64Var(&o.offset, "offset", 0, "交易日/交易分钟偏移（tradingday/tradingtime）");
  fs.Uint64Var(&o.window, "window", 0, "资金流统计窗口 0=5日 1=10日…（cftop）");
  fs.StringVar(&o.cols, "cols", "", "逗号分隔的 rank 列 ID（blockdata，必填）");
  fs.BoolVar(&o.daily, "daily", false, "取日线而不是分钟线（realdata）");
  fs.StringVar(&o.mode, "mode", "tick", "回放粒度 tick | minute（replay）");
  fs.StringVar(&o.at, "time", "", "回放时刻（replay，必填）");
  fs.StringVar(&o.dimension, "dim", "industry", "分类维度 industry | region | concept（classify）");
  fs.StringVar(&o.kinds, "kinds", "", "候选种类过滤，逗号分隔 security,function,block（search）");
  fs.BoolVar(&o.asJSON, "json", false, "输出 JSON");
  fs.DurationVar(&o.timeout, "timeout", Duration::Seconds(30), "请求超时");
}

// -timeout plus 5 s, saturating instead of wrapping around for absurd values.
Duration oneShotBudget(Duration timeout) {
  int64_t sum = 0;
  // The sum is formed in nanoseconds: 30 s becomes 35 s. The added term is positive, so overflow
  // can happen only at the top of the range, and the maximum is the one bound needed.
  if (__builtin_add_overflow(timeout.ns, Duration::Seconds(5).ns, &sum)) {
    sum = std::numeric_limits<int64_t>::max();
  }
  return Duration::Nanoseconds(sum);
}

}  // namespace

// Arguments made up of blanks alone end up as an empty string, so the caller can treat them like
// no argument at all.
std::string restOf(const std::vector<std::string>& args) {
  return std::string(core::text::TrimSpace(core::console::JoinArgs(args)));
}

// Flags are parsed as 64-bit numbers, so narrowing is checked here: 4294967295 passes and
// 4294967296 is an error. Pass the flag name without its dash, which the message adds.
errors::Result<uint32_t> flagUint32(std::string_view flag, uint64_t value) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (value > kMax) {
    return errors::Fail(core::fmt::Errorf("-%s %d 超出范围（最大 %d）", flag, value, kMax));
  }
  return static_cast<uint32_t>(value);
}

errors::Result<int32_t> flagInt32(std::string_view flag, int64_t value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (value < kMin || value > kMax) {
    return errors::Fail(core::fmt::Errorf("-%s %d 超出范围（%d 到 %d）", flag, value, kMin, kMax));
  }
  return static_cast<int32_t>(value);
}

// handled means the name was recognised, not that the call succeeded. A failure keeps it true, so
// run returns that error and does not print the usage page.
BusinessOutcome runBusiness(const core::context::Context& ctx, std::string_view command,
                            const std::vector<std::string>& args, const businessOptions& opt) {
  if (isGenerationCommand(command)) {
    return BusinessOutcome{true, generationBusiness(ctx, command, args, opt)};
  }
  if (isStationCommand(command)) {
    // The client comes first, so a bad station list is reported before a
    // missing argument.
    auto client = market_sdk::datahost::NewClientFromEnv();
    if (!client) return BusinessOutcome{true, errors::Fail(client.error())};
    // The client is owned by this scope and lent by reference, so it lives until stationBusiness
    // returns.
    return BusinessOutcome{true, stationBusiness(ctx, **client, command, args, opt)};
  }
  return BusinessOutcome{};
}

errors::Status run(const std::vector<std::string>& args) {
  commandLine c;
  auto sub = core::console::ParseSubcommand(
      args, usage, [&](flag::FlagSet& fs) { defineFlags(fs, c); });
  RETURN_IF_ERROR(sub);
  // Help has already been answered at this point; returning success gives exit status 0.
  if (sub->help) return {};
  const std::string& command = sub->name;
  const businessOptions opt = c.opt;
  const std::vector<std::string>& positional = sub->args;
  const std::string rest = restOf(positional);

  auto [ctx, cancel] = core::context::WithTimeout(
      core::context::Background(),
      std::chrono::duration_cast<core::context::Duration>(oneShotBudget(opt.timeout).chrono()));
  // Releases the context on each return path below, including early errors.
  core::context::CancelOnExit guard(cancel);

  if (command == "bars") return runBars(ctx, rest, c.bars, opt);
  if (command == "stations") return runStations(opt);
  if (command == "members") return runMembers(ctx, rest, opt);
  if (command == "generation") return runGeneration(ctx, c.cache, c.station, opt);
  if (command == "rank") return runRank(ctx, positional, opt);
  if (command == "probe") return runProbe(ctx, opt);
  if (command == "quote") return runQuote(ctx, rest, opt);
  if (command == "minute") return runMinute(ctx, rest, opt);
  if (command == "status") return runStatus(ctx, opt);
  // console receives the plain timeout and not ctx, so the one-shot deadline does not reach it.
  if (command == "console") return runConsole(c.cache, opt.timeout);

  BusinessOutcome outcome = runBusiness(ctx, command, positional, opt);
  if (outcome.handled) return outcome.result;
  // Reached only for a name nobody handled. The page is written before Main prints the error line,
  // so the two appear in that order.
  usage();
  return errors::Fail(core::fmt::Errorf("未知子命令 %q", command));
}

int Main(const std::vector<std::string>& args) {
  // The version request is tested before run, so whatever follows the word is never parsed as a
  // flag. A failed write of the version still ends with status 1.
  auto st = core::console::VersionAsked(args) ? writeStdout(std::string(Version) + "\n") : run(args);
  if (!st) {
    writeStderr(core::console::ErrorLine("ravu-datafeed", st.error().text()));
    return 1;
  }
  return 0;
}

}  // namespace market_sdk_cmd::ravu_datafeed
