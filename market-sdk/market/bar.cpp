/*
 * Ties each JSON key of a bar to its member in one table, built on the first call and shared
 * afterwards.
 */
#include "market-sdk/market/bar.h"

namespace market_sdk::market {

const core::json::Fields<Bar>& Bar::JSONFields() {
  static const core::json::Fields<Bar> fields{
      {"time", &Bar::Time},     {"open", &Bar::Open},     {"high", &Bar::High},
      {"low", &Bar::Low},       {"close", &Bar::Close},   {"volume", &Bar::Volume},
      {"amount", &Bar::Amount},
  };
  return fields;
}

}  // namespace market_sdk::market
