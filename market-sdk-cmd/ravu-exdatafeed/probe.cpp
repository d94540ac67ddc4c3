// The "probe" route: each of the four routes checked in turn under one
// deadline, one report line per route as soon as its outcome is known.
#include <chrono>
#include <limits>

#include "core/console/console.h"
#include "core/context/context.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "market-sdk-cmd/ravu-exdatafeed/routes.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk_cmd::ravu_exdatafeed {

namespace errors = core::errors;
namespace context = core::context;
namespace datahost = market_sdk::datahost;
using core::fmt::Sprintf;
using core::time::Duration;

namespace {

// four times the per-route time-out, saturating rather than wrapping.
context::TimePoint probeDeadline(Duration timeout) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(timeout.ns, int64_t{4}, &ns)) {
    ns = timeout.ns < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return context::DeadlineAfter(std::chrono::nanoseconds(ns));
}

errors::Status probeDatafeed(const context::Context& ctx) {
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  const std::vector<datahost::StationProbe> probes = (*client)->Probe(ctx);
  for (const auto& p : probes) {
    if (p.Error.empty()) return {};
  }
  return errors::Fail(core::fmt::Errorf("全部 %d 个站点都不可达", probes.size()));
}

errors::Status probeWebsearch(const context::Context& ctx, Duration timeout,
                              const Options& options) {
  auto client = openWebsearch(timeout, options);
  RETURN_IF_ERROR(client);
  return client->Probe(ctx);
}

errors::Status probeAIQuery(const context::Context& ctx, Duration timeout) {
  auto client = openAIQuery(timeout);
  RETURN_IF_ERROR(client);
  return client->Probe(ctx);
}

}  // namespace

errors::Status probeAll(const std::vector<std::string>& args, const Options& options) {
  core::flag::FlagSet fs("probe", core::flag::ErrorHandling::kExitOnError);
  Duration timeout;
  fs.DurationVar(&timeout, "timeout", Duration::Seconds(15), "每一路的探测超时");
  // A refused flag (or a help flag) ends the process here; other arguments
  // are ignored.
  core::errors::IgnoreError(fs.Parse(args));

  auto [ctx, cancel] = context::WithDeadline(context::Background(), probeDeadline(timeout));
  context::CancelOnExit guard(cancel);

  // Whatever the routes report the probe succeeds; only a report that could
  // not be written is a failure, told after every route has been checked.
  errors::Status written;
  auto report = [&written](std::string_view route, const errors::Status& st) {
    const std::string line = st ? Sprintf("✓ %-14s 可达\n", route)
                                : Sprintf("✗ %-14s %s\n", route, core::console::ShownError(st.error().text()));
    if (auto w = core::console::WriteStdout(line); !w && written) written = w;
  };
  report("datafeed", probeDatafeed(ctx));
  report("quantresearch", errors::Fail(errQuantResearch));
  report("websearch", probeWebsearch(ctx, timeout, options));
  report("aiquery", probeAIQuery(ctx, timeout));
  return written;
}

}  // namespace market_sdk_cmd::ravu_exdatafeed
