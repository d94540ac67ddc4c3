// Test support of the client tests that talk to fake stations: a client over
// station addresses or station specs with a patient HTTP time-out, the tcp://
// address of a fake TCP station, and one station's status.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_STATIONS_TEST_H_
#define MARKET_SDK_DATAFEED_DATAHOST_STATIONS_TEST_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "market-sdk/datafeed/datahost/datahost.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"

namespace market_sdk::datahost::testing {

// A time-out no exchange with a fake station comes near, however loaded
// the machine; a test that wants one to fire gives its own.
inline constexpr std::chrono::milliseconds kPatientTimeout{30000};

inline ClientPtr MakeClient(const std::vector<std::string>& urls,
                            std::chrono::milliseconds timeout = kPatientTimeout) {
  auto http = core::http::Client::New({.timeout = timeout});
  auto c = NewClient(urls, *http);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

inline ClientPtr ClientOfStations(const std::vector<StationSpec>& specs,
                                  std::chrono::milliseconds timeout = kPatientTimeout) {
  auto http = core::http::Client::New({.timeout = timeout});
  auto c = NewClientFromStations(specs, *http);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

inline std::string Tcp(const fakes::FakeTcpStation& st) { return "tcp://" + st.Address(); }

inline source::StationStatus StatusOf(const ClientPtr& c, const std::string& addr) {
  for (const auto& s : c->Stations()) {
    if (s.Address == addr) return s;
  }
  ADD_FAILURE() << "no station " << addr;
  return {};
}

}  // namespace market_sdk::datahost::testing

#endif  // MARKET_SDK_DATAFEED_DATAHOST_STATIONS_TEST_H_
