/*
 * Answers four station queries (trade details, auction, price distribution and capital flow) and
 * turns the raw replies into public snapshots. Each query normalizes the security, fills a Request
 * and dispatches it over road_ with two decoders, JSON through the JSONFields tables or binary
 * through a codec and its FromDH converter, both ending in the same reply struct. The three priced
 * queries then need a divisor from scaleFrom before they read a row; capital flow takes its
 * amounts unscaled and converts dates instead. The first error ends a query, so a caller gets a
 * complete snapshot or none.
 */
#include "market-sdk/internal/dhproto/series.h"

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/datafeed/datahost/scale.h"
#include "market-sdk/datafeed/datahost/series_reply.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

// Pairs each JSON key with the member it fills. The keys are the station's wire names, so renaming
// a member is harmless but changing a string here loses that value. Flexible on every entry lets a
// number arrive quoted, as "1025" or as 1025.
const json::Fields<dhTradeRow>& dhTradeRow::JSONFields() {
  using json::Flexible;
  using R = dhTradeRow;
  // A function-local static is built once, on the first call, with initialization that is
  // thread-safe in C++. The returned reference therefore stays valid for later calls; a plain
  // local would dangle.
  static const json::Fields<R> fields{
      {"time", &R::time, Flexible},
      {"price", &R::price, Flexible},
      {"volume", &R::volume, Flexible},
      {"num_trades", &R::num_trades, Flexible},
      {"money", &R::money, Flexible},
      {"ntype", &R::ntype, Flexible},
      {"interest_diff", &R::interest_diff, Flexible},
      {"iopv", &R::iopv, Flexible},
  };
  return fields;
}

const json::Fields<dhTradeResponse>& dhTradeResponse::JSONFields() {
  using R = dhTradeResponse;
  // The rows under "datas" are read through dhTradeRow's own table, so leniency towards quoted
  // numbers is set there and not on this entry.
  static const json::Fields<R> fields{
      {"datas", &R::datas},
      {"pdp", &R::pdp, json::Flexible},
      // Plain in the station's description; a quoted one is read too, as
      // every other number of this reply may be.
      {"prev_close", &R::prev_close, json::Flexible},
  };
  return fields;
}

const json::Fields<dhAuctionRow>& dhAuctionRow::JSONFields() {
  using json::Flexible;
  using R = dhAuctionRow;
  static const json::Fields<R> fields{
      {"time", &R::time, Flexible},     {"price", &R::price, Flexible},
      {"volume", &R::volume, Flexible}, {"buyv", &R::buyv, Flexible},
      {"sellv", &R::sellv, Flexible},
  };
  return fields;
}

const json::Fields<dhAuctionResponse>& dhAuctionResponse::JSONFields() {
  using R = dhAuctionResponse;
  static const json::Fields<R> fields{
      {"datas", &R::datas},
      {"pdp", &R::pdp, json::Flexible},
  };
  return fields;
}

const json::Fields<dhPriceDistRow>& dhPriceDistRow::JSONFields() {
  using json::Flexible;
  using R = dhPriceDistRow;
  static const json::Fields<R> fields{
      {"price", &R::price, Flexible}, {"nbuy", &R::nbuy, Flexible},
      {"nsell", &R::nsell, Flexible}, {"nunk", &R::nunk, Flexible},
      {"money", &R::money, Flexible},
  };
  return fields;
}

const json::Fields<dhPriceDistResponse>& dhPriceDistResponse::JSONFields() {
  using R = dhPriceDistResponse;
  static const json::Fields<R> fields{
      {"datas", &R::datas},
      {"pdp", &R::pdp, json::Flexible},
  };
  return fields;
}

// Neither side is Flexible, unlike the rows of the priced replies: these amounts are expected as
// bare JSON numbers.
const json::Fields<dhCapitalValue>& dhCapitalValue::JSONFields() {
  static const json::Fields<dhCapitalValue> fields{
      {"ask", &dhCapitalValue::ask},
      {"bid", &dhCapitalValue::bid},
  };
  return fields;
}

const json::Fields<dhCapitalRealtime>& dhCapitalRealtime::JSONFields() {
  using R = dhCapitalRealtime;
  static const json::Fields<R> fields{
      {"bs_super_order", &R::bs_super_order},   {"bs_large_order", &R::bs_large_order},
      {"bs_medium_order", &R::bs_medium_order}, {"bs_small_order", &R::bs_small_order},
      {"real_amount", &R::real_amount},
  };
  return fields;
}

