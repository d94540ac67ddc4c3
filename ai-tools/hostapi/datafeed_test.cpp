// The datafeed layer every family shares, and the market data actions.
#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/test_request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors/errors.h"
#include "core/time/format.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/ranking/ranking.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::hostapi {
namespace {

// These tests check the steps that datafeed actions share, first by direct calls and then through
// Engine::Call against a fake HTTP station. The direct tests cover parsing an instant, sorting an
// error into a code, finding a client for a station list and opening a generation root.
// stationsKey yields one key and its array without braces, so a payload has to wrap it and join
// further keys with a comma. Tests that need an Engine build their own, so a client cached in one
// is not seen by the next.
std::string stationsKey(const fakes::FakeHttpStation& st) { return R"("stations":[")" + st.BaseURL() + R"("])"; }

// An offset in the text survives parsing: the Z row formats back as Z even though the local zone
// is +08:00. A bare date has no offset and takes the local one, which is why the zone is pinned.
// Spaces around the text are dropped, blank text counts as a missing field, and month 13 gets the
// same message as a wrong layout.
TEST(ParseInstant, FormsAndFailures) {
  core::time::ScopedTZ tz("Asia/Shanghai");  // dates are local midnight
  struct Case {
    std::string text;
    std::string want;  // RFC 3339 of the instant, or the message
    bool ok;
  } cases[] = {
      {"2024-03-01T09:30:00+08:00", "2024-03-01T09:30:00+08:00", true},
      {" 2024-03-01T01:30:00Z ", "2024-03-01T01:30:00Z", true},
      {"2024-03-01T09:30:00.25-05:00", "2024-03-01T09:30:00.25-05:00", true},
      {"2024-03-01", "2024-03-01T00:00:00+08:00", true},
      {"  ", "缺少 from", false},
      {"2024/03/01", "from 不是合法时刻 \"2024/03/01\"（要 RFC3339 或 YYYY-MM-DD）", false},
      {"2024-13-01", "from 不是合法时刻 \"2024-13-01\"（要 RFC3339 或 YYYY-MM-DD）", false},
  };
  for (const auto& c : cases) {
    auto [t, failure] = ParseInstant(c.text, "from");
    if (c.ok) {
      ASSERT_TRUE(failure.OK()) << c.text << ": " << failure.Message;
      // Comparing formatted text checks the offset as well as the instant, and the Nano layout
      // keeps the .25 fraction.
      EXPECT_EQ(t.Format(core::time::RFC3339Nano), c.want) << c.text;
    } else {
      EXPECT_EQ(failure.Code, kBadRequest) << c.text;
      EXPECT_EQ(failure.Message, c.want) << c.text;
    }
  }
}

TEST(ClassifyDatafeed, OnlyThreeKindsAreTheCallersFault) {
  using core::errors::Error;
  // Adds an outer layer, so the rows using it show that the kind is found anywhere in the chain,
  // not just at the top.
  auto wrapped = [](const Error& e) { return core::errors::Wrap(e, "outer"); };
  const Error query = market_sdk::datahost::QueryError::Wrap(Error::New("count 10 is outside 50..1024"));
  const Error ranking = core::errors::Wrap(market_sdk::ranking::ErrBadQuery, "empty universe");
  // A file that does not exist counts as a bad request, because the path comes from the caller.
  const Error missing = core::errors::FromErrno("open", "/nowhere/CURRENT", ENOENT);
  const Error other = Error::New("station answered 500");
  for (const auto& [err, code] : {std::pair{query, kBadRequest}, {wrapped(query), kBadRequest},
                                  {ranking, kBadRequest}, {wrapped(missing), kBadRequest}, {other, kRemote}}) {
    Failure f = ClassifyDatafeed(err);
    EXPECT_EQ(f.Code, code) << err.text();
    // The message is the full text with every wrapped prefix, so sorting an error never shortens
    // it.
    EXPECT_EQ(f.Message, err.text());
  }
}

// No station is started here, yet the lookups succeed, so getting a client does not depend on an
// answer from its station.
TEST(DatahostClient, CachedPerStationListAndRefusalsRetried) {
  Engine e;
  auto [a, fa] = DatahostClient(e, {"http://127.0.0.1:1"});
  auto [b, fb] = DatahostClient(e, {"http://127.0.0.1:1"});
  auto [c, fc] = DatahostClient(e, {"http://127.0.0.1:1/"});
  ASSERT_TRUE(fa.OK() && fb.OK() && fc.OK());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);  // the key is the text as sent

