/*
 * Turns a parsed subcommand into at most one call of the trading client and prints the reply as
 * text or JSON. dispatch picks the call; print either writes its result or hands the error to
 * describe, which adds what the user needs to decide the next step. For place, buildPlaceRequest
 * checks the argument and flags first, so a bad value ends the run before the client is called.
 * Orders and cancellations carry an extra note, because a failed run does not prove that the
 * service did nothing.
 */
#include "core/console/console.h"
#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "core/text/escape.h"
#include "core/text/unicode.h"
#include "trade-sdk-cmd/ravu-trade/frame.h"

namespace trade_sdk_cmd::ravu_trade {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace trade = trade_sdk::trade;
using core::context::Context;
using core::text::EscapeControl;
using errors::Fail;

namespace {

errors::Error message(std::string text) { return errors::Error::New(std::move(text)); }

// Told when an order or a cancellation may stand at the service although
// the run failed.
constexpr std::string_view kPlaceMayHaveActed =
    "委托已发出，但没有收到可用的答复，服务可能已经受理：再次下单前先用 orders 查看";
constexpr std::string_view kCancelMayHaveActed =
    "撤单请求已发出，但没有收到可用的答复，服务可能已经撤单：用 orders 查看";

// A positive whole number in base 10 ("+100" included), or nothing.
std::optional<int64_t> positive(const std::string& text) {
  // "16.90", "0" and "-5" all give nothing, so the caller has one message for malformed and
  // out-of-range values alike.
  auto n = core::strconv::ParseInt(text, 10, 64);
  if (!n || *n <= 0) return std::nullopt;
  return *n;
}

// The service's texts are shown with control characters escaped, so that
// they cannot forge lines or drive the terminal.
std::string orderLine(const trade::Order& o) {
  std::string line = fmt::Sprintf("%s %s %s price=%d qty=%d filled=%d state=%s fee=%d",
                                  EscapeControl(o.ID), EscapeControl(o.Security),
                                  EscapeControl(o.Side), o.Price, o.Quantity, o.Filled,
                                  EscapeControl(o.State), o.Fee);
  // Added only when present, so a line without a reason ends at the fee.
  if (!o.Reason.empty()) line += " reason=" + EscapeControl(o.Reason);
  return line + "\n";
}

std::string positionLine(const trade::Position& p) {
  return fmt::Sprintf("%s total=%d locked=%d frozenToday=%d cost=%d\n", EscapeControl(p.Security),
                      p.Total, p.Locked, p.FrozenToday, p.Cost);
}

// Begins with the order's ID, not one of the trade's own, so the line can be matched to a line of
// orders.
std::string tradeLine(const trade::Trade& t) {
  return fmt::Sprintf("%s %s %s price=%d qty=%d fee=%d\n", EscapeControl(t.OrderID),
                      EscapeControl(t.Security), EscapeControl(t.Side), t.Price, t.Quantity, t.Fee);
}

// One line per entry, then the count line.
template <class T>
std::string listing(const trade::List<T>& list, std::string (*line)(const T&),
                    std::string_view countFormat) {
  std::string out;
  // A list the reply left out or gave as null counts as 0 and prints just the count line, the same
  // as an empty one. JSON output keeps the two apart, as null and [].
  size_t n = list ? list->size() : 0;
  if (list) {
    for (const auto& e : *list) out += line(e);
  }
  return out + fmt::Sprintf(countFormat, n);
}

// The reply as JSON, or as the text the subcommand prints.
template <class T, class Text>
errors::Status print(errors::Result<T> r, bool asJSON, Text text,
                     std::string_view mayHaveActed = {}) {
  // Checked before anything is written, so a failed call leaves standard output empty.
  if (!r) return Fail(describe(r.error(), mayHaveActed));
  if (asJSON) return core::console::PrintJSON(*r);
  return core::console::WriteStdout(text(*r));
}

errors::Status place(const Context& ctx, const trade::Client& c, const std::string& arg,
                     const flags& f) {
  // Must come before PlaceOrder: a bad flag then costs no request, and the note about a possibly
  // accepted order cannot appear for an order that was never sent.
  auto request = buildPlaceRequest(arg, f);
  RETURN_IF_ERROR(request);
  return print(c.PlaceOrder(ctx, *request), f.asJSON, [](const trade::PlaceResult& r) {
    std::string out = fmt::Sprintf("[%s] 已受理\n", r.Mode) + orderLine(r.Order);
    // Present only when the reply carries a fill; a resting or rejected order prints two lines.
    if (r.Trade) {
      out += fmt::Sprintf("立即成交 price=%d qty=%d fee=%d\n", r.Trade->Price, r.Trade->Quantity,
                          r.Trade->Fee);
    }
    return out;
  }, kPlaceMayHaveActed);
}

}  // namespace

errors::Error describe(const errors::Error& err, std::string_view mayHaveActed) {
  // Tried first and returned at once: here the service has confirmed the order, so the weaker note
  // that it may have acted would mislead.
  if (const auto* stands = errors::As<trade::AcceptedOrder>(err)) {
    return fmt::Errorf("%w\n服务已受理这张委托：id=%s state=%s", err,
                       EscapeControl(stands->Order.ID), EscapeControl(stands->Order.State));
  }
  errors::Error described = err;
  if (const trade::TradeError* te = errors::As<trade::TradeError>(err)) {
    described = fmt::Errorf("%w（%s，requestId=%s）", err, te->Retryable ? "可重试" : "不可重试",
                            EscapeControl(te->RequestID));
  }
  // A 5xx reply is a TradeError too: its line stays, the note follows.
  if (!mayHaveActed.empty() && errors::Is(err, trade::ErrMayHaveActed)) {
    // Wraps described, not err, so the retry advice and request ID added above are kept.
    described = fmt::Errorf("%w\n%s", described, mayHaveActed);
  }
  return described;
}

errors::Result<trade::PlaceRequest> buildPlaceRequest(const std::string& arg, const flags& f) {
  if (arg.empty()) return Fail(message("place 需要一个证券代码"));
  // Trimmed for this check only. The ID is sent as typed, so " A&1" keeps its leading space and a
  // retry must repeat it exactly.
  if (core::text::TrimSpace(f.id).empty()) {
    return Fail(message("place 必须给 -id（由调用方生成，幂等重试要用同一个值）"));
  }
  if (f.side != "buy" && f.side != "sell") {
    return Fail(message(fmt::Sprintf("-side 要是 buy 或 sell，收到 %q", f.side)));
  }
  auto price = positive(f.price);
  if (!price) return Fail(message(fmt::Sprintf("-price 要是正整数（最小货币单位），收到 %q", f.price)));
  auto qty = positive(f.qty);
  if (!qty) return Fail(message(fmt::Sprintf("-qty 要是正整数股数，收到 %q", f.qty)));
  // Both numbers are at least 1 here; the security and the ID go on unchanged.
  return trade::PlaceRequest{
      .ID = f.id, .Security = arg, .Side = f.side, .Price = *price, .Quantity = *qty};
}

outcome dispatch(const Context& ctx, const trade::Client& c, std::string_view command,
                 const std::string& arg, const flags& f) {
  // The true marks the subcommand as known even when its run failed; an unknown one falls through
  // to the empty outcome at the end.
  auto done = [](errors::Status st) { return outcome{true, std::move(st)}; };
  if (command == "health") {
    // -json does not apply: the status is one text.
    return done(
        print(c.Health(ctx), false, [](const std::string& s) { return EscapeControl(s) + "\n"; }));
  }
  if (command == "capabilities") {
    return done(print(c.Capabilities(ctx), false, [](const std::vector<std::string>& caps) {
      std::string out;
      // Breaks go between entries and one follows the last, so an empty list still prints a single
      // line break.
      for (size_t i = 0; i < caps.size(); ++i) {
        if (i > 0) out += '\n';
        out += EscapeControl(caps[i]);
      }
      return out + "\n";
    }));
  }
  if (command == "account") {
    return done(print(c.Account(ctx), f.asJSON, [](const trade::Account& a) {
      return fmt::Sprintf("[%s] cash=%d available=%d reserved=%d\n", a.Mode, a.Cash, a.Available,
                          a.Reserved);
    }));
  }
  if (command == "positions") {
    return done(print(c.Positions(ctx), f.asJSON, [](const trade::List<trade::Position>& l) {
      return listing(l, positionLine, "%d 条持仓\n");
    }));
  }
  if (command == "orders") {
    return done(print(c.Orders(ctx), f.asJSON, [](const trade::List<trade::Order>& l) {
      return listing(l, orderLine, "%d 张委托\n");
    }));
  }
  if (command == "trades") {
    return done(print(c.Trades(ctx), f.asJSON, [](const trade::List<trade::Trade>& l) {
      return listing(l, tradeLine, "%d 笔成交\n");
    }));
  }
  if (command == "place") return done(place(ctx, c, arg, f));
  if (command == "cancel") {
    if (arg.empty()) return done(Fail(message("cancel 需要一个委托 ID")));
    // CancelOrder yields a bare order, so orderLine serves as the text form without a mode prefix,
    // and a fill in the reply is not shown.
    return done(print(c.CancelOrder(ctx, arg), f.asJSON, orderLine, kCancelMayHaveActed));
  }
  return {};
}

}  // namespace trade_sdk_cmd::ravu_trade
