/*
 * Ties the members of the reference records to their JSON keys through one static table per record
 * type. The JSON code reaches a member through its pointer, and the same table serves writing and
 * strict reading, where a key without a row is refused. Row order is the key order of the output,
 * so moving or renaming a row changes the wire format. OmitEmpty marks the keys that may be
 * missing from the output.
 */
#include "market-sdk/datafeed/reference/records.h"

#include "core/json/time_value.h"

namespace market_sdk::reference {

using core::json::Fields;
using core::json::OmitEmpty;

const Fields<TradingCalendar>& TradingCalendar::JSONFields() {
  // Built once on the first call, even when several threads arrive together, and valid until
  // program exit, so returning a reference is fine.
  static const Fields<TradingCalendar> fields{
      {"generation", &TradingCalendar::Generation},
      {"sourceFile", &TradingCalendar::SourceFile},
      {"timezone", &TradingCalendar::Timezone},
      {"from", &TradingCalendar::From},
      {"to", &TradingCalendar::To},
      {"nonTradingDates", &TradingCalendar::NonTradingDates},
  };
  return fields;
}

// Without OmitEmpty, isTrading is written as false on a closed day instead of vanishing.
const Fields<TradingDay>& TradingDay::JSONFields() {
  static const Fields<TradingDay> fields{
      {"generation", &TradingDay::Generation},
      {"sourceFile", &TradingDay::SourceFile},
      {"date", &TradingDay::Date},
      {"isTrading", &TradingDay::IsTrading},
      {"previous", &TradingDay::Previous},
      {"next", &TradingDay::Next},
  };
  return fields;
}

// The optional numbers are left out when unset, not when zero: a StockDividendRatio of 0.0 is
// written as 0. SourceType is a plain integer and stays in the output.
const Fields<CorporateAction>& CorporateAction::JSONFields() {
  static const Fields<CorporateAction> fields{
      {"effectiveDate", &CorporateAction::EffectiveDate},
      {"sourceType", &CorporateAction::SourceType},
      {"ratioBasis", &CorporateAction::RatioBasis, OmitEmpty},
      {"stockDividendRatio", &CorporateAction::StockDividendRatio, OmitEmpty},
      {"cashDividendRatio", &CorporateAction::CashDividendRatio, OmitEmpty},
      {"allotmentRatio", &CorporateAction::AllotmentRatio, OmitEmpty},
      {"allotmentPriceRaw", &CorporateAction::AllotmentPriceRaw, OmitEmpty},
      {"description", &CorporateAction::Description, OmitEmpty},
  };
  return fields;
}

const Fields<CorporateActions>& CorporateActions::JSONFields() {
  static const Fields<CorporateActions> fields{
      {"security", &CorporateActions::Security},
      {"generation", &CorporateActions::Generation},
      {"sourceFile", &CorporateActions::SourceFile},
      {"actions", &CorporateActions::Actions},
  };
  return fields;
}

const Fields<ShareChange>& ShareChange::JSONFields() {
  static const Fields<ShareChange> fields{
      {"security", &ShareChange::Security},
      {"generation", &ShareChange::Generation},
      {"sourceFile", &ShareChange::SourceFile},
      {"asOf", &ShareChange::AsOf},
      {"effectiveDate", &ShareChange::EffectiveDate},
      {"sourceType", &ShareChange::SourceType},
      {"floatShares", &ShareChange::FloatShares, OmitEmpty},
      {"totalShares", &ShareChange::TotalShares, OmitEmpty},
  };
  return fields;
}

// Kind, code and name are written even when blank, so an item without a name still carries
// "name":"".
const Fields<Candidate>& Candidate::JSONFields() {
  static const Fields<Candidate> fields{
      {"kind", &Candidate::Kind},
      {"code", &Candidate::Code},
      {"name", &Candidate::Name},
      {"longName", &Candidate::LongName, OmitEmpty},
      {"pinyin", &Candidate::Pinyin, OmitEmpty},
      {"market", &Candidate::Market, OmitEmpty},
      {"category", &Candidate::Category, OmitEmpty},
      {"matchedField", &Candidate::MatchedField, OmitEmpty},
      {"matchedValue", &Candidate::MatchedValue, OmitEmpty},
  };
  return fields;
}

// Offset 0 and hasMore false are written out, so a reader of the first page need not assume
// defaults.
const Fields<SearchResult>& SearchResult::JSONFields() {
  static const Fields<SearchResult> fields{
      {"query", &SearchResult::Query},
      {"generation", &SearchResult::Generation},
      {"sourceFile", &SearchResult::SourceFile},
      {"searchedFields", &SearchResult::SearchedFields},
      {"searchedKinds", &SearchResult::SearchedKinds},
      {"offset", &SearchResult::Offset},
      {"limit", &SearchResult::Limit},
      {"hasMore", &SearchResult::HasMore},
      {"items", &SearchResult::Items},
  };
  return fields;
}

}  // namespace market_sdk::reference
