// The "datafeed" route: one quote, bar or minute query to the DataHost
// stations named by the environment.
#include "airesearch-sdk-cmd/cmdline/cmdline.h"
#include "core/console/console.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk-cmd/ravu-exdatafeed/routes.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk_cmd::ravu_exdatafeed {

namespace errors = core::errors;
namespace console = core::console;
namespace cmdline = airesearch_sdk_cmd::cmdline;
namespace datahost = market_sdk::datahost;
using core::fmt::Errorf;
using core::time::Duration;

namespace {

// Filled by defineFlags through pointers into this object, so it has to outlive the parse. The
// counts are 32 bits wide, and Uint32Var refuses a larger number instead of cutting it: 4294967346
// would otherwise turn into 50.
struct datafeedFlags {
  std::string period;
  std::string adjust;
  uint32_t count = 0;
  uint32_t days = 0;
  Duration timeout;
};

// Every action gets all flags; each reads only its own.
void defineFlags(core::flag::FlagSet& fs, datafeedFlags& f) {
  fs.StringVar(&f.period, "period", "day", "K 线周期（bars）");
  fs.StringVar(&f.adjust, "adjust", "none", "复权方式（bars）");
  Uint32Var(fs, &f.count, "n", 0, "返回条数，0 用服务端默认（bars）");
  Uint32Var(fs, &f.days, "days", 0, "历史交易日数（minute）");
  fs.DurationVar(&f.timeout, "timeout", Duration::Seconds(30), "请求超时");
}

}  // namespace

// The security is checked first, then the client is built, and the action name is compared last.
// "datafeed foo" therefore complains about the missing security, and an unusable station address
// is reported ahead of an unknown action.
errors::Status runDatafeed(const std::vector<std::string>& args) {
  if (args.empty()) {
    return errors::Fail(errors::Error::New("datafeed 需要一个动作：quote | bars | minute"));
  }
  const std::string& action = args[0];
  core::flag::FlagSet fs("datafeed " + action, core::flag::ErrorHandling::kExitOnError);
  datafeedFlags f;
  defineFlags(fs, f);
  // A refused flag (or a help flag) ends the process here.
  core::errors::IgnoreError(fs.Parse(std::vector<std::string>(args.begin() + 1, args.end())));

  // Joining and trimming turns arguments made of blanks into an empty string, which the next line
  // refuses.
  const std::string security(core::text::TrimSpace(console::JoinArgs(fs.Args())));
  if (security.empty()) return errors::Fail(Errorf("datafeed %s 需要一个证券代码", action));
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  // Covers the query alone, as the client is already built.
  console::RequestDeadline deadline(f.timeout);
  const core::context::Context& ctx = deadline.ctx();

  if (action == "quote") {
    auto source = datahost::NewQuoteSource(*client);
    RETURN_IF_ERROR(source);
    auto snap = source->Quote(ctx, market_sdk::quote::Query{.Security = security});
    RETURN_IF_ERROR(snap);
    return console::PrintJSON(*snap);
  }
  if (action == "minute") {
    auto source = datahost::NewMinuteSource(*client);
    RETURN_IF_ERROR(source);
    auto snap =
        source->Minute(ctx, market_sdk::minute::Query{.Security = security, .Days = f.days});
    RETURN_IF_ERROR(snap);
    return console::PrintJSON(*snap);
  }
  if (action == "bars") {
    datahost::Query query;
    query.Security = security;
    query.Period = f.period;
    query.Adjust = f.adjust;
    // Passed on unchecked: the client replaces 0 with its own default and refuses counts outside
    // 50 to 1024.
    query.Count = f.count;
    // No flag of this route sets a starting key, so the request is for the latest bars.
    query.Before = 0;
    auto snap = (*client)->FetchBars(ctx, query);
    RETURN_IF_ERROR(snap);
    return console::PrintJSON(*snap);
  }
  return errors::Fail(Errorf("datafeed 不认识的动作 %q（quote | bars | minute）", action));
}

}  // namespace market_sdk_cmd::ravu_exdatafeed
