#include "market-sdk/datafeed/reference/records.h"

#include <string_view>
#include <type_traits>

#include "core/json/marshal.h"
#include "core/json/time_value.h"

namespace market_sdk::reference {

namespace json = core::json;

namespace {

// Each record lists its keys once, in fields(); these two visitors turn
// that list into the writer and the reader. A field marked omitEmpty, and
// an optional field, is left out of the output when empty or absent.
struct OmitEmpty {};
constexpr OmitEmpty omitEmpty;

struct out {
  json::Writer& w;
  template <class T>
  void operator()(std::string_view key, const T& v) {
    w.Field(key, v);
  }
  template <class T>
  void operator()(std::string_view key, const std::optional<T>& v) {
    if (v) w.Field(key, *v);
  }
  void operator()(std::string_view key, const std::string& v, OmitEmpty) {
    if (!v.empty()) w.Field(key, v);
  }
};

struct in {
  json::ObjectDecoder& d;
  template <class T>
  void operator()(std::string_view key, T& v) {
    d.Field(key, &v);
  }
  void operator()(std::string_view key, std::string& v, OmitEmpty) { d.Field(key, &v); }
};

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, TradingCalendar> {
  v("generation", r.Generation);
  v("sourceFile", r.SourceFile);
  v("timezone", r.Timezone);
  v("from", r.From);
  v("to", r.To);
  v("nonTradingDates", r.NonTradingDates);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, TradingDay> {
  v("generation", r.Generation);
  v("sourceFile", r.SourceFile);
  v("date", r.Date);
  v("isTrading", r.IsTrading);
  v("previous", r.Previous);
  v("next", r.Next);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, CorporateAction> {
  v("effectiveDate", r.EffectiveDate);
  v("sourceType", r.SourceType);
  v("ratioBasis", r.RatioBasis, omitEmpty);
  v("stockDividendRatio", r.StockDividendRatio);
  v("cashDividendRatio", r.CashDividendRatio);
  v("allotmentRatio", r.AllotmentRatio);
  v("allotmentPriceRaw", r.AllotmentPriceRaw);
  v("description", r.Description, omitEmpty);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, CorporateActions> {
  v("security", r.Security);
  v("generation", r.Generation);
  v("sourceFile", r.SourceFile);
  v("actions", r.Actions);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, ShareChange> {
  v("security", r.Security);
  v("generation", r.Generation);
  v("sourceFile", r.SourceFile);
  v("asOf", r.AsOf);
  v("effectiveDate", r.EffectiveDate);
  v("sourceType", r.SourceType);
  v("floatShares", r.FloatShares);
  v("totalShares", r.TotalShares);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, Candidate> {
  v("kind", r.Kind);
  v("code", r.Code);
  v("name", r.Name);
  v("longName", r.LongName, omitEmpty);
  v("pinyin", r.Pinyin, omitEmpty);
  v("market", r.Market, omitEmpty);
  v("category", r.Category, omitEmpty);
  v("matchedField", r.MatchedField, omitEmpty);
  v("matchedValue", r.MatchedValue, omitEmpty);
}

template <class R, class V>
void fields(R& r, V& v) requires std::is_same_v<std::remove_const_t<R>, SearchResult> {
  v("query", r.Query);
  v("generation", r.Generation);
  v("sourceFile", r.SourceFile);
  v("searchedFields", r.SearchedFields);
  v("searchedKinds", r.SearchedKinds);
  v("offset", r.Offset);
  v("limit", r.Limit);
  v("hasMore", r.HasMore);
  v("items", r.Items);
}

template <class R>
void writeRecord(json::Writer& w, const R& r) {
  w.BeginObject();
  out o{w};
  fields(r, o);
  w.EndObject();
}

template <class R>
core::errors::Status readRecord(const json::Value& v, json::Mode mode, R& r) {
  json::ObjectDecoder d(v, mode);
  in i{d};
  fields(r, i);
  return d.Finish();
}

}  // namespace

void TradingCalendar::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status TradingCalendar::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void TradingDay::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status TradingDay::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void CorporateAction::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status CorporateAction::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void CorporateActions::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status CorporateActions::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void ShareChange::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status ShareChange::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void Candidate::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status Candidate::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

void SearchResult::WriteJSON(json::Writer& w) const { writeRecord(w, *this); }
core::errors::Status SearchResult::DecodeJSON(const json::Value& v, json::Mode mode) {
  return readRecord(v, mode, *this);
}

}  // namespace market_sdk::reference