const json::Fields<dhCapitalHistory>& dhCapitalHistory::JSONFields() {
  using R = dhCapitalHistory;
  // The date is the one entry here that may be quoted. It is stored as the raw number, and
  // capitalFlowDate later decides which of its encodings was used.
  static const json::Fields<R> fields{
      {"bs_money", &R::bs_money},
      {"intia_money", &R::intia_money},
      {"amount", &R::amount},
      {"date", &R::date, json::Flexible},
  };
  return fields;
}

const json::Fields<dhCapitalResponse>& dhCapitalResponse::JSONFields() {
  using R = dhCapitalResponse;
  static const json::Fields<R> fields{
      {"realcol", &R::realcol},
      {"hisdatas", &R::hisdatas},
  };
  return fields;
}

// Copies a decoded binary reply into the struct that the JSON route fills, so Client::Trades needs
// a single path afterwards. Prices stay scaled integers here; dividing them already would make
// Client::Trades scale them twice.
dhTradeResponse tradesFromDH(const dhproto::Trades& t) {
  dhTradeResponse out;
  // Assigning engages the optional even when Scale is 0, so scaleFrom sees a precision of 0
  // (divisor 1) and not a missing one.
  out.pdp = t.Scale;
  out.prev_close = t.PrevClose;
  out.datas.reserve(t.Entries.size());
  for (const auto& e : t.Entries) {
    // Designated initializers must follow the member order of dhTradeRow, and braces reject
    // narrowing conversions. A wire field changed to a wider type than its row member thus fails
    // to compile instead of truncating.
    out.datas.push_back(dhTradeRow{.time = e.TimeMillis,
                                   .price = e.Price,
                                   .volume = e.Volume,
                                   .num_trades = e.NumTrades,
                                   .money = e.Money,
                                   .ntype = e.Direction,
                                   .interest_diff = e.InterestDiff,
                                   .iopv = e.IOPV});
  }
  return out;
}

dhAuctionResponse auctionFromDH(const dhproto::Auction& a) {
  dhAuctionResponse out;
  out.pdp = a.Scale;
  out.datas.reserve(a.Entries.size());
  for (const auto& e : a.Entries) {
    out.datas.push_back(dhAuctionRow{.time = e.TimeMillis,
                                     .price = e.Price,
                                     .volume = e.Volume,
                                     .buyv = e.BuyRemain,
                                     .sellv = e.SellRemain});
  }
  return out;
}

// Levels keep the order in which the binary reply lists them, and buy, sell and unknown volumes
// stay separate; nothing is summed or sorted here.
dhPriceDistResponse priceDistFromDH(const dhproto::PriceDistribution& p) {
  dhPriceDistResponse out;
  out.pdp = p.Scale;
  out.datas.reserve(p.Levels.size());
  for (const auto& l : p.Levels) {
    out.datas.push_back(dhPriceDistRow{.price = l.Price,
                                       .nbuy = l.BuyVolume,
                                       .nsell = l.SellVolume,
                                       .nunk = l.UnknownVolume,
                                       .money = l.Money});
  }
  return out;
}

namespace {

// Widening a 32-bit float keeps its exact value and adds no digits: 0.1f becomes about
// 0.10000000149, so exact comparison with a decimal literal can fail.
dhCapitalValue capitalValue(const dhproto::AskBid& v) {
  return dhCapitalValue{.ask = static_cast<double>(v.Ask), .bid = static_cast<double>(v.Bid)};
}

}  // namespace

// There is no precision to carry over, since capital-flow amounts are floating-point values.
// Realtime and history lists are converted independently, and either may be empty.
dhCapitalResponse capitalFromDH(const dhproto::SingleCapitalFlow& c) {
  dhCapitalResponse out;
  out.realcol.reserve(c.Realtime.size());
  for (const auto& r : c.Realtime) {
    out.realcol.push_back(dhCapitalRealtime{.bs_super_order = capitalValue(r.SuperOrder),
                                            .bs_large_order = capitalValue(r.LargeOrder),
                                            .bs_medium_order = capitalValue(r.MediumOrder),
                                            .bs_small_order = capitalValue(r.SmallOrder),
                                            .real_amount = static_cast<double>(r.TotalAmount)});
  }
  out.hisdatas.reserve(c.Historical.size());
  for (const auto& h : c.Historical) {
    out.hisdatas.push_back(dhCapitalHistory{.bs_money = static_cast<double>(h.BuySellMoney),
                                            .intia_money = static_cast<double>(h.InitiativeMoney),
                                            .amount = static_cast<double>(h.Amount),
                                            .date = h.Date});
  }
  return out;
}

