/*
 * Pins the exact JSON text of the two status records and the message of ErrNoGeneration. The
 * record tests write a value, compare the text byte for byte, then read it back strictly, so a
 * renamed, reordered or lost key fails here. Another test feeds durations in unwanted forms and
 * expects them to be refused.
 */
#include "market-sdk/source/source.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/time/tz_for_test.h"

namespace market_sdk::source {
namespace {

TEST(StationStatusJSON, WritesEveryFieldAndReadsBack) {
  StationStatus fresh;
  fresh.Name = "http://127.0.0.1:7795";
  fresh.Address = "http://127.0.0.1:7795";
  fresh.Transport = std::string(TransportHTTP);
  fresh.Enabled = true;
  fresh.Default = true;
  fresh.State = "standby";

  // Sets the flags the other way round from the first case, so between them the two cases write
  // each boolean as both true and false.
  StationStatus busy;
  busy.Name = "北京";
  busy.Address = "tcp://10.0.0.1:7709";
  busy.Transport = std::string(TransportTCP);
  busy.State = "failed";
  // The largest int64: a detour through double could not hold it exactly, so this catches any loss
  // of precision in either direction.
  busy.LastRoundTrip = core::time::Duration::Nanoseconds(9223372036854775807);
  busy.Measured = true;
  busy.Failures = 3;
  busy.Active = true;

  struct Case {
    StationStatus st;
    std::string want;
  } cases[] = {
      {fresh,
       R"({"name":"http://127.0.0.1:7795","address":"http://127.0.0.1:7795","transport":"http",)"
       R"("enabled":true,"default":true,"state":"standby","lastRoundTripNs":0,"measured":false,)"
       R"("failures":0,"active":false})"},
      {busy,
       R"({"name":"北京","address":"tcp://10.0.0.1:7709","transport":"tcp","enabled":false,)"
       R"("default":false,"state":"failed","lastRoundTripNs":9223372036854775807,"measured":true,)"
       R"("failures":3,"active":true})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.st);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
    auto back = core::json::Unmarshal<StationStatus>(*got, core::json::Mode::kStrict);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.st);
  }
}

TEST(StationStatusJSON, ReadsOnlyIntegerNanoseconds) {
  // The input holds one key only, so the refusal comes from the value's type; the message names
  // both the key and the expected type.
  auto got = core::json::Unmarshal<StationStatus>(R"({"lastRoundTripNs":"1ms"})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(),
            "json: cannot unmarshal string into field lastRoundTripNs of type int64");
  // 1.5e6 equals the whole number 1500000, yet it is refused because of how it is written.
  got = core::json::Unmarshal<StationStatus>(R"({"lastRoundTripNs":1.5e6})");
  ASSERT_FALSE(got.has_value());
}

TEST(GenerationStatusJSON, WritesPublishedAtInItsZone) {
  // The expected text ends in +08:00, so the local zone is fixed rather than taken from the
  // machine.
  core::time::ScopedTZ tz("Asia/Shanghai");
  GenerationStatus g;
  g.ID = "20240102-1";
  g.Station = "http://h:1";
  g.Files = 3;
  g.Bytes = 60;
  // 1704153600 is 2024-01-02 00:00:00 UTC, hence 08:00:00 at +08:00; the nanoseconds fill all nine
  // decimals.
  g.PublishedAt = core::time::Unix(1704153600, 123456789);
  const std::string want =
      R"({"id":"20240102-1","station":"http://h:1","files":3,"bytes":60,)"
      R"("publishedAt":"2024-01-02T08:00:00.123456789+08:00"})";
  auto got = core::json::Marshal(g);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, want);

  auto back = core::json::Unmarshal<GenerationStatus>(*got, core::json::Mode::kStrict);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->ID, g.ID);
  EXPECT_EQ(back->Files, 3);
  EXPECT_EQ(back->Bytes, 60);
  EXPECT_TRUE(back->PublishedAt.Equal(g.PublishedAt));
  // GenerationStatus has no operator==, so writing it again covers what the checks above leave
  // out: Station and the zone of the time.
  auto again = core::json::Marshal(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, want);
}

TEST(ErrNoGeneration, WrapsAsKindColonCause) {
  auto cause = core::errors::Error::New("the CURRENT pointer is empty");
  auto err = core::fmt::Errorf("%w: %s", ErrNoGeneration, cause.text());
  EXPECT_EQ(err.text(), "no file generation has been published: the CURRENT pointer is empty");
  EXPECT_TRUE(core::errors::Is(err, ErrNoGeneration));
}

}  // namespace
}  // namespace market_sdk::source
