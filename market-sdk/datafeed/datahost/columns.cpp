/*
 * Sends the column-mode snapshot and rank queries and turns their answers, one list per quantity,
 * into one record per security. Each query is built twice, as a JSON request and as a codec for
 * the binary protocol, and either reply fills the same column record. That record is then checked
 * for equal list lengths, and only after that read by index, because the row loops do no bounds
 * check of their own. Input errors return before anything is dispatched. The field tables tie the
 * record members to their JSON keys.
 */
#include <unordered_set>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/datahost/column_reply.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/road.h"
#include "market-sdk/internal/dhproto/column_mode.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace json = core::json;

const json::Fields<CMSnapshot>& CMSnapshot::JSONFields() {
  using S = CMSnapshot;
  // Built once, on the first call, and shared by later ones. These are the keys of the finished
  // row; the station's own keys stand in the scmResponse table, where for example "now" is what
  // becomes "last" here.
  static const json::Fields<S> fields{
      {"security", &S::Security},   {"timeUnix", &S::TimeUnix},   {"open", &S::Open},
      {"last", &S::Last},           {"high", &S::High},           {"low", &S::Low},
      {"volume", &S::Volume},       {"money", &S::Money},         {"upLimit", &S::UpLimit},
      {"downLimit", &S::DownLimit}, {"prevClose", &S::PrevClose},
  };
  return fields;
}

const json::Fields<RankCMRow>& RankCMRow::JSONFields() {
  using R = RankCMRow;
  static const json::Fields<R> fields{
      {"security", &R::Security},           {"timeUnix", &R::TimeUnix},
      {"prevBase", &R::PrevBase},           {"price", &R::Price},
      {"changePercent", &R::ChangePercent}, {"speed", &R::Speed},
      {"volumeRatio", &R::VolumeRatio},     {"amplitude", &R::Amplitude},
  };
  return fields;
}

const json::Fields<scmResponse>& scmResponse::JSONFields() {
  using R = scmResponse;
  // The keys must match the station's spelling. SnapshotCM repeats the names by hand in its
  // alignment check, so a renamed or added column has to be changed in both places.
  static const json::Fields<R> fields{
      {"sec", &R::sec},
      {"time", &R::time},
      {"open", &R::open},
      {"now", &R::now},
      {"high", &R::high},
      {"low", &R::low},
      {"volume", &R::volume},
      {"money", &R::money},
      {"up_limit", &R::up_limit},
      {"down_limit", &R::down_limit},
      {"prev_close", &R::prev_close},
  };
  return fields;
}

const json::Fields<rcmResponse>& rcmResponse::JSONFields() {
  using R = rcmResponse;
  static const json::Fields<R> fields{
      {"sec", &R::sec}, {"time", &R::time},   {"zsj", &R::zsj}, {"price", &R::price},
      {"sf", &R::sf},   {"accer", &R::accer}, {"lb", &R::lb},   {"zf", &R::zf},
  };
  return fields;
}

namespace {

// Widening keeps the exact 32-bit value and rounds nothing: 12.34f becomes 12.34000015258789, not
// 12.34. An empty column stays empty, so the alignment check still sees that it is missing.
std::vector<double> widened(const std::vector<float>& column) {
  return std::vector<double>(column.begin(), column.end());
}

}  // namespace

// Copies each list at whatever length it has. Unequal lengths pass through here and are caught by
// checkAligned in SnapshotCM.
scmResponse snapshotColumnsFromDH(const dhproto::SnapshotCMColumns& c) {
  scmResponse out;
  out.sec = c.Sec;
  out.time = c.Time;
  out.open = widened(c.Open);
  out.now = widened(c.Now);
  out.high = widened(c.High);
  out.low = widened(c.Low);
  out.volume = widened(c.Volume);
  out.money = widened(c.Money);
  out.up_limit = widened(c.UpLimit);
  out.down_limit = widened(c.DownLimit);
  out.prev_close = widened(c.PrevClose);
  return out;
}