// Ties the binary decoder to the caller's reply. The path here must match the one Client::Trades
// dispatches, and reply must be the struct that the call also hands to ReplyInto, or the rows
// would be read from the wrong place.
TcpCodec tradesCodec(const Request& request, dhTradeResponse* reply) {
  return tableCodec(
      "/dh/t", request,
      decodeInto(
          dhproto::DecodeTradeDetailResponse,
          [](const dhproto::Trades& t, dhTradeResponse& out) { out = tradesFromDH(t); }, reply));
}

TcpCodec auctionCodec(const Request& request, dhAuctionResponse* reply) {
  return tableCodec(
      "/dh/a", request,
      decodeInto(
          dhproto::DecodeAuctionResponse,
          [](const dhproto::Auction& a, dhAuctionResponse& out) { out = auctionFromDH(a); },
          reply));
}

TcpCodec priceDistCodec(const Request& request, dhPriceDistResponse* reply) {
  return tableCodec("/dh/p", request,
                    decodeInto(
                        dhproto::DecodePriceDistResponse,
                        [](const dhproto::PriceDistribution& p, dhPriceDistResponse& out) {
                          out = priceDistFromDH(p);
                        },
                        reply));
}

TcpCodec capitalCodec(const Request& request, dhCapitalResponse* reply) {
  return tableCodec("/dh/scf", request,
                    decodeInto(
                        dhproto::DecodeSingleCapitalResponse,
                        [](const dhproto::SingleCapitalFlow& c, dhCapitalResponse& out) {
                          out = capitalFromDH(c);
                        },
                        reply));
}

// Turns a precision into a divisor: 2 gives 100, so a raw price of 12345 becomes 123.45. Refusing
// a missing precision matters because a wrong guess would shift prices by powers of ten without
// any sign of it.
errors::Result<double> scaleFrom(std::optional<uint32_t> precision, size_t rows) {
  // Checked first, so a reply without rows succeeds even if its precision is absent or out of
  // range. The 1.0 is then a placeholder and not the reply's real scale.
  if (rows == 0) return 1.0;
  if (!precision) {
    return errors::Fail(errors::Error::New(
        "station returned data without a price precision (pdp); scaling cannot be guessed"));
  }
  // Also guards the table lookup in powerOfTen, which has nine entries and does no bounds check: 8
  // is the last valid index.
  if (*precision > maxPricePrecision) {
    return errors::Fail(fmt::Errorf("invalid price precision %d", *precision));
  }
  return powerOfTen(*precision);
}

// Tells three encodings apart by size alone, so the order of the tests matters. The calendar form
// must be tried before seconds, because 20240131 would also pass as a count of seconds in 1970.
errors::Result<core::time::Time> capitalFlowDate(int64_t v) {
  // The offset is in seconds: 8 * 3600 = 28800. A fixed zone makes the result independent of the
  // machine's local zone.
  static const core::time::Zone kChinaZone = core::time::Zone::Fixed(8 * 3600, "CST");
  // A history row without a date keeps the default 0 and is refused here, instead of turning into
  // 1 January 1970.
  if (v <= 0) return errors::Fail(fmt::Errorf("date must be positive, got %d", v));
  // 20240131 becomes midnight on 31 January 2024 in UTC+8, which is 16:00 UTC the day before. The
  // price of this band is that second counts from late April 1970 to early March 1973 are read as
  // calendar dates. A parse failure is passed on to the caller.
  if (v >= 10000000 && v <= 99991231) {
    return core::time::ParseInLocation("20060102", fmt::Sprintf("%08d", v), kChinaZone);
  }
  // 1706630400 gives 2024-01-31 00:00 in UTC+8. Unlike the calendar form, a time of day in the
  // value is kept. The LL suffix is needed for clarity of width, as 1e10 does not fit in 32 bits.
  if (v < 10000000000LL) return core::time::Unix(v, 0).In(kChinaZone);
  // Integer division drops the fraction of a second: 1706630400123 becomes 1706630400.
  return core::time::Unix(v / 1000, 0).In(kChinaZone);
}

