// The JSON documents the engine reads: bars, execution options and the bar
// fetch request. All of them leniently: undeclared keys are ignored, keys
// match regardless of letter case, absent keys leave zero values.
#include "core/json/decode.h"
#include "core/text/unicode.h"
#include "revudir-sdk/engineapi/internal.h"

namespace revudir_sdk::engineapi {

namespace json = core::json;
using market_sdk::market::Bar;

namespace {

constexpr json::Mode kLenient = json::Mode::kLenient;

struct barsObject {
  std::vector<Bar> bars;

  core::errors::Status DecodeJSON(const json::Value& v, json::Mode mode) {
    json::ObjectDecoder d(v, mode);
    d.Field("bars", &bars);
    return d.Finish();
  }
};

struct executeOptions {
  std::string Mode;
  std::string Security;
  std::string Period;

  core::errors::Status DecodeJSON(const json::Value& v, json::Mode mode) {
    json::ObjectDecoder d(v, mode);
    d.Field("mode", &Mode);
    d.Field("security", &Security);
    d.Field("period", &Period);
    return d.Finish();
  }
};

}  // namespace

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
  if (!text.empty()) {
    auto decoded = json::Unmarshal<executeOptions>(text, kLenient);
    if (!decoded) return std::unexpected(failure{Code::BadInput, "options is not valid JSON: " + decoded.error().text()});
    read = std::move(*decoded);
  }
  if (read.Mode.empty()) read.Mode = "chart";
  if (read.Mode != "chart" && read.Mode != "screening" && read.Mode != "backtest") {
    return std::unexpected(failure{Code::Unsupported, "unsupported execution mode " + read.Mode});
  }
  revudir::ExecuteOptions options;
  options.Mode = std::move(read.Mode);
  options.Security = std::move(read.Security);
  options.Period = std::move(read.Period);
  return options;
}

core::errors::Status FetchRequest::DecodeJSON(const json::Value& v, json::Mode mode) {
  json::ObjectDecoder d(v, mode);
  d.Field("stations", &Stations);
  d.Field("security", &Security);
  d.Field("period", &Period);
  d.Field("adjust", &Adjust);
  d.Field("count", &Count);
  d.Field("before", &Before);
  d.Field("timeoutSeconds", &TimeoutSeconds);
  return d.Finish();
}

}  // namespace revudir_sdk::engineapi
