// The station subcommands: probe, status, quote and minute (run by the
// frame itself) and those stationBusiness runs with the client runBusiness
// built: clock, trades, auction, pricedist, capitalflow, snapshotcm, rankcm,
// tradingday and tradingtime, and the ranking subcommands of ranking_cmd.cpp.
#include <string>
#include <string_view>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/json/fields.h"
#include "core/json/time_value.h"
#include "core/time/time.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace datahost = market_sdk::datahost;

namespace {

// Turns a fixed message into a failing Status. It serves the argument checks and also the verdict
// of runProbe when no station answered. The text is copied into a std::string, so the error does
// not depend on the caller's view.
errors::Status missing(std::string_view message) {
  return errors::Fail(errors::Error::New(std::string(message)));
}

// Output that cannot be written is the subcommand's failure, text or JSON.
errors::Status print(const std::string& text) { return writeStdout(text); }

// The answer as indented JSON with -json, else as text lines.
template <class T, class Text>
errors::Status show(const businessOptions& opt, const T& value, Text text) {
  // The formatter is called only when -json is absent, so each text function can assume it is
  // building terminal output. Subcommands with a single output form call dump or print directly
  // and skip this choice.
  if (opt.asJSON) return dump(value);
  return print(text(value));
}

// snapshotcm -json: the refused codes (null when every code was answered),
// then the rows.
struct snapshotAnswer {
  std::vector<std::string> rejected;
  std::vector<datahost::CMSnapshot> rows;
  static const core::json::Fields<snapshotAnswer>& JSONFields() {
    // Built once, on the first call, and shared by reference afterwards. The order of the entries
    // is the order of the keys in the output, so moving a line changes what scripts reading the
    // JSON see.
    static const core::json::Fields<snapshotAnswer> fields{
        {"rejected", &snapshotAnswer::rejected, core::json::NullIfEmpty},
        {"rows", &snapshotAnswer::rows},
    };
    return fields;
  }
};

// Writes one line for the whole answer, then a header and the points of each session in the order
// they arrive. With no sessions only the first line is left.
std::string minuteText(const market_sdk::minute::Snapshot& snap) {
  std::string out = fmt::Sprintf("%s 状态=%s 站点=%s\n", printable(snap.Security),
                                    printable(snap.Status), snap.Source);
  for (const auto& session : snap.Sessions) {
    out += fmt::Sprintf("-- 交易日 %d：%d 分钟\n", session.TradingDay, session.Points.size());
    for (const auto& p : session.Points) {
      // %g gives the shortest form and turns to an exponent for large numbers, so a volume of
      // 12345678 prints as 1.2345678e+07 while 300 stays 300. The clock time follows the zone held
      // in p.Time.
      out += fmt::Sprintf("%s\t%g\t均=%g\t量=%g\n", p.Time.Format("15:04"), p.Last, p.AveragePrice,
                          p.Volume);
    }
  }
  return out;
}

// The count goes after the rows, so an empty answer still prints one line, with 0 and the station,
// rather than nothing. The auction and price level texts are built the same way.
std::string tradesText(const market_sdk::trades::Snapshot& snap) {
  std::string out;
  for (const auto& t : snap.Trades) {
    out += fmt::Sprintf("%s\t%g\t量=%d\t方向=%d\n", t.Time.Format("15:04:05"), t.Price, t.Volume,
                        t.Direction);
  }
  return out + fmt::Sprintf("%d 笔（站点 %s）\n", snap.Trades.size(), snap.Source);
}

std::string auctionText(const market_sdk::auction::Snapshot& snap) {
  std::string out;
  for (const auto& e : snap.Entries) {
    out += fmt::Sprintf("%s\t价=%g\t匹配量=%d\t买剩=%d\t卖剩=%d\n", e.Time.Format("15:04:05"),
                        e.Price, e.Volume, e.BuyRemain, e.SellRemain);
  }
  return out + fmt::Sprintf("%d 档（站点 %s）\n", snap.Entries.size(), snap.Source);
}

std::string priceDistText(const market_sdk::pricedist::Snapshot& snap) {
  std::string out;
  for (const auto& l : snap.Levels) {
    // The minus sign in each width pads on the right, to 8 or 10 columns. A price of 10.12 gets
    // three blanks; a wider number is printed in full and pushes the rest of its line along.
    out += fmt::Sprintf("价 %-8g 主买=%-10d 主卖=%-10d 未知=%-10d 额=%g\n", l.Price, l.BuyVolume,
                        l.SellVolume, l.UnknownVolume, l.Money);
  }
  return out + fmt::Sprintf("%d 档（站点 %s）\n", snap.Levels.size(), snap.Source);
}

// A row in the default record form: "{" the fields in order "}".
std::string snapshotRowText(const datahost::CMSnapshot& r) {
  // TimeUnix stays a raw number of seconds, unlike the clock times of the other texts. The
  // remaining numbers use %v, which writes 100000000 as 1e+08 and 10.5 as it is.
  return fmt::Sprintf("{%s %d %v %v %v %v %v %v %v %v %v}\n", printable(r.Security), r.TimeUnix, r.Open,
                      r.Last, r.High, r.Low, r.Volume, r.Money, r.UpLimit, r.DownLimit,
                      r.PrevClose);
}

errors::Status runClock(const core::context::Context& ctx, datahost::Client& client,
                        const businessOptions& opt) {
  auto clock = client.ServerClock(ctx);
  RETURN_IF_ERROR(clock);
  return show(opt, *clock, [](const datahost::ServerClock& c) {
    return fmt::Sprintf("服务器时刻 %s ±%dms（本地收到于 %s）\n",
                        c.Now.Format("2006-01-02 15:04:05"), c.UncertaintyMS,
                        c.ObservedAt.Format("15:04:05.000"));
  });
}

errors::Status runTrades(const core::context::Context& ctx, datahost::Client& client,
                         std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("trades 需要一个证券代码");
  // A missing -n and an explicit -n 0 both arrive here as 0 and are refused alike, before any
  // request is sent.
  if (opt.limit == 0) {
    return missing("trades 需要 -n（条数必填：0 在线上的含义是「不限条数」，不给默认）");
  }
  // The flag is wider than the 32 bits of the query. The conversion reports an error instead of
  // cutting the value down: 4294967297 would otherwise become a count of 1.
  auto count = flagUint32("n", opt.limit);
  RETURN_IF_ERROR(count);
  market_sdk::trades::Query query;
  query.Security = std::string(rest);
  query.Count = *count;
  // Parsed before the client is used, so a malformed -to such as 2024-13-01 ends the subcommand
  // without a request. Leaving -to out is allowed.
  auto end = parseWhenGiven(opt.to);
  RETURN_IF_ERROR(end);
  query.End = *end;
  auto snap = client.Trades(ctx, query);
  RETURN_IF_ERROR(snap);
  return show(opt, *snap, tradesText);
}

errors::Status runAuction(const core::context::Context& ctx, datahost::Client& client,
                          std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("auction 需要一个证券代码");
  auto snap = client.Auction(ctx, market_sdk::auction::Query{.Security = std::string(rest)});
  RETURN_IF_ERROR(snap);
  return show(opt, *snap, auctionText);
}

errors::Status runPriceDist(const core::context::Context& ctx, datahost::Client& client,
                            std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("pricedist 需要一个证券代码");
  auto snap =
      client.PriceDistribution(ctx, market_sdk::pricedist::Query{.Security = std::string(rest)});
  RETURN_IF_ERROR(snap);
  return show(opt, *snap, priceDistText);
}

errors::Status runCapitalFlow(const core::context::Context& ctx, datahost::Client& client,
                              std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("capitalflow 需要一个证券代码");
  // This only makes the number fit 32 bits. The tighter limit on days comes from the client's own
  // query check, which refuses 128.
  auto days = flagUint32("days", opt.days);
  RETURN_IF_ERROR(days);
  auto snap = client.CapitalFlow(
      ctx, market_sdk::capitalflow::Query{.Security = std::string(rest), .Days = *days});
  RETURN_IF_ERROR(snap);
  // There is no text form, so opt.asJSON is not consulted and the output is the same with or
  // without -json.
  return dump(*snap);
}

errors::Status runSnapshotCM(const core::context::Context& ctx, datahost::Client& client,
                             const std::vector<std::string>& args, const businessOptions& opt) {
  // Takes the argument vector itself rather than the text withRest would pass, because here every
  // argument is a separate code.
  if (args.empty()) return missing("snapshotcm 需要至少一个证券代码");
  auto got = client.SnapshotCM(ctx, args);
  RETURN_IF_ERROR(got);
  // The client's Unanswered list appears under the key "rejected". A partly refused request is
  // still a success in both forms; the refused codes are reported next to the rows, not as an
  // error.
  if (opt.asJSON) return dump(snapshotAnswer{got->Unanswered, got->Rows});
  std::string out;
  for (const auto& row : got->Rows) out += snapshotRowText(row);
  if (!got->Unanswered.empty()) {
    std::string joined;
    for (const auto& code : got->Unanswered) {
      // The blank goes in front of every code but the first, so the list has no trailing blank
      // before the newline.
      if (!joined.empty()) joined += ' ';
      joined += code;
    }
    out += fmt::Sprintf("被拒绝：%s\n", joined);
  }
  return print(out);
}

errors::Status runRankCM(const core::context::Context& ctx, datahost::Client& client,
                         std::string_view rest, const businessOptions& opt) {
  // No check for an empty rest here, unlike the neighbouring subcommands: a block id can take the
  // place of a code. The client refuses a query that has neither or both.
  auto block = flagUint32("block", opt.blockID);
  RETURN_IF_ERROR(block);
  auto rows = client.RankCM(
      ctx, datahost::RankCMQuery{.Security = std::string(rest), .BlockID = *block, .ZSMinutes = 0});
  RETURN_IF_ERROR(rows);
  return dump(*rows);
}

errors::Status runTradingDay(const core::context::Context& ctx, datahost::Client& client,
                             std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("tradingday 需要一个证券代码（日历按品种，不同市场不同）");
  // The date is optional, but a malformed one fails here, before the request. The offset is passed
  // on with its sign, so negative values count backwards.
  auto start = parseWhenGiven(opt.date);
  RETURN_IF_ERROR(start);
  auto day = client.TradingDay(ctx, datahost::TradingDayQuery{.Security = std::string(rest),
                                                              .Start = *start,
                                                              .Offset = opt.offset});
  RETURN_IF_ERROR(day);
  // Midnight UTC of the answered day, written in its own zone.
  return print(
      fmt::Sprintf("%s 偏移 %+d 个交易日 → %s\n", rest, opt.offset, day->Format("2006-01-02")));
}

errors::Status runTradingTime(const core::context::Context& ctx, datahost::Client& client,
                              std::string_view rest, const businessOptions& opt) {
  if (rest.empty()) return missing("tradingtime 需要一个证券代码");
  // Start is left empty on purpose of this call's form: -date is not read, even when it is
  // malformed, and only the offset moves the answer.
  auto when = client.TradingTime(
      ctx,
      datahost::TradingTimeQuery{.Security = std::string(rest), .Start = {}, .Offset = opt.offset});
  RETURN_IF_ERROR(when);
  // Prints the code as it was typed, so 600000 appears without a market prefix. %+d writes the
  // sign even for zero, giving +0. -json has no effect here.
  return print(fmt::Sprintf("%s 偏移 %+d 个交易分钟 → %s\n", rest, opt.offset,
                            when->Format("2006-01-02 15:04:05")));
}

using stationCommand = errors::Status (*)(const core::context::Context&, datahost::Client&,
                                          const std::vector<std::string>&, const businessOptions&);

// Adapts a subcommand that reads the argument text.
template <errors::Status (*F)(const core::context::Context&, datahost::Client&, std::string_view,
                              const businessOptions&)>
errors::Status withRest(const core::context::Context& ctx, datahost::Client& client,
                        const std::vector<std::string>& args, const businessOptions& opt) {
  // F is a template argument, so each use yields a plain function whose address fits
  // stationCommand. That lets the table below stay constexpr with no captured state.
  return F(ctx, client, restOf(args), opt);
}

// Fits runClock to the table's signature. The arguments are dropped, so extra words after clock
// are ignored.
errors::Status clockCommand(const core::context::Context& ctx, datahost::Client& client,
                            const std::vector<std::string>&, const businessOptions& opt) {
  return runClock(ctx, client, opt);
}

struct stationEntry {
  std::string_view name;
  stationCommand run;
};

// One row is enough to make a name both recognised by isStationCommand and runnable through
// stationBusiness. Functions that want the joined text go through withRest, the others take the
// vector. Names must be unique, since the lookup stops at the first match.
constexpr stationEntry kStationCommands[] = {
    {"clock", clockCommand},
    {"rankcm", withRest<runRankCM>},
    {"trades", withRest<runTrades>},
    {"auction", withRest<runAuction>},
    {"pricedist", withRest<runPriceDist>},
    {"snapshotcm", runSnapshotCM},
    {"tradingday", withRest<runTradingDay>},
    {"capitalflow", withRest<runCapitalFlow>},
    {"tradingtime", withRest<runTradingTime>},
    {"cftop", runCapitalFlowTop},
    {"replay", runReplay},
    {"realdata", runRealData},
    {"blockdata", runBlockData},
    {"rangerank", runRangeRank},
    {"capitalgame", runCapitalGame},
    {"indexoverview", runIndexOverview},
};

// Exact comparison, so case matters. The pointer leads into the static table and stays valid for
// the whole run; null means the name is not in it.
const stationEntry* findStationCommand(std::string_view name) {
  for (const stationEntry& e : kStationCommands) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

bool isStationCommand(std::string_view command) { return findStationCommand(command) != nullptr; }

errors::Status stationBusiness(const core::context::Context& ctx, datahost::Client& client,
                               std::string_view command, const std::vector<std::string>& args,
                               const businessOptions& opt) {
  const stationEntry* entry = findStationCommand(command);
  // Covers a caller that did not ask isStationCommand first; without it an unknown name would
  // dereference null below.
  if (entry == nullptr) return errors::Fail(fmt::Errorf("未知业务子命令 %q", command));
  return entry->run(ctx, client, args, opt);
}

std::string probeText(const std::vector<datahost::StationProbe>& probes) {
  std::string out;
  for (const auto& p : probes) {
    // An empty Error is what marks a station as reachable, here and in the verdict of runProbe.
    if (!p.Error.empty()) {
      out += fmt::Sprintf("%-40s 失败：%s\n", p.Address, printable(p.Error));
    } else {
      out += fmt::Sprintf("%-40s 可达 %v\n", p.Address,
                          p.Duration.Round(core::time::Duration::Milliseconds(1)));
    }
  }
  return out;
}

std::string statusText(const std::vector<datahost::MarketStatus>& markets) {
  std::string out;
  for (const auto& m : markets) {
    out += fmt::Sprintf("%-8s 交易日 %d\n", printable(m.Market), m.TradingDay);
  }
  return out;
}

errors::Status runProbe(const core::context::Context& ctx, const businessOptions& opt) {
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  auto probes = (*client)->Probe(ctx);
  // With -json the subcommand succeeds even if every station is down; the reader has to look at
  // each Error. Only the text form turns that into a failure.
  if (opt.asJSON) return dump(probes);
  // The lines are printed before the verdict, so the reason for each unreachable station is
  // visible even when the exit is a failure. One reachable station is enough for success, and an
  // empty probe list counts as failure.
  RETURN_IF_ERROR(print(probeText(probes)));
  for (const auto& p : probes) {
    if (p.Error.empty()) return {};
  }
  return missing("没有可达的站点");
}

errors::Status runStatus(const core::context::Context& ctx, const businessOptions& opt) {
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  auto markets = (*client)->Status(ctx);
  RETURN_IF_ERROR(markets);
  return show(opt, *markets, statusText);
}

errors::Status runQuote(const core::context::Context& ctx, std::string_view rest,
                        const businessOptions&) {
  // Checked before the client is built from the environment, so a missing code is reported even
  // when the station list is malformed. runMinute keeps the same order and also checks -days
  // first.
  if (rest.empty()) return missing("quote 需要一个证券代码");
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  auto source = datahost::NewQuoteSource(*client);
  RETURN_IF_ERROR(source);
  auto snap = source->Quote(ctx, market_sdk::quote::Query{.Security = std::string(rest)});
  RETURN_IF_ERROR(snap);
  return dump(*snap);
}

errors::Status runMinute(const core::context::Context& ctx, std::string_view rest,
                         const businessOptions& opt) {
  if (rest.empty()) return missing("minute 需要一个证券代码");
  auto days = flagUint32("days", opt.days);
  RETURN_IF_ERROR(days);
  auto client = datahost::NewClientFromEnv();
  RETURN_IF_ERROR(client);
  auto source = datahost::NewMinuteSource(*client);
  RETURN_IF_ERROR(source);
  auto snap =
      source->Minute(ctx, market_sdk::minute::Query{.Security = std::string(rest), .Days = *days});
  RETURN_IF_ERROR(snap);
  return show(opt, *snap, minuteText);
}

}  // namespace market_sdk_cmd::ravu_datafeed