namespace {

// A reply without rows is a successful answer with status "empty", not an error.
std::string statusOf(size_t rows) { return rows > 0 ? "connected" : "empty"; }

// Station times in Unix milliseconds, read as signed numbers, in the local
// zone.
core::time::Time millisTime(uint64_t ms) { return core::time::UnixMilli(static_cast<int64_t>(ms)); }

}  // namespace

// Fetches up to query.Count trades, with query.End sent as the station's end_time; a zero End is
// sent as 0.
errors::Result<trades::Snapshot> Client::Trades(const core::context::Context& ctx,
                                                const trades::Query& query) {
  // Runs before anything is sent, so a bad security costs no request. Later steps use the
  // normalized *security, not query.Security, which keeps the request and the snapshot consistent.
  auto security = normalizeQuerySecurity(trades::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  // The lower bound of 1 also supports the Earlier test below, where an empty reply must count as
  // shorter than what was asked for.
  if (query.Count < 1 || query.Count > trades::MaxCount) {
    return errors::Fail(fmt::Errorf("%w: count must be 1..%d, got %d", trades::ErrBadQuery,
                                    trades::MaxCount, query.Count));
  }
  // A time before 1970 keeps its two's-complement pattern, as the station
  // reads the field unsigned.
  const uint64_t end = query.End.IsZero() ? 0 : static_cast<uint64_t>(query.End.UnixMilli());
  Request request;
  request.Set("sec", *security)
      .Set("end_time", end)
      .Set("count", query.Count)
      .Set("left_time", int64_t{0})
      .Set("fillSS", int64_t{0});
  // Both decoders write into this local, so it is declared before the codec that receives its
  // address and must stay alive through the dispatch.
  dhTradeResponse reply;
  TcpCodec codec = tradesCodec(request, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/t", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  // Must follow the dispatch, which fills pdp and datas.
  auto scale = scaleFrom(reply.pdp, reply.datas.size());
  RETURN_IF_ERROR(scale);

  trades::Snapshot out;
  out.Status = statusOf(reply.datas.size());
  out.Source = *source;
  out.Security = *security;
  out.Trades.reserve(reply.datas.size());
  for (const dhTradeRow& r : reply.datas) {
    // Price, Money and IOPV share the divisor; volume, trade count and interest difference are
    // plain counts and pass through. With a precision of 3, a raw price of 10250 becomes 10.25.
    out.Trades.push_back(trades::Trade{.Time = millisTime(r.time),
                                       .Price = static_cast<double>(r.price) / *scale,
                                       .Volume = r.volume,
                                       .NumTrades = r.num_trades,
                                       .Money = static_cast<double>(r.money) / *scale,
                                       .Direction = r.ntype,
                                       .InterestDiff = r.interest_diff,
                                       .IOPV = static_cast<double>(r.iopv) / *scale});
  }
  // A short page proves that nothing earlier is left, while a full one proves nothing. For a count
  // of 100, 99 rows give Exhausted and 100 give Unknown, even if the hundredth was the very first
  // trade.
  out.Earlier =
      reply.datas.size() < query.Count ? bars::ContinuationExhausted : bars::ContinuationUnknown;
  // Without rows the scale is the placeholder 1.0, so a raw 1234 with a precision of 2 would come
  // out as 1234 instead of 12.34. A value of 0 means the station gave none. In both cases
  // PrevClose keeps its default.
  if (!reply.datas.empty() && reply.prev_close != 0) {
    out.PrevClose = static_cast<double>(reply.prev_close) / *scale;
  }
  return out;
}

// Sends the security alone, with no count or end time, so the snapshot makes no statement about
// earlier entries.
errors::Result<auction::Snapshot> Client::Auction(const core::context::Context& ctx,
                                                  const auction::Query& query) {
  auto security = normalizeQuerySecurity(auction::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  Request request;
  request.Set("sec", *security);
  dhAuctionResponse reply;
  TcpCodec codec = auctionCodec(request, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/a", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  auto scale = scaleFrom(reply.pdp, reply.datas.size());
  RETURN_IF_ERROR(scale);

  auction::Snapshot out;
  out.Status = statusOf(reply.datas.size());
  out.Source = *source;
  out.Security = *security;
  out.Entries.reserve(reply.datas.size());
  for (const dhAuctionRow& r : reply.datas) {
    // Price is the one scaled member; the traded and remaining volumes are copied as they came.
    out.Entries.push_back(auction::Entry{.Time = millisTime(r.time),
                                         .Price = static_cast<double>(r.price) / *scale,
                                         .Volume = r.volume,
                                         .BuyRemain = r.buyv,
                                         .SellRemain = r.sellv});
  }
  return out;
}

errors::Result<pricedist::Snapshot> Client::PriceDistribution(const core::context::Context& ctx,
                                                              const pricedist::Query& query) {
  auto security = normalizeQuerySecurity(pricedist::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  Request request;
  request.Set("sec", *security);
  dhPriceDistResponse reply;
  TcpCodec codec = priceDistCodec(request, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/p", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  auto scale = scaleFrom(reply.pdp, reply.datas.size());
  RETURN_IF_ERROR(scale);

  pricedist::Snapshot out;
  out.Status = statusOf(reply.datas.size());
  out.Source = *source;
  out.Security = *security;
  out.Levels.reserve(reply.datas.size());
  for (const dhPriceDistRow& r : reply.datas) {
    // Money is divided by the same scale as Price, while the three volumes are not. Leaving either
    // out would put price and turnover of a level in different units.
    out.Levels.push_back(pricedist::Level{.Price = static_cast<double>(r.price) / *scale,
                                          .BuyVolume = r.nbuy,
                                          .SellVolume = r.nsell,
                                          .UnknownVolume = r.nunk,
                                          .Money = static_cast<double>(r.money) / *scale});
  }
  return out;
}

// Skips scaleFrom because the reply has no precision and its amounts are already doubles.
errors::Result<capitalflow::Snapshot> Client::CapitalFlow(const core::context::Context& ctx,
                                                          const capitalflow::Query& query) {
  auto security = normalizeQuerySecurity(capitalflow::ErrBadQuery, query.Security);
  RETURN_IF_ERROR(security);
  // Days has an upper bound only; 0 passes and is sent as a range of 0.
  if (query.Days > capitalflow::MaxDays) {
    return errors::Fail(fmt::Errorf("%w: days must be at most %d, got %d", capitalflow::ErrBadQuery,
                                    capitalflow::MaxDays, query.Days));
  }
  Request request;
  request.Set("sec", *security).Set("range", query.Days);
  dhCapitalResponse reply;
  TcpCodec codec = capitalCodec(request, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/scf", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);

  capitalflow::Snapshot out;
  // Summing both lists makes the status "empty" only when neither has rows: 0 realtime and 5
  // history rows still give "connected".
  out.Status = statusOf(reply.realcol.size() + reply.hisdatas.size());
  out.Source = *source;
  out.Security = *security;
  auto flow = [](const dhCapitalValue& v) {
    // The buy side is always the station's "ask", the sell side its "bid".
    return capitalflow::OrderFlow{.Buy = v.ask, .Sell = v.bid};
  };
  out.Realtime.reserve(reply.realcol.size());
  for (const dhCapitalRealtime& r : reply.realcol) {
    out.Realtime.push_back(capitalflow::Realtime{.Super = flow(r.bs_super_order),
                                                 .Large = flow(r.bs_large_order),
                                                 .Medium = flow(r.bs_medium_order),
                                                 .Small = flow(r.bs_small_order),
                                                 .TotalAmount = r.real_amount});
  }
  out.History.reserve(reply.hisdatas.size());
  for (const dhCapitalHistory& h : reply.hisdatas) {
    // One undecodable date fails the whole query, even after realtime rows were converted, so no
    // history with a silent gap is returned. The error names the raw number and wraps the cause.
    auto date = capitalFlowDate(h.date);
    if (!date) {
      return errors::Fail(fmt::Errorf("station answered an invalid capital flow date %d: %w",
                                      h.date, date.error()));
    }
    out.History.push_back(capitalflow::Daily{.Date = *date,
                                             .BuySellMoney = h.bs_money,
                                             .InitiativeMoney = h.intia_money,
                                             .TotalAmount = h.amount});
  }
  return out;
}

}  // namespace market_sdk::datahost
