/*
 * Gives the JSON reader the member tables of the ranking reply records, and fills the same records
 * from decoded binary replies. Both transports therefore end in one shape, and the code that
 * builds results needs no second path. The converters keep the order of rows and values and do no
 * scaling; a member that the binary reply does not carry is set to 0.
 */
#include "market-sdk/datafeed/datahost/ranking_reply.h"

#include "market-sdk/internal/dhproto/ranking.h"
#include "market-sdk/internal/dhproto/series.h"

namespace market_sdk::datahost {

namespace json = core::json;

// Maps each JSON name to its member. The numeric lists are marked Flexible to accept quoted
// numbers, while "sec" is plain text and needs no mark.
const json::Fields<rankColumn>& rankColumn::JSONFields() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const json::Fields<rankColumn> fields{
      {"idatas", &rankColumn::idatas, json::Flexible},
      {"sec", &rankColumn::sec},
      {"fdatas", &rankColumn::fdatas, json::Flexible},
  };
  return fields;
}

const json::Fields<rankEnvelope>& rankEnvelope::JSONFields() {
  static const json::Fields<rankEnvelope> fields{
      {"datas", &rankEnvelope::datas},
      {"start_idx", &rankEnvelope::start_idx, json::Flexible},
      {"date", &rankEnvelope::date, json::Flexible},
  };
  return fields;
}

const json::Fields<indexColumn>& indexColumn::JSONFields() {
  using json::Flexible;
  using C = indexColumn;
  static const json::Fields<C> fields{
      {"sec", &C::sec},
      {"close", &C::close, Flexible},
      {"prev_close", &C::prev_close, Flexible},
      {"total_money", &C::total_money, Flexible},
      {"open", &C::open, Flexible},
      {"volume", &C::volume, Flexible},
  };
  return fields;
}

const json::Fields<indexResponse>& indexResponse::JSONFields() {
  static const json::Fields<indexResponse> fields{{"datas", &indexResponse::datas}};
  return fields;
}

const json::Fields<dhRealBar>& dhRealBar::JSONFields() {
  using json::Flexible;
  using B = dhRealBar;
  static const json::Fields<B> fields{
      {"time", &B::time, Flexible},   {"open", &B::open, Flexible},
      {"high", &B::high, Flexible},   {"low", &B::low, Flexible},
      {"close", &B::close, Flexible}, {"volume", &B::volume, Flexible},
      {"money", &B::money, Flexible}, {"adjusted", &B::adjusted, Flexible},
  };
  return fields;
}

// "datas" carries no mark of its own, as the bars inside it bring their own table through
// dhRealBar::JSONFields.
const json::Fields<dhRealColumn>& dhRealColumn::JSONFields() {
  static const json::Fields<dhRealColumn> fields{
      {"sec", &dhRealColumn::sec},
      {"datas", &dhRealColumn::datas},
      {"pdp", &dhRealColumn::pdp, json::Flexible},
  };
  return fields;
}

const json::Fields<dhRealDataResponse>& dhRealDataResponse::JSONFields() {
  static const json::Fields<dhRealDataResponse> fields{{"col", &dhRealDataResponse::col}};
  return fields;
}

// Copies from the decoded columns, which stay untouched. An empty input gives an empty list.
std::vector<rankColumn> rankColumnsFromDH(const std::vector<dhproto::Column>& cols) {
  std::vector<rankColumn> out;
  out.reserve(cols.size());
  for (const dhproto::Column& c : cols) {
    rankColumn r;
    r.sec = c.Security;
    r.idatas = c.Integers;
    // Going through iterators converts float to double value by value, which a plain vector
    // assignment cannot do.
    r.fdatas.assign(c.Floats.begin(), c.Floats.end());
    out.push_back(std::move(r));
  }
  return out;
}

// A ranking reply has a start index but no date, so the date is set to 0.
rankEnvelope rankEnvelopeFromRanking(const dhproto::Ranking& r) {
  return rankEnvelope{.datas = rankColumnsFromDH(r.Rows), .start_idx = r.StartIndex, .date = 0};
}

rankEnvelope rankEnvelopeFromColumns(const std::vector<dhproto::Column>& cols) {
  return rankEnvelope{.datas = rankColumnsFromDH(cols), .start_idx = 0, .date = 0};
}

// The reverse of the ranking case: the date is taken over and the start index is 0.
rankEnvelope rankEnvelopeFromCapitalFlow(const dhproto::CapitalFlow& cf) {
  return rankEnvelope{.datas = rankColumnsFromDH(cf.Rows), .start_idx = 0, .date = cf.Date};
}

indexResponse indexColumnsFromDH(const std::vector<dhproto::IndexQuote>& quotes) {
  indexResponse out;
  out.datas.reserve(quotes.size());
  for (const dhproto::IndexQuote& q : quotes) {
    // Volume turns from an integer into a double to match the JSON record, which is exact up to
    // 2^53.
    out.datas.push_back(indexColumn{.sec = q.Security,
                                    .close = q.Close,
                                    .prev_close = q.PrevClose,
                                    .total_money = q.TotalMoney,
                                    .open = q.Open,
                                    .volume = static_cast<double>(q.Volume)});
  }
  return out;
}

dhRealDataResponse realDataFromDH(const std::vector<dhproto::RealDataSecurity>& groups) {
  dhRealDataResponse out;
  out.col.reserve(groups.size());
  for (const dhproto::RealDataSecurity& g : groups) {
    dhRealColumn c;
    c.sec = g.Security;
    // The precision travels with the column and the bars keep their raw integers, so the division
    // happens later, in one place for both transports.
    c.pdp = g.Scale;
    c.datas.reserve(g.Bars.size());
    for (const dhproto::RealDataBar& b : g.Bars) {
      c.datas.push_back(dhRealBar{.time = b.TimeMillis,
                                  .open = b.Open,
                                  .high = b.High,
                                  .low = b.Low,
                                  .close = b.Close,
                                  .volume = b.Volume,
                                  .money = b.Money,
                                  .adjusted = b.Adjusted});
    }
    out.col.push_back(std::move(c));
  }
  return out;
}

}  // namespace market_sdk::datahost
