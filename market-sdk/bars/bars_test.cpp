/*
 * Pins the exact JSON text of a bars Snapshot and what its reader accepts or rejects. TwoBars
 * supplies a filled snapshot that the write and round-trip tests use whole or trimmed. Expected
 * output is compared as whole strings, so key order, number format and left-out keys all count.
 * Reading is checked in strict and lenient mode, and the last test covers the text and kind of a
 * wrapped query error.
 */
#include "market-sdk/bars/bars.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"

namespace market_sdk::bars {
namespace {

// The second bar is flat with zero volume and amount, which shows that zeros inside a bar are
// written, whereas a zero bound is left out of the snapshot.
Snapshot TwoBars() {
  Snapshot s;
  s.Status = "connected";
  s.Source = "http://127.0.0.1:7795";
  s.Security = "sh600000";
  s.Period = "day";
  s.Adjust = "none";
  s.Bars = {market::Bar{1704153600, 10, 11, 9.5, 10.5, 1000, 10500.25},
            market::Bar{1704240000, 10.5, 10.5, 10.5, 10.5, 0, 0}};
  s.Before = ContinuationExhausted;
  s.HasMoreBefore = false;
  // The bounds repeat the times of the first and last bar; both are nonzero, so both keys appear
  // in the output.
  s.FirstTime = 1704153600;
  s.EndTime = 1704240000;
  return s;
}

TEST(SnapshotJSON, Writes) {
  // FirstTime and EndTime keep their zero defaults here, which is why the expected text has
  // neither key.
  Snapshot empty;
  empty.Status = "empty";
  empty.Source = "tcp://h:1";
  empty.Security = "sz000001";
  empty.Period = "5m";
  empty.Adjust = "forward";
  empty.Before = ContinuationExhausted;

  Snapshot more = TwoBars();
  // Keeps only the bar at 1704153600, so the unchanged FirstTime still matches the data.
  more.Bars.resize(1);
  // Differs from the other snapshots' value, yet no expected string has a key for it; only
  // hasMoreBefore shows on the wire.
  more.Before = ContinuationUnknown;
  more.HasMoreBefore = true;
  more.EndTime = 0;  // each bound is left out on its own

  struct Case {
    std::string name;
    Snapshot snap;
    std::string want;
  } cases[] = {
      {"empty answer has [] and no bounds", empty,
       R"({"status":"empty","source":"tcp://h:1","security":"sz000001","period":"5m","adjust":"forward","bars":[],"hasMoreBefore":false})"},
      {"two bars", TwoBars(),
       R"({"status":"connected","source":"http://127.0.0.1:7795","security":"sh600000","period":"day","adjust":"none","bars":[)"
       R"({"time":1704153600,"open":10,"high":11,"low":9.5,"close":10.5,"volume":1000,"amount":10500.25},)"
       R"({"time":1704240000,"open":10.5,"high":10.5,"low":10.5,"close":10.5,"volume":0,"amount":0}],)"
       R"("hasMoreBefore":false,"firstTime":1704153600,"endTime":1704240000})"},
      {"only firstTime", more,
       R"({"status":"connected","source":"http://127.0.0.1:7795","security":"sh600000","period":"day","adjust":"none","bars":[)"
       R"({"time":1704153600,"open":10,"high":11,"low":9.5,"close":10.5,"volume":1000,"amount":10500.25}],)"
       R"("hasMoreBefore":true,"firstTime":1704153600})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.snap);
    // Stops the test before a failed result is dereferenced below; the error text is streamed only
    // on failure, so error() is not called on a good result.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SnapshotJSON, IndentedEmptyBarsStayAnArray) {
  Snapshot s;
  s.Status = "empty";
  // Indentation is two spaces a level, but an empty array stays as [] on one line, and empty
  // strings keep their keys.
  auto got = core::json::MarshalIndent(s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "{\n  \"status\": \"empty\",\n  \"source\": \"\",\n  \"security\": \"\",\n"
            "  \"period\": \"\",\n  \"adjust\": \"\",\n  \"bars\": [],\n"
            "  \"hasMoreBefore\": false\n}");
}

TEST(SnapshotJSON, RoundTripDropsOnlyBefore) {
  Snapshot s = TwoBars();
  auto text = core::json::Marshal(s);
  ASSERT_TRUE(text.has_value());
  // Strict mode refuses unknown keys, so this also proves that the writer emits no key the reader
  // lacks.
  auto back = core::json::Unmarshal<Snapshot>(*text, core::json::Mode::kStrict);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  Snapshot want = s;
  // TwoBars set ContinuationExhausted while the reader leaves the default, so comparing whole
  // values needs this reset.
  want.Before = ContinuationUnknown;  // never travels
  EXPECT_EQ(*back, want);
}

TEST(SnapshotJSON, Reader) {
  // A later program reads the service's answer leniently: unknown keys are
  // dropped, null leaves a field as it is, bounds may be missing.
  auto got = core::json::Unmarshal<Snapshot>(
      R"({"status":"empty","bars":null,"firstTime":null,"before":1,"x":{"y":[1]}})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->Status, "empty");
  EXPECT_TRUE(got->Bars.empty());
  EXPECT_EQ(got->FirstTime, 0);
  // The input's "before":1 is dropped as an unknown key and does not reach the field.
  EXPECT_EQ(got->Before, ContinuationUnknown);

  struct Case {
    std::string in;
    core::json::Mode mode;
    const core::errors::Kind* kind;
    std::string want;
  } cases[] = {
      {R"({"before":1})", core::json::Mode::kStrict, &core::json::ErrUnknownField,
       R"(json: unknown field "before")"},
      {R"({"bars":{}})", core::json::Mode::kLenient, &core::json::ErrUnmarshalType, ""},
      {R"({"bars":[{"time":"x"}]})", core::json::Mode::kLenient, &core::json::ErrUnmarshalType,
       "json: cannot unmarshal string into field time of type int64"},
      {R"({"hasMoreBefore":1})", core::json::Mode::kLenient, &core::json::ErrUnmarshalType, ""},
      {R"({"endTime":1e3})", core::json::Mode::kLenient, &core::json::ErrUnmarshalType, ""},
      {R"({"status":"ok")", core::json::Mode::kLenient, &core::json::ErrSyntax,
       "unexpected end of JSON input"},
  };
  // The first row is the key that the lenient read above dropped, now an error in strict mode. The
  // endTime row shows that an integer field refuses exponent form: 1e3 fails although its value is
  // 1000.
  for (const auto& c : cases) {
    auto r = core::json::Unmarshal<Snapshot>(c.in, c.mode);
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_TRUE(core::errors::Is(r.error(), *c.kind)) << c.in << ": " << r.error().text();
    // An empty want means that only the error kind is fixed for that row, not its wording.
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().text(), c.want) << c.in;
    }
  }
}

TEST(ErrBadQuery, WrapsAsKindColonDetail) {
  // %w prints the kind's text and also keeps the kind in the chain, so the Is check below can find
  // it.
  auto err = core::fmt::Errorf("%w: count is required", ErrBadQuery);
  EXPECT_EQ(err.text(), "invalid bar query: count is required");
  EXPECT_TRUE(core::errors::Is(err, ErrBadQuery));
}

}  // namespace
}  // namespace market_sdk::bars
