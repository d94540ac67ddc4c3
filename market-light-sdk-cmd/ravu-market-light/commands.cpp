/*
 * Runs one command of the market data client: it checks the argument and flags, makes one client
 * call and writes the reply to standard output. runOneShot picks the command by name and hands the
 * larger ones to a function of their own. Input is checked before the request is built, so a
 * missing argument or a count out of range never reaches the client. Replies go through print,
 * which chooses between text and JSON, or through printJSON. In text output, strings from the
 * reply pass through printable first.
 */
#include <limits>
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "market-light-sdk-cmd/ravu-market-light/frame.h"

namespace market_light_sdk_cmd::ravu_market_light {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace ml = market_light_sdk::marketlight;
using core::context::Context;
using errors::Fail;

namespace {

// The largest value, 4294967295, that the 32-bit request fields for bars and minute can carry.
constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

errors::Error message(std::string text) { return errors::Error::New(std::move(text)); }

// One name per line; an empty list is one empty line.
std::string lines(const ml::List<std::string>& list) {
  // The list may be null, which gives the same single line break as an empty one. The break goes
  // between names and once at the end, so a and b become "a\nb\n".
  std::string out;
  if (list) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += '\n';
      out += printable((*list)[i]);
    }
  }
  return out + "\n";
}

// Each row brings its own line break, so a null or empty list gives an empty string here, where
// lines would give an empty line.
std::string blockLines(const ml::List<ml::Block>& blocks) {
  std::string out;
  if (blocks) {
    for (const auto& b : *blocks) out += fmt::Sprintf("%d\tL%d\t%s\n", b.ID, b.Level, printable(b.Name));
  }
  return out;
}

// A failed result is returned before anything is written, so standard output stays empty on error.
// The text function is called only when JSON was not asked for.
template <class T, class Text>
errors::Status print(const errors::Result<T>& r, bool asJSON, Text text) {
  RETURN_IF_ERROR(r);
  if (asJSON) return dump(*r);
  return writeStdout(text(*r));
}

// For commands that have no text form: they write JSON whether or not the flag is set.
template <class T>
errors::Status printJSON(const errors::Result<T>& r) {
  RETURN_IF_ERROR(r);
  return dump(*r);
}

errors::Status bars(const Context& ctx, const ml::Client& c, const std::string& arg,
                    const flags& f) {
  if (arg.empty()) return Fail(message("bars 需要一个证券代码"));
  // Must come before the cast below: -1 as an unsigned 64-bit number is 18446744073709551615 and
  // would be reported as too large instead of negative.
  if (f.n < 0) return Fail(message("-n 不能为负"));
  // The count is 32 bits on the wire: a larger -n is refused, never cut.
  if (static_cast<uint64_t>(f.n) > kMaxCount) {
    return Fail(fmt::Errorf("-n %d 超出范围（最大 %d）", f.n, kMaxCount));
  }
  // After the two checks the narrowing cast keeps the value; without them 4294967296 would turn
  // into 0.
  auto snap = c.Bars(ctx, {.Security = arg, .Period = f.period, .Adjust = f.adjust,
                           .Count = static_cast<uint32_t>(f.n), .Before = f.before});
  return print(snap, f.asJSON, [](const market_sdk::bars::Snapshot& s) {
    std::string out = fmt::Sprintf("%s %s adjust=%s 站点=%s\n", printable(s.Security), printable(s.Period),
                                   printable(s.Adjust), printable(s.Source));
    out += "time\topen\thigh\tlow\tclose\tvolume\tamount\n";
    for (const auto& b : s.Bars) {
      // The bar's time is in Unix seconds. The layout is written as the Go reference time, so its
      // digits stand for year, month, day, hour and minute and must not be changed like an
      // ordinary date.
      out += fmt::Sprintf("%s\t%g\t%g\t%g\t%g\t%g\t%g\n", core::time::Unix(b.Time, 0).Format("2006-01-02 15:04"),
                          b.Open, b.High, b.Low, b.Close, b.Volume, b.Amount);
    }
    // Written even when there are no bars, so an empty reply still shows its heading and a count
    // of 0.
    return out + fmt::Sprintf("%d 根\n", s.Bars.size());
  });
}

