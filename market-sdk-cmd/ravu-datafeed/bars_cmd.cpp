/*
 * Runs the bars and stations subcommands: each builds a client from the environment, takes its
 * answer, and writes it to stdout as JSON or as text. The text is gathered in one string and
 * written at the end, so a failed fetch leaves no partial table behind. Errors go back to the
 * caller as a status and are not printed here.
 */
#include "core/fmt/fmt.h"
#include "core/time/format.h"
#include "core/time/time.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace datahost = market_sdk::datahost;

errors::Status runBars(const core::context::Context& ctx, std::string_view rest,
                       const barFlags& flags, const businessOptions& opt) {
  if (rest.empty()) return errors::Fail(errors::Error::New("bars 需要一个证券代码"));
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  // The range check comes before the value is narrowed to 32 bits: 4294967346 would otherwise wrap
  // to 50, a count the client accepts.
  auto count = flagUint32("n", opt.limit);
  RETURN_IF_ERROR(count);
  datahost::Query query;
  query.Security = std::string(rest);
  query.Period = flags.period;
  query.Adjust = flags.adjust;
  query.Count = *count;
  query.Before = flags.before;
  auto snap = (*client)->FetchBars(ctx, query);
  RETURN_IF_ERROR(snap);
  if (opt.asJSON) return dump(*snap);

  std::string out = fmt::Sprintf("%s %s adjust=%s 站点=%s\n", printable(snap->Security),
                                 printable(snap->Period), printable(snap->Adjust), snap->Source);
  out += "time\topen\thigh\tlow\tclose\tvolume\tamount\n";
  for (const auto& b : snap->Bars) {
    // Uses the local zone: 1704153600 prints as 2024-01-02 08:00 in UTC+8.
    std::string when = core::time::Unix(b.Time, 0).Format("2006-01-02 15:04");
    out += fmt::Sprintf("%s\t%g\t%g\t%g\t%g\t%g\t%g\n", when, b.Open, b.High, b.Low, b.Close,
                        b.Volume, b.Amount);
  }
  out += fmt::Sprintf("%d 根", snap->Bars.size());
  // The hint offers FirstTime as the next -before value, so a first time of 0 gives nothing to
  // continue from.
  if (snap->HasMoreBefore && snap->FirstTime != 0) {
    out += fmt::Sprintf("，更早的可能还有（-before %d 继续向前）", snap->FirstTime);
  }
  out += "\n";
  // Output that cannot be written is the subcommand's failure, never lost silently.
  return writeStdout(out);
}

std::string stationsText(const std::vector<market_sdk::source::StationStatus>& stations) {
  std::string out;
  for (const auto& s : stations) {
    std::string marks;
    auto mark = [&marks](std::string_view m) {
      if (!marks.empty()) marks += ' ';
      marks += m;
    };
    if (s.Active) mark("活跃");
    if (s.Default) mark("默认");
    if (!s.Enabled) mark("停用");
    // The widths are minimums: a longer address is not cut but pushes the later columns right.
    // Without marks the line still ends in the blank before them.
    out += fmt::Sprintf("%-40s %-12s 失败=%d %s\n", s.Address, s.State, s.Failures, marks);
  }
  return out;
}

errors::Status runStations(const businessOptions& opt) {
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  auto stations = (*client)->Stations();
  if (opt.asJSON) return dump(stations);
  return writeStdout(stationsText(stations));
}

}  // namespace market_sdk_cmd::ravu_datafeed