rcmResponse rankColumnsFromDH(const dhproto::RankCMColumns& c) {
  rcmResponse out;
  out.sec = c.Sec;
  out.time = c.Time;
  out.zsj = widened(c.ZSJ);
  out.price = widened(c.Price);
  out.sf = widened(c.SF);
  out.accer = widened(c.Accer);
  out.lb = widened(c.LB);
  out.zf = widened(c.ZF);
  return out;
}

// The encoder holds `securities` by reference and the decoder writes through `reply`, so both must
// outlive the codec. The list is encoded when the encoder runs, not here.
TcpCodec snapshotCMCodec(const std::vector<std::string>& securities, scmResponse* reply) {
  return TcpCodec{[&securities]() -> errors::Result<std::vector<uint8_t>> {
                    return dhproto::EncodeSnapshotCMRequest(securities);
                  },
                  decodeInto(
                      dhproto::DecodeSnapshotCMResponse,
                      [](const dhproto::SnapshotCMColumns& c, scmResponse& out) {
                        // Assigns the whole record, so lists already in `out` are replaced and not
                        // appended to.
                        out = snapshotColumnsFromDH(c);
                      },
                      reply)};
}

TcpCodec rankCMCodec(const dhproto::RankCMRequestEntry& entry, rcmResponse* reply) {
  return TcpCodec{
      [entry]() -> errors::Result<std::vector<uint8_t>> {
        return dhproto::EncodeRankCMRequest({entry});
      },
      decodeInto(
          dhproto::DecodeRankCMResponse,
          [](const dhproto::RankCMColumns& c, rcmResponse& out) { out = rankColumnsFromDH(c); },
          reply)};
}

// Stops at the first mismatch, so the order of `columns` decides which one is named. With two rows
// in "sec" and one in "prev_close" the text says 1 and 2. Zero rows everywhere passes and gives an
// empty result.
errors::Status checkAligned(size_t rows, std::initializer_list<column> columns) {
  for (const column& c : columns) {
    if (c.rows != rows) {
      return errors::Fail(
          fmt::Errorf("column %s has %d rows but sec has %d; the columnar answer is misaligned",
                      c.name, c.rows, rows));
    }
  }
  return {};
}

errors::Result<SnapshotCMResult> Client::SnapshotCM(const core::context::Context& ctx,
                                                    const std::vector<std::string>& securities) {
  if (securities.empty()) {
    return errors::Fail(errors::Error::New("at least one security is required"));
  }
  std::vector<std::string> codes;
  codes.reserve(securities.size());
  // Every code is normalised before the request is built, so one refused code fails the whole
  // call. Repeats stay in the list: "600000" and "sh600000" both become "sh600000" and are both
  // sent.
  for (const std::string& s : securities) {
    auto code = NormalizeSecurity(s);
    RETURN_IF_ERROR(code);
    codes.push_back(std::move(*code));
  }
  std::vector<Request> entries;
  entries.reserve(codes.size());
  for (const std::string& code : codes) entries.push_back(Request().Set("sec", code));
  Request request;
  request.Set("data", entries);
  scmResponse reply;
  // `codes` and `reply` are declared before the codec that points at them, and neither may be
  // changed or moved until the dispatch returns.
  TcpCodec codec = snapshotCMCodec(codes, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/scm", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  // "sec" sets the row count for all the other columns. A column left out of the check below could
  // be read past its end in the loop.
  const size_t n = reply.sec.size();
  if (auto st = checkAligned(n, {{"time", reply.time.size()},
                                 {"open", reply.open.size()},
                                 {"now", reply.now.size()},
                                 {"high", reply.high.size()},
                                 {"low", reply.low.size()},
                                 {"volume", reply.volume.size()},
                                 {"money", reply.money.size()},
                                 {"up_limit", reply.up_limit.size()},
                                 {"down_limit", reply.down_limit.size()},
                                 {"prev_close", reply.prev_close.size()}});
      !st) {
    return errors::Fail(st.error());
  }
  SnapshotCMResult out;
  out.Rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The station may pad its codes. Without the trim, "sh600000 " would not equal the requested
    // "sh600000", which would then be listed as unanswered too.
    out.Rows.push_back(CMSnapshot{.Security = std::string(core::text::TrimSpace(reply.sec[i])),
                                  .TimeUnix = reply.time[i],
                                  .Open = reply.open[i],
                                  .Last = reply.now[i],
                                  .High = reply.high[i],
                                  .Low = reply.low[i],
                                  .Volume = reply.volume[i],
                                  .Money = reply.money[i],
                                  .UpLimit = reply.up_limit[i],
                                  .DownLimit = reply.down_limit[i],
                                  .PrevClose = reply.prev_close[i]});
  }
  // The views point into the strings of out.Rows, so the rows must be complete before the set is
  // filled and must not change while it is in use.
  std::unordered_set<std::string_view> answered;
  for (const CMSnapshot& row : out.Rows) answered.insert(row.Security);
  for (const std::string& code : codes) {
    // Runs over the requested codes, not the set, which keeps request order and repeats: with no
    // rows at all, a code asked for twice is listed twice. A row nobody asked for stays in Rows.
    if (!answered.contains(code)) out.Unanswered.push_back(code);
  }
  return out;
}

