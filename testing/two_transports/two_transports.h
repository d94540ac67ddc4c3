// Test support of the DataHost query tests: one query run against a fake HTTP
// station answering a JSON body and against a fake TCP station answering the
// binary body, so that one table of expected records covers both transports.
#ifndef TESTING_TWO_TRANSPORTS_TWO_TRANSPORTS_H_
#define TESTING_TWO_TRANSPORTS_TWO_TRANSPORTS_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"

namespace testsupport {

inline const core::context::Context& Bg() {
  static const core::context::Context ctx = core::context::Background();
  return ctx;
}

// The time-out is one no exchange with a fake station comes near.
inline market_sdk::datahost::ClientPtr ClientOf(const std::vector<std::string>& urls) {
  auto http = core::http::Client::New({.timeout = std::chrono::milliseconds(30000)});
  auto c = market_sdk::datahost::NewClient(urls, *http);
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

using core::text::ReplaceAll;

// One station answer in both forms; an empty form is not tried.
struct Answer {
  std::optional<std::string> json{};
  std::optional<market_sdk::dhproto::Bytes> binary{};
};

// What a query gave: the record as compact JSON, or the error's text; the
// answering station's address reads "SRC" in both.
struct Outcome {
  std::string json;
  std::string err;
};

template <class T>
Outcome OutcomeOf(const core::errors::Result<T>& got, const std::string& address) {
  if (!got) return Outcome{"", ReplaceAll(got.error().text(), address, "SRC")};
  auto text = core::json::Marshal(*got);
  EXPECT_TRUE(text.has_value());
  return Outcome{ReplaceAll(text.value_or(""), address, "SRC"), ""};
}

// Runs `query` against each form of `answer` served on `path` and checks the
// outcome against `want_json` (the record, compact) or `want_err`.
template <class Query>
void ExpectBothTransports(const std::string& path, const Answer& answer, Query query,
                          const std::string& want_json, const std::string& want_err) {
  if (answer.json) {
    SCOPED_TRACE("http");
    fakes::FakeHttpStation st;
    st.SetReply(path, {.body = *answer.json});
    const Outcome got = OutcomeOf(query(ClientOf({st.BaseURL()})), st.BaseURL());
    EXPECT_EQ(got.json, want_json);
    EXPECT_EQ(got.err, want_err);
  }
  if (answer.binary) {
    SCOPED_TRACE("tcp");
    fakes::FakeTcpStation st;
    st.SetReply(path, fakes::TcpReply{.frames = {fakes::TcpFrame{.body = *answer.binary}}});
    const std::string address = "tcp://" + st.Address();
    const Outcome got = OutcomeOf(query(ClientOf({address})), address);
    EXPECT_EQ(got.json, want_json);
    EXPECT_EQ(got.err, want_err);
  }
}

// One row of a query's table: a station answer and what the query makes of
// it (the record as compact JSON with the station's address as SRC, or the
// error's text).
struct Case {
  const char* name;
  Answer answer;
  std::string json;
  std::string err;
};

template <class Query>
void ExpectCases(const std::string& path, std::span<const Case> cases, Query query) {
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ExpectBothTransports(path, tc.answer, query, tc.json, tc.err);
  }
}

}  // namespace testsupport

#endif  // TESTING_TWO_TRANSPORTS_TWO_TRANSPORTS_H_
