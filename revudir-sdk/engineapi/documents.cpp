// The JSON documents the engine reads: bars, execution options and the bar
// fetch request. All of them leniently: undeclared keys are ignored, keys
// match regardless of letter case, absent keys leave zero values.
#include "core/json/fields.h"
#include "core/text/unicode.h"
#include "revudir-sdk/engineapi/internal.h"

namespace revudir_sdk::engineapi {

namespace json = core::json;
using market_sdk::market::Bar;

namespace {

constexpr json::Mode kLenient = json::Mode::kLenient;

// The object form of market data. A missing or null "bars" leaves the vector empty, which counts
// as no bars and not as an error.
struct barsObject {
  std::vector<Bar> bars;

  // The table is a function-local static: built on the first call, exactly once even when several
  // threads decode at the same time.
  static const json::Fields<barsObject>& JSONFields() {
    static const json::Fields<barsObject> fields{{"bars", &barsObject::bars}};
    return fields;
  }
};

struct executeOptions {
  std::string Mode;
  std::string Security;
  std::string Period;

  static const json::Fields<executeOptions>& JSONFields() {
    static const json::Fields<executeOptions> fields{
        {"mode", &executeOptions::Mode},
        {"security", &executeOptions::Security},
        {"period", &executeOptions::Period},
    };
    return fields;
  }
};

}  // namespace

// Picks the form by the first character after trimming: '[' is read as a bare array, anything else
// as an object. The choice also decides the error text, so "[1]" fails as an array while blank
// text fails as an object. "null" takes the object path and yields no bars.
Outcome<std::vector<Bar>> decodeBars(std::string_view text) {
  const std::string_view trimmed = core::text::TrimSpace(text);
  if (trimmed.starts_with('[')) {
    auto bars = json::Unmarshal<std::vector<Bar>>(trimmed, kLenient);
    if (!bars) {
      return std::unexpected(
          failure{Code::BadInput, "market data is not a JSON array of bars: " + bars.error().text()});
    }
    return std::move(*bars);
  }
  auto object = json::Unmarshal<barsObject>(trimmed, kLenient);
  if (!object) {
    return std::unexpected(failure{
        Code::BadInput, "market data is neither a bar array nor an object with `bars`: " + object.error().text()});
  }
  return std::move(object->bars);
}

Outcome<revudir::ExecuteOptions> parseExecuteOptions(std::string_view text) {
  executeOptions read;
  // Only text of length zero skips the decoder; a single blank is handed to it and fails as
  // invalid JSON.
  if (!text.empty()) {
    auto decoded = json::Unmarshal<executeOptions>(text, kLenient);
    if (!decoded) return std::unexpected(failure{Code::BadInput, "options is not valid JSON: " + decoded.error().text()});
    read = std::move(*decoded);
  }
  // Covers empty text, an absent key and an explicit "" alike.
  if (read.Mode.empty()) read.Mode = "chart";
  // Values are compared exactly although keys ignore case: {"MODE":"chart"} passes,
  // {"mode":"Chart"} is refused.
  if (read.Mode != "chart" && read.Mode != "screening" && read.Mode != "backtest") {
    return std::unexpected(failure{Code::Unsupported, "unsupported execution mode " + read.Mode});
  }
  revudir::ExecuteOptions options;
  options.Mode = std::move(read.Mode);
  options.Security = std::move(read.Security);
  options.Period = std::move(read.Period);
  return options;
}

const json::Fields<FetchRequest>& FetchRequest::JSONFields() {
  static const json::Fields<FetchRequest> fields{
      {"stations", &FetchRequest::Stations},
      {"security", &FetchRequest::Security},
      {"period", &FetchRequest::Period},
      {"adjust", &FetchRequest::Adjust},
      {"count", &FetchRequest::Count},
      {"before", &FetchRequest::Before},
      {"timeoutSeconds", &FetchRequest::TimeoutSeconds},
  };
  return fields;
}

}  // namespace revudir_sdk::engineapi