errors::Status quote(const Context& ctx, const ml::Client& c, const std::string& arg,
                     const flags& f) {
  if (arg.empty()) return Fail(message("quote 需要一个证券代码"));
  return print(c.Quote(ctx, {.Security = arg}), f.asJSON, [](const market_sdk::quote::Snapshot& q) {
    std::string out = fmt::Sprintf("%s @ %s 站点=%s\n", printable(q.Security),
                                   q.ObservedAt.Format("2006-01-02 15:04:05"), printable(q.Source));
    out += fmt::Sprintf("last=%g open=%g high=%g low=%g prevClose=%g volume=%g amount=%g\n", q.Last,
                        q.Open, q.High, q.Low, q.Close, q.Volume, q.Amount);
    // Both limits are optional, and the pair is printed only when both are there; if either is
    // missing, the line saying there are none is printed.
    if (q.UpLimit && q.DownLimit) {
      out += fmt::Sprintf("upLimit=%g downLimit=%g\n", *q.UpLimit, *q.DownLimit);
    } else {
      out += "该品种没有涨跌停价\n";
    }
    return out;
  });
}

errors::Status minute(const Context& ctx, const ml::Client& c, const std::string& arg,
                      const flags& f) {
  if (arg.empty()) return Fail(message("minute 需要一个证券代码"));
  // The same 32-bit bound as for bars, tested before the cast, which would make 0 out of
  // 4294967296.
  if (f.days > kMaxCount) return Fail(fmt::Errorf("-days %d 超出范围（最大 %d）", f.days, kMaxCount));
  auto snap = c.Minute(ctx, {.Security = arg, .Days = static_cast<uint32_t>(f.days)});
  return print(snap, f.asJSON, [](const market_sdk::minute::Snapshot& m) {
    std::string out = fmt::Sprintf("%s 站点=%s\n", printable(m.Security), printable(m.Source));
    // The text gives one line per session with the number of its points; the points themselves are
    // not listed.
    for (const auto& s : m.Sessions) {
      out += fmt::Sprintf("交易日 %d 昨收=%g %d 个点\n", s.TradingDay, s.PrevClose, s.Points.size());
    }
    return out;
  });
}

errors::Status members(const Context& ctx, const ml::Client& c, const std::string& arg,
                       const flags& f) {
  if (arg.empty()) return Fail(message("members 需要一个板块 ID"));
  // Parsing with a width of 32 bits makes the later cast lossless. Zero is a valid number to the
  // parser, so it is refused separately.
  auto id = core::strconv::ParseUint(arg, 10, 32);
  if (!id || *id == 0) return Fail(fmt::Errorf("板块 ID 要是正整数，收到 %q", arg));
  auto r = c.Block(ctx, static_cast<uint32_t>(*id));
  return print(r, f.asJSON, [](const ml::BlockMembers& m) {
    // A null list counts as 0; lines then still adds an empty line between the heading and the
    // closing line.
    size_t count = m.Securities ? m.Securities->size() : 0;
    return fmt::Sprintf("%s（%d）\n", printable(m.Block.Name), m.Block.ID) + lines(m.Securities) +
           fmt::Sprintf("%d 只 字典=%s@%s\n", count, printable(m.Provenance.Source),
                        printable(m.Provenance.Version));
  });
}

errors::Status financial(const Context& ctx, const ml::Client& c, const std::string& arg,
                         const flags& f) {
  if (arg.empty()) return Fail(message("financial 需要一个证券代码"));
  // Trimming serves only the test for a blank field; the request carries the field as typed.
  if (core::text::TrimSpace(f.field).empty()) return Fail(message("financial 必须给 -field"));
  auto asOf = parseInstant(f.asof);
  RETURN_IF_ERROR(asOf);
  return printJSON(c.Lookup(ctx, {.Security = arg, .Field = f.field, .AsOf = *asOf}));
}

// The search kinds: -kinds split at every comma, items untrimmed; none
// when the flag is blank.
std::vector<std::string> kindsOf(const std::string& flag) {
  std::vector<std::string> kinds;
  // Without this a blank flag would be split into one blank kind and be sent as a filter.
  if (core::text::TrimSpace(flag).empty()) return kinds;
  // The pieces keep their spaces: "a, b" gives "a" and " b". Each is copied into a string of its
  // own.
  for (auto piece : core::text::Split(flag, ",")) kinds.emplace_back(piece);
  return kinds;
}

errors::Status search(const Context& ctx, const ml::Client& c, const std::string& arg,
                      const flags& f) {
  if (arg.empty()) return Fail(message("search 需要一个关键词"));
  // The -n flag, which is the number of bars elsewhere, is the limit on results here, and start is
  // the offset.
  return printJSON(c.SearchSecurities(
      ctx, {.Query = arg, .Limit = f.n, .Offset = f.start, .Kinds = kindsOf(f.kinds)}));
}

errors::Status dividends(const Context& ctx, const ml::Client& c, const std::string& arg,
                         const flags& f) {
  if (arg.empty()) return Fail(message("dividends 需要一个证券代码"));
  // Parsed in this order, so when both dates are wrong the error is about -from.
  auto from = parseDate(f.from, "-from");
  RETURN_IF_ERROR(from);
  auto to = parseDate(f.to, "-to");
  RETURN_IF_ERROR(to);
  return printJSON(c.CorporateActions(ctx, {.Security = arg, .From = *from, .To = *to}));
}