  auto [bad, failure] = DatahostClient(e, {"ftp://127.0.0.1:1"});
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(failure.Code, kBadRequest);
  EXPECT_FALSE(failure.Message.empty());
  // Read after the first refusal, so the comparison below shows that repeating the same refused
  // list adds no entry to the cache.
  const size_t cached = e.remote().size();
  DatahostClient(e, {"ftp://127.0.0.1:1"});
  EXPECT_EQ(e.remote().size(), cached);
}

TEST(OpenGeneration, BlankRootAndMissingPointer) {
  EXPECT_EQ(OpenGeneration(" ").second.Message, "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）");
  testsupport::TempDir dir;
  // Nothing in this test creates the root beforehand. Opening it still succeeds and leaves a
  // generations directory under it.
  auto [gen, failure] = OpenGeneration(dir.Path("root"));
  ASSERT_TRUE(failure.OK()) << failure.Message;
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("root/generations")));
}

TEST(DatafeedMarket, BarsQuoteMinute) {
  fakes::FakeHttpStation st;
  // Prices arrive as integers, with left_pdp giving the number of decimals: close 1020 with 2
  // decimals is 1020 / 100 = 10.2, the value looked for in the answer.
  st.SetReply("/dh/k", {.body = R"({"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,)"
                                R"("low":990,"volume":5,"money":"9999"}],"left_pdp":2})"});
  st.SetReply("/dh/s", {.body = R"({"time":1700000000,"pdp":2,"now":1234})"});
  Engine e;
  Response bars = e.Call(call("datafeed.bars", "{" + stationsKey(st) + R"(,"security":"600000","count":50})"));
  ASSERT_TRUE(bars.Ok) << bars.Message;
  EXPECT_NE(bars.Value.find(R"("close":10.2)"), std::string::npos) << bars.Value;

  Response quote = e.Call(call("datafeed.quote", "{" + stationsKey(st) + R"(,"security":"sh600000"})"));
  ASSERT_TRUE(quote.Ok) << quote.Message;
  // Counted before the table below, which calls datafeed.quote again.
  EXPECT_EQ(st.Requests("/dh/s").size(), 1u);

  // Every row must fail. The days key is refused for quote but passes for minute, whose row fails
  // later with kRemote. The kBadRequest rows cover an absent payload, a missing or blank security,
  // a count out of range and a station URL with the wrong scheme.
  struct Case {
    std::string fn, payload;
    int code;
    std::string message;  // exact, or "" for any
  } cases[] = {
      {"datafeed.bars", "", kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"},
      {"datafeed.bars", "{}", kBadRequest, "缺少 security"},
      {"datafeed.bars", R"({"security":"  "})", kBadRequest, "缺少 security"},
      {"datafeed.bars", "{" + stationsKey(st) + R"(,"security":"600000","count":10})", kBadRequest, ""},
      {"datafeed.bars", R"({"security":"600000","count":-1})", kBadRequest, ""},
      {"datafeed.bars", R"({"security":"600000","stations":["ftp://127.0.0.1:1"]})", kBadRequest, ""},
      {"datafeed.quote", "{" + stationsKey(st) + R"(,"security":"100000"})", kRemote, ""},
      {"datafeed.quote", R"({"security":"600000","days":1})", kBadRequest, ""},
      {"datafeed.minute", "{" + stationsKey(st) + R"(,"security":"sh600000","days":1})", kRemote, ""},
  };
  for (const auto& c : cases) {
    Response r = e.Call(call(c.fn, c.payload));
    EXPECT_FALSE(r.Ok) << c.fn << " " << c.payload;
    EXPECT_EQ(r.Code, c.code) << c.fn << " " << c.payload << ": " << r.Message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message, c.message) << c.payload;
    }
  }
  EXPECT_EQ(st.Requests("/dh/k").size(), 1u);  // the refused count sent nothing
}

}  // namespace
}  // namespace ai_tools::hostapi
