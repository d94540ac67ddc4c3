/*
 * Binds the minute records to their JSON names, one table for each record type. Sessions nest
 * points and snapshots nest sessions, so writing or reading a snapshot works through all three
 * tables.
 */
#include "market-sdk/datafeed/minute/minute.h"

#include "core/json/time_value.h"

namespace market_sdk::minute {

const core::json::Fields<Point>& Point::JSONFields() {
  // Built once on the first call, which C++ makes safe between threads, and then shared by
  // reference. Renaming an entry changes the wire format for the programs that read it back.
  static const core::json::Fields<Point> fields{
      {"time", &Point::Time},
      {"last", &Point::Last},
      {"volume", &Point::Volume},
      {"amount", &Point::Amount},
      {"averagePrice", &Point::AveragePrice},
      {"trades", &Point::Trades},
      {"buyVolume", &Point::BuyVolume},
      {"sellVolume", &Point::SellVolume},
      {"openInterest", &Point::OpenInterest},
      {"iopv", &Point::IOPV},
  };
  return fields;
}

const core::json::Fields<Session>& Session::JSONFields() {
  static const core::json::Fields<Session> fields{
      {"tradingDay", &Session::TradingDay},
      {"prevClose", &Session::PrevClose},
      // A day without points is the one list written as null.
      {"points", &Session::Points, core::json::NullIfEmpty},
  };
  return fields;
}

const core::json::Fields<Snapshot>& Snapshot::JSONFields() {
  static const core::json::Fields<Snapshot> fields{
      {"status", &Snapshot::Status},
      {"source", &Snapshot::Source},
      {"security", &Snapshot::Security},
      {"sessions", &Snapshot::Sessions},
  };
  return fields;
}

}  // namespace market_sdk::minute