errors::Status sharechange(const Context& ctx, const ml::Client& c, const std::string& arg,
                           const flags& f) {
  if (arg.empty()) return Fail(message("sharechange 需要一个证券代码"));
  auto asOf = parseDate(f.asof, "-asof");
  RETURN_IF_ERROR(asOf);
  // parseDate can succeed and still give the zero date, so a date that was not given needs this
  // check of its own.
  if (asOf->IsZero()) {
    return Fail(message("sharechange 必须给 -asof：问「现在」和问「去年三月」是两个不同的问题"));
  }
  return printJSON(c.ShareChange(ctx, {.Security = arg, .AsOf = *asOf}));
}

errors::Status calendar(const Context& ctx, const ml::Client& c, const flags& f) {
  // The span is a signed number on the wire: a larger -days is refused, never
  // wrapped into a negative one.
  constexpr uint64_t kMaxDays = std::numeric_limits<int64_t>::max();
  if (f.days > kMaxDays) return Fail(fmt::Errorf("-days %d 超出范围（最大 %d）", f.days, kMaxDays));
  return printJSON(c.TradingCalendar(
      ctx, {.Anchor = anchorOrToday(f.date), .Days = static_cast<int64_t>(f.days)}));
}

}  // namespace

// A known command yields an outcome marked true together with its status, even when it failed. A
// name that matches nothing falls through to the default outcome at the end, which lets the caller
// tell an unknown command from a failed one.
outcome runOneShot(const Context& ctx, const ml::Client& c, std::string_view command,
                   const std::string& arg, const flags& f) {
  auto done = [](errors::Status st) { return outcome{true, std::move(st)}; };
  if (command == "health") {
    return done(print(c.Health(ctx), f.asJSON, [](const ml::Health& h) {
      return fmt::Sprintf("%s %s\n", printable(h.Status), printable(h.Version));
    }));
  }
  if (command == "capabilities") {
    return done(print(c.Capabilities(ctx), f.asJSON,
                      [](const ml::Capabilities& r) { return lines(r.CapabilityList); }));
  }
  if (command == "dimensions") {
    return done(print(c.Dimensions(ctx), f.asJSON,
                      [](const ml::Dimensions& r) { return lines(r.DimensionList); }));
  }
  if (command == "blocks") {
    // Also returned through done: a missing argument is an error of a known command, not an
    // unknown command.
    if (arg.empty()) return done(Fail(message("blocks 需要一个维度名（先用 dimensions 看有哪些）")));
    return done(print(c.Blocks(ctx, arg), f.asJSON, [](const ml::Blocks& r) {
      // With a null list the count is 0 and blockLines adds nothing, so only the closing line is
      // printed.
      size_t count = r.BlockList ? r.BlockList->size() : 0;
      return blockLines(r.BlockList) + fmt::Sprintf("%d 个板块 字典=%s@%s\n", count,
                                                    printable(r.Provenance.Source),
                                                    printable(r.Provenance.Version));
    }));
  }
  if (command == "classify") {
    if (arg.empty()) return done(Fail(message("classify 需要一个证券代码")));
    // The heading takes the dimension from the reply, not from the flag that was sent.
    return done(print(c.Classify(ctx, arg, f.dim), f.asJSON, [](const ml::Classification& r) {
      return fmt::Sprintf("%s 在 %s 维度：\n", printable(r.Security), printable(r.Dimension)) + blockLines(r.Blocks);
    }));
  }
  if (command == "bars") return done(bars(ctx, c, arg, f));
  if (command == "quote") return done(quote(ctx, c, arg, f));
  if (command == "minute") return done(minute(ctx, c, arg, f));
  if (command == "members") return done(members(ctx, c, arg, f));
  if (command == "financial") return done(financial(ctx, c, arg, f));
  if (command == "search") return done(search(ctx, c, arg, f));
  if (command == "dividends") return done(dividends(ctx, c, arg, f));
  if (command == "sharechange") return done(sharechange(ctx, c, arg, f));
  if (command == "trading-day") {
    if (arg.empty()) return done(Fail(message("trading-day 需要一个日期（YYYY-MM-DD）")));
    // The date goes to the client as typed; only its presence is checked here.
    return done(printJSON(c.TradingDay(ctx, arg)));
  }
  // Takes its input from the flags alone, so a positional argument is not passed on.
  if (command == "calendar") return done(calendar(ctx, c, f));
  return outcome{};
}

}  // namespace market_light_sdk_cmd::ravu_market_light