errors::Result<std::vector<RankCMRow>> Client::RankCM(const core::context::Context& ctx,
                                                      const RankCMQuery& query) {
  // `entry` and `wire` hold the same query for the JSON and the binary protocol. Each branch below
  // must set both, or the answer would depend on the kind of station asked.
  Request entry;
  entry.Set("zsmin", query.ZSMinutes);
  dhproto::RankCMRequestEntry wire{.BlockID = 0, .Security = "", .ZSMinutes = query.ZSMinutes};
  // Tested before the code is normalised, so giving both fails with this text even if the security
  // is malformed too.
  if (!query.Security.empty() && query.BlockID != 0) {
    return errors::Fail(errors::Error::New("security and block id are mutually exclusive"));
  }
  if (!query.Security.empty()) {
    auto code = NormalizeSecurity(query.Security);
    RETURN_IF_ERROR(code);
    entry.Set("sec", *code);
    // Both forms carry the normalised code, never the caller's spelling.
    wire.Security = *code;
  } else if (query.BlockID == 0) {
    // Block id 0 stands for "not given", so block 0 cannot be asked for.
    return errors::Fail(errors::Error::New("a security or a block id is required"));
  } else {
    entry.Set("block_id", query.BlockID);
    wire.BlockID = query.BlockID;
  }
  Request request;
  request.Set("data", std::vector<Request>{entry});
  rcmResponse reply;
  TcpCodec codec = rankCMCodec(wire, &reply);
  auto source = road_->dispatchCapability(ctx, "/dh/rcm", request, ReplyInto(&reply), &codec);
  RETURN_IF_ERROR(source);
  const size_t n = reply.sec.size();
  // Checked even when "sec" is empty: a lone "zsj" value with no security is an error, not an
  // empty result.
  if (auto st = checkAligned(n, {{"time", reply.time.size()},
                                 {"zsj", reply.zsj.size()},
                                 {"price", reply.price.size()},
                                 {"sf", reply.sf.size()},
                                 {"accer", reply.accer.size()},
                                 {"lb", reply.lb.size()},
                                 {"zf", reply.zf.size()}});
      !st) {
    return errors::Fail(st.error());
  }
  std::vector<RankCMRow> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The figures are copied, not computed: "sf" is taken as the change in percent and is not
    // checked against "zsj" and "price". A query that gets no rows returns an empty list, not an
    // error.
    rows.push_back(RankCMRow{.Security = std::string(core::text::TrimSpace(reply.sec[i])),
                             .TimeUnix = reply.time[i],
                             .PrevBase = reply.zsj[i],
                             .Price = reply.price[i],
                             .ChangePercent = reply.sf[i],
                             .Speed = reply.accer[i],
                             .VolumeRatio = reply.lb[i],
                             .Amplitude = reply.zf[i]});
  }
  return rows;
}

}  // namespace market_sdk::datahost
