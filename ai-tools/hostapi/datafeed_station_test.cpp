// The security detail actions and the station service actions, against fake
// stations of both transports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai-tools/hostapi/datafeed.h"
#include "ai-tools/hostapi/test_request.h"
#include "core/json/time_value.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/source/source.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::hostapi {
namespace {

using testsupport::Msg;

// A payload object naming the stations, then the given members.
std::string via(const std::vector<std::string>& stations, const std::string& members = "") {
  // Marshal quotes the addresses. Should it fail, null is written in place of the list and the
  // payload is still one JSON object.
  auto list = core::json::Marshal(stations);
  std::string out = R"({"stations":)" + list.value_or("null");
  // The comma goes in only when members follow, since {"stations":[...],} is not valid JSON.
  if (!members.empty()) out += "," + members;
  return out + "}";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Decodes the answer of datafeed.stations. If it cannot be decoded, the failure is recorded and an
// empty list returned, so callers assert the size before they index.
std::vector<market_sdk::source::StationStatus> stationsOf(const Response& r) {
  auto list = core::json::Unmarshal<std::vector<market_sdk::source::StationStatus>>(r.Value);
  EXPECT_TRUE(list.has_value()) << r.Value;
  return list.value_or(std::vector<market_sdk::source::StationStatus>{});
}

// A call that must fail. message and prefix are separate checks, and with both empty the code
// alone is compared.
struct Case {
  std::string fn, payload;
  int code;
  std::string message;  // exact; "" for any
  // The start of the message, for texts whose tail comes from the decoder or the client. It has a
  // default so that cases without it can stop after message.
  std::string prefix = "";
};

// The engine belongs to the caller, so clients opened by one case stay cached for the next, and
// the caller can count them afterwards through remote().
void expectFailures(Engine& e, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    Response r = e.Call(call(c.fn, c.payload));
    EXPECT_FALSE(r.Ok) << c.fn << " " << c.payload;
    EXPECT_EQ(r.Code, c.code) << c.fn << " " << c.payload << ": " << r.Message;
    EXPECT_TRUE(r.Value.empty()) << r.Value;
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message, c.message) << c.fn << " " << c.payload;
    }
    if (!c.prefix.empty()) {
      // rfind from position 0 matches at the start or not at all, which makes this a "begins with"
      // test.
      EXPECT_EQ(r.Message.rfind(c.prefix, 0), 0u) << c.payload << ": " << r.Message;
    }
  }
}

TEST(DatafeedDetail, AnswersOverHTTP) {
  // Dates without an offset and the +08:00 in the answers both depend on this zone.
  core::time::ScopedTZ tz("Asia/Shanghai");
  fakes::FakeHttpStation st;
  // pdp is the number of decimal places in the prices: 1234 with pdp 2 is answered as 12.34. The
  // time is in milliseconds, and 1704159000000 is 09:30 on 2 January 2024 in Shanghai.
  st.SetReply("/dh/t", {.body = R"({"datas":[{"time":1704159000000,"price":1234,"volume":100}],"pdp":2})"});
  st.SetReply("/dh/a", {.body = R"({"datas":[{"time":1704158700000,"price":1230,"volume":300,"buyv":20}],"pdp":2})"});
  st.SetReply("/dh/p", {.body = R"({"datas":[{"price":1234,"nbuy":10,"nsell":20}],"pdp":2})"});
  st.SetReply("/dh/scf", {.body = R"({"hisdatas":[{"bs_money":10.5,"date":20240103}]})"});
  Engine e;
  const std::vector<std::string> at{st.BaseURL()};

  // The code is sent with blanks around it and without a market; both the answer and the request
  // to the station must carry "sh600000".
  Response trades = e.Call(call(
      "datafeed.trades", via(at, R"("security":" 600000 ","count":5,"end":"2024-01-02T09:30:00+08:00")")));
  ASSERT_TRUE(trades.Ok) << trades.Message;
  EXPECT_TRUE(contains(trades.Value, R"("security":"sh600000","trades":[{"time":"2024-01-02T09:30:00+08:00",)"
                                     R"("price":12.34,"volume":100)"))
      << trades.Value;
  ASSERT_EQ(st.Requests("/dh/t").size(), 1u);
  // Copied before the next calls, which add further requests to the same list.
  const std::string sent = st.Requests("/dh/t")[0].body;
  // Comparing the whole body also pins the fields the caller did not set, which go out as 0.
  EXPECT_EQ(sent, R"({"count":5,"end_time":1704159000000,"fillSS":0,"left_time":0,"sec":"sh600000"})");

  // A date alone is the local midnight it names.
  ASSERT_TRUE(e.Call(call("datafeed.trades", via(at, R"("security":"600000","count":1,"end":"2024-01-02")"))).Ok);
  // Midnight of 2 January in Shanghai is 16:00 UTC on the 1st, that is 1704124800000. Read as UTC,
  // the same date would give 1704153600000.
  EXPECT_TRUE(contains(st.Requests("/dh/t")[1].body, R"("end_time":1704124800000)")) << st.Requests("/dh/t")[1].body;
  // No end: the newest trades.
  ASSERT_TRUE(e.Call(call("datafeed.trades", via(at, R"("security":"600000","count":1)"))).Ok);
  // The station is sent an explicit 0 when no end is given, rather than a body without the field.
  EXPECT_TRUE(contains(st.Requests("/dh/t")[2].body, R"("end_time":0)"));

  Response auction = e.Call(call("datafeed.auction", via(at, R"("security":"600000")")));
  ASSERT_TRUE(auction.Ok) << auction.Message;
  // 1230 becomes 12.3, without a trailing zero. The station sent buyv and no value for the sell
  // side, which is answered as 0 and not left out.
  EXPECT_TRUE(contains(auction.Value, R"("entries":[{"time":"2024-01-02T09:25:00+08:00","price":12.3,)"
                                      R"("volume":300,"buyRemain":20,"sellRemain":0}])"))
      << auction.Value;

  Response levels = e.Call(call("datafeed.priceDistribution", via(at, R"("security":"sh600000")")));
  ASSERT_TRUE(levels.Ok) << levels.Message;
  EXPECT_TRUE(contains(levels.Value, R"("levels":[{"price":12.34,"buyVolume":10,"sellVolume":20,)")) << levels.Value;

  // Without days the station gets range 0, and 127 is passed on unchanged. The refusal test below
  // covers 128, the first value past the limit.
  for (const auto& [days, range] : {std::pair{"", R"("range":0)"}, {R"(,"days":127)", R"("range":127)"}}) {
    // Clears the record of the previous round, so that a size of 1 and index 0 refer to this
    // round's request.
    st.ClearRequests();
    Response flow = e.Call(call("datafeed.capitalFlow", via(at, std::string(R"("security":"600000")") + days)));
    ASSERT_TRUE(flow.Ok) << flow.Message;
    // The station's bare number 20240103 becomes midnight of that day in the local zone.
    EXPECT_TRUE(contains(flow.Value, R"("history":[{"date":"2024-01-03T00:00:00+08:00","buySellMoney":10.5,)"))
        << flow.Value;
    ASSERT_EQ(st.Requests("/dh/scf").size(), 1u);
    EXPECT_TRUE(contains(st.Requests("/dh/scf")[0].body, range)) << st.Requests("/dh/scf")[0].body;
  }
}

// Shows which check speaks first when a call has more than one thing wrong, and which refusals
// happen before a client is opened or the station is asked.
TEST(DatafeedDetail, RefusalsAndTheirOrder) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/t", {.body = "{}"});
  const std::vector<std::string> at{st.BaseURL()};
  // The ftp scheme is not one the client accepts, so this list fails as soon as a client is opened
  // for it. That makes it a marker: any other message means an earlier check answered.
  const std::vector<std::string> refused{"ftp://127.0.0.1:1"};
  const std::string count = "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认";
  {
    // The count is checked before any client is opened.
    Engine e;
    // A count of 0 is refused like an absent one. In the last case the station list is bad too,
    // yet the count is what gets reported.
    expectFailures(e, {
                          {"datafeed.trades", via(at, R"("security":"600000")"), kBadRequest, count},
                          {"datafeed.trades", via(at, R"("security":"600000","count":0)"), kBadRequest, count},
                          {"datafeed.trades", via(at, R"("security":" ","count":5)"), kBadRequest, "缺少 security"},
                          {"datafeed.trades", via(refused, R"("security":"600000")"), kBadRequest, count},
                      });
    // Clients are cached when opened, so an empty cache shows that none of these calls reached
    // that step.
    EXPECT_EQ(e.remote().size(), 0u);
  }
  // A separate engine from the block above, because the cases from here on do open a client.
  Engine e;
  // A count of -1 fails in decoding, but 3000 passes the action's own checks and is refused by the
  // client, so it is kRemote with the client's text. The same goes for security 100000 and for 128
  // days.
  expectFailures(
      e, {
             {"datafeed.trades", "", kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"},
             {"datafeed.trades", via(at, R"("security":"600000","count":-1)"), kBadRequest, "",
              "payload 不是合法的 JSON 对象："},
             {"datafeed.trades", via(at, R"("security":"600000","count":5,"end":"  ")"), kBadRequest, "缺少 end"},
             {"datafeed.trades", via(at, R"("security":"600000","count":5,"end":"2024/03/01")"), kBadRequest,
              "end 不是合法时刻 \"2024/03/01\"（要 RFC3339 或 YYYY-MM-DD）"},
             {"datafeed.trades", via(at, R"("security":"600000","count":3000)"), kRemote, "",
              "invalid trades query"},
             {"datafeed.trades", via(at, R"("security":"100000","count":5)"), kRemote, "", "invalid trades query"},
             {"datafeed.auction", via(at, R"("security":"600000","days":1)"), kBadRequest, "",
              "payload 不是合法的 JSON 对象："},
             {"datafeed.auction", via(at), kBadRequest, "缺少 security"},
             {"datafeed.priceDistribution", via(at, R"("security":"\t")"), kBadRequest, "缺少 security"},
             {"datafeed.priceDistribution", via(at, R"("security":"100000")"), kRemote, "",
              "invalid price distribution query"},
             {"datafeed.capitalFlow", via(at, R"("security":"600000","days":128)"), kRemote, "",
              "invalid capital flow query"},
             {"datafeed.capitalFlow", "{}", kBadRequest, "缺少 security"},
         });
  EXPECT_EQ(st.Hits(), 0u);  // every refusal came before the station

  // The client is opened before "end" is read: a refused list wins over a
  // bad end, and a good list is cached even though the end then fails.
  Response r = e.Call(call("datafeed.trades", via(refused, R"("security":"600000","count":5,"end":"x")")));
  EXPECT_EQ(r.Code, kBadRequest);
  // The absence of the bad-instant text shows that the list was refused before end was parsed; the
  // code alone could not, as both refusals are kBadRequest.
  EXPECT_FALSE(contains(r.Message, "不是合法时刻")) << r.Message;
  Engine fresh;
  fresh.Call(call("datafeed.trades", via(at, R"("security":"600000","count":5,"end":"x")")));
  // A new engine starts with an empty cache, so the one entry must come from the call that failed
  // on its end.
  EXPECT_EQ(fresh.remote().size(), 1u);
}

// An HTTP 500 from the station is reported as kRemote with some text; the wording is left open.
TEST(DatafeedDetail, StationThatFailsIsRemote) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/a", {.status = 500, .body = "down"});
  Engine e;
  Response r = e.Call(call("datafeed.auction", via({st.BaseURL()}, R"("security":"600000")")));
  EXPECT_EQ(r.Code, kRemote);
  EXPECT_FALSE(r.Message.empty());
}

TEST(DatafeedStation, CalendarMoves) {
  core::time::ScopedTZ tz("Asia/Shanghai");
  fakes::FakeHttpStation st;
  // The fake gives the same reply whatever is asked, so the answers test the conversion of the
  // reply, and the recorded bodies test what was made of the offset and the anchor.
  st.SetReply("/dh/tradingday", {.body = R"({"date":[20240105]})"});
  st.SetReply("/dh/tradingtime", {.body = R"({"time":[1704159000]})"});
  Engine e;
  const std::vector<std::string> at{st.BaseURL()};

  Response day = e.Call(call("datafeed.tradingDay", via(at, R"("security":"sh600000","offset":1)")));
  ASSERT_TRUE(day.Ok) << day.Message;
  // A trading day is given as midnight UTC even though the local zone is Shanghai: it stands for a
  // date, not for a local instant.
  EXPECT_EQ(day.Value, R"({"offset":1,"security":"sh600000","tradingDay":"2024-01-05T00:00:00Z"})");
  // Without an anchor the start date goes out empty, which leaves the starting day to the station.
  EXPECT_EQ(st.Requests("/dh/tradingday")[0].body, R"({"data":[{"offset":1,"sec":"sh600000","start_date":""}]})");

  // The security is echoed as sent; the anchor date is taken in its own zone.
  day = e.Call(call("datafeed.tradingDay", via(at, R"("security":" sh600000 ","anchor":"2024-03-01","offset":-2)")));
  ASSERT_TRUE(day.Ok) << day.Message;
  EXPECT_EQ(day.Value, R"({"offset":-2,"security":" sh600000 ","tradingDay":"2024-01-05T00:00:00Z"})");
  // The blanks are stripped for the station but kept in the answer. The anchor is midnight in
  // Shanghai, still 29 February in UTC, so 20240301 shows that the date was not converted first.
  EXPECT_EQ(st.Requests("/dh/tradingday")[1].body,
            R"({"data":[{"offset":-2,"sec":"sh600000","start_date":"20240301"}]})");

  Response time = e.Call(call("datafeed.tradingTime",
                              via(at, R"("security":"sh600000","anchor":"2024-01-02T01:00:00Z","offset":30)")));
  ASSERT_TRUE(time.Ok) << time.Message;
  // The station's seconds, 1704159000, are shown in the local zone, unlike the trading day above.
  EXPECT_EQ(time.Value, R"({"offset":30,"security":"sh600000","tradingTime":"2024-01-02T09:30:00+08:00"})");
  // The anchor came with a Z and goes out as 01:00, its own clock time, not as 09:00 in Shanghai.
  EXPECT_EQ(st.Requests("/dh/tradingtime")[0].body,
            R"({"data":[{"offset":30,"sec":"sh600000","start_time":"20240102 010000"}]})");
}

TEST(DatafeedStation, CalendarRefusals) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/tradingday", {.body = R"({"date":[20240105]})"});
  st.SetReply("/dh/tradingtime", {.body = R"({"time":[1704159000]})"});
  const std::vector<std::string> at{st.BaseURL()};
  const std::vector<std::string> refused{"ftp://127.0.0.1:1"};
  Engine e;
  // A blank anchor is refused as missing, whereas leaving it out is allowed. The offset must be a
  // JSON number; the text "1" is not converted.
  expectFailures(
      e, {
             {"datafeed.tradingDay", via(at), kBadRequest, "缺少 security（交易日历按品种，不同市场不同）"},
             {"datafeed.tradingTime", via(at, R"("security":"  ")"), kBadRequest, "缺少 security"},
             {"datafeed.tradingDay", via(at, R"("security":"sh600000","anchor":" ")"), kBadRequest, "缺少 anchor"},
             {"datafeed.tradingTime", via(at, R"("security":"sh600000","anchor":"2024-13-01")"), kBadRequest,
              "anchor 不是合法时刻 \"2024-13-01\"（要 RFC3339 或 YYYY-MM-DD）"},
             // The anchor is read before the station list is opened.
             {"datafeed.tradingDay", via(refused, R"("security":"sh600000","anchor":"x")"), kBadRequest,
              "anchor 不是合法时刻 \"x\"（要 RFC3339 或 YYYY-MM-DD）"},
             {"datafeed.tradingDay", "", kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"},
             {"datafeed.tradingDay", via(at, R"("security":"sh600000","offset":"1")"), kBadRequest, "",
              "payload 不是合法的 JSON 对象："},
         });
  // The payload, the security and the anchor are all checked before a client is opened, so nothing
  // was cached, even for the good list.
  EXPECT_EQ(e.remote().size(), 0u);
  EXPECT_EQ(st.Hits(), 0u);

  // What the client refuses is a remote failure, as is a bad station answer.
  expectFailures(e, {
                        {"datafeed.tradingDay", via(at, R"("security":" sh ")"), kRemote, ""},
                        {"datafeed.tradingTime", via(at, R"("security":"sh")"), kRemote, ""},
                        {"datafeed.tradingDay", via(at, R"("security":"sh600000","offset":16385)"), kRemote, ""},
                        {"datafeed.tradingDay", via(refused, R"("security":"sh600000")"), kBadRequest, ""},
                    });
  // The client turned these down itself, without asking the station.
  EXPECT_EQ(st.Hits(), 0u);
  // A well-formed reply with no date in it must become a failure rather than a zero trading day.
  st.SetReply("/dh/tradingday", {.body = R"({"date":[]})"});
  expectFailures(e, {{"datafeed.tradingDay", via(at, R"("security":"sh600000")"), kRemote, ""}});
}

TEST(DatafeedStation, ClockAndStatus) {
  core::time::ScopedTZ tz("UTC");
  fakes::FakeHttpStation st;
  // 1704153600 is in seconds and is midnight UTC on 2 January 2024, the Now expected below.
  st.SetReply("/dh/si", {.body = R"({"timestamp":1704153600,"markets":[]})"});
  st.SetReply("/dh/status",
              {.body = R"({"datas":[{"market":"SZ","tradingday":20240105},{"market":"SH","tradingday":"20240104"}]})"});
  Engine e;
  const std::vector<std::string> at{st.BaseURL()};

  Response clock = e.Call(call("datafeed.clock", via(at)));
  ASSERT_TRUE(clock.Ok) << clock.Message;
  // Only the start is compared, because the uncertainty and the time of observation differ from
  // run to run.
  EXPECT_EQ(clock.Value.rfind(R"({"Now":"2024-01-02T00:00:00Z","UncertaintyMS":)", 0), 0u) << clock.Value;
  EXPECT_TRUE(contains(clock.Value, R"(,"ObservedAt":")")) << clock.Value;

  Response status = e.Call(call("datafeed.status", via(at, R"("timeoutMs":1000)")));
  ASSERT_TRUE(status.Ok) << status.Message;
  // The station sent SZ before SH, and one trading day as text. The answer is ordered by market
  // and has numbers for both.
  EXPECT_EQ(status.Value, R"([{"Market":"SH","TradingDay":20240104},{"Market":"SZ","TradingDay":20240105}])");

  // The payload is optional for these actions, but one that is present is still checked in full:
  // unknown members and a second JSON value are refused.
  expectFailures(e, {
                        {"datafeed.clock", R"({"unknown":1})", kBadRequest, "", "payload 不是合法的 JSON 对象："},
                        {"datafeed.status", R"({} {})", kBadRequest, "payload 里有多于一个 JSON 值，一次调用只带一个"},
                        {"datafeed.clock", via({"ftp://127.0.0.1:1"}), kBadRequest, ""},
                    });
  // The replies are changed on the running fake, so the same cached client now meets bad answers.
  // A reply without a timestamp must not be taken for time zero.
  st.SetReply("/dh/si", {.body = R"({"markets":[]})"});
  st.SetReply("/dh/status", {.status = 500, .body = "down"});
  expectFailures(e, {
                        {"datafeed.clock", via(at), kRemote, "station reported no timestamp"},
                        {"datafeed.status", via(at), kRemote, ""},
                    });
}

TEST(DatafeedStation, EmptyPayloadsUseTheEnvironmentsStations) {
  fakes::FakeHttpStation a, b;
  b.SetReply("/dh/status", {.body = "{}"});
  // Two addresses separated by a comma; the pool keeps their order, which the index checks below
  // rely on.
  testsupport::ScopedEnv env("REVUDIR_DATAHOST_BASE_URLS", a.BaseURL() + "," + b.BaseURL());
  Engine e;
  // An absent payload, blanks, {}, null and an object with just a timeout all name no stations,
  // and all must lead to the environment's list.
  for (const char* payload : {"", "  ", "{}", "null", R"({"timeoutMs":5})"}) {
    Response listed = e.Call(call("datafeed.stations", payload));
    ASSERT_TRUE(listed.Ok) << payload << ": " << listed.Message;
    auto stations = stationsOf(listed);
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0].Address, a.BaseURL());
    EXPECT_EQ(stations[1].Address, b.BaseURL());
  }
  // Listing reports what the pool already knows, so five listings send nothing to either station.
  EXPECT_EQ(a.Hits() + b.Hits(), 0u);

  // The probe on the same (empty) list records its outcomes in that pool.
  a.Stop();
  Response probe = e.Call(call("datafeed.probe", ""));
  // One answering station is enough: the first is stopped, yet the probe succeeds through the
  // second.
  ASSERT_TRUE(probe.Ok) << probe.Message;
  auto stations = stationsOf(e.Call(call("datafeed.stations", "")));
  ASSERT_EQ(stations.size(), 2u);
  // Exactly one failure, from the probe. It is visible here because both actions, called with an
  // empty payload, share one cached client.
  EXPECT_EQ(stations[0].Failures, 1);
  EXPECT_EQ(stations[1].Failures, 0);
  EXPECT_TRUE(stations[1].Measured);
}

// The members of one record in the probe's answer, declared in the test so that the JSON names are
// checked apart from the client's own type.
struct probeRecord {
  std::string Address;
  int64_t Duration = 0;
  std::string Error;
  static const core::json::Fields<probeRecord>& JSONFields() {
    static const core::json::Fields<probeRecord> fields{
        {"Address", &probeRecord::Address}, {"Duration", &probeRecord::Duration}, {"Error", &probeRecord::Error}};
    return fields;
  }
};

TEST(DatafeedStation, ProbeAnswersWhenAnyStationDoes) {
  fakes::FakeHttpStation dead, live;
  dead.Stop();
  // An empty list of markets is still an answer, so this station counts as reachable.
  live.SetReply("/dh/status", {.body = R"({"datas":[]})"});
  Engine e;
  const std::vector<std::string> both{dead.BaseURL(), live.BaseURL()};

  Response r = e.Call(call("datafeed.probe", via(both)));
  ASSERT_TRUE(r.Ok) << r.Message;
  auto probes = core::json::Unmarshal<std::vector<probeRecord>>(r.Value, core::json::Mode::kStrict);
  ASSERT_TRUE(probes.has_value()) << r.Value;
  // The dead station keeps its record although the probe as a whole succeeded, and the records
  // follow the order of the list.
  ASSERT_EQ(probes->size(), 2u);
  EXPECT_EQ((*probes)[0].Address, dead.BaseURL());
  EXPECT_FALSE((*probes)[0].Error.empty());
  EXPECT_EQ((*probes)[1].Address, live.BaseURL());
  EXPECT_EQ((*probes)[1].Error, "");
  EXPECT_GT((*probes)[1].Duration, 0);
  // One probe sends one request to the station.
  EXPECT_EQ(live.Requests("/dh/status").size(), 1u);

  // None answers: the count alone, and the pool keeps the failures.
  live.SetReply("/dh/status", {.status = 503, .body = "busy"});
  // A 503 counts as unreachable just like a stopped station. The records are dropped here, and the
  // 2 in the message is the number of stations probed.
  expectFailures(e, {{"datafeed.probe", via(both), kRemote, "全部 2 个站点都不可达"}});
  auto stations = stationsOf(e.Call(call("datafeed.stations", via(both))));
  ASSERT_EQ(stations.size(), 2u);
  // Failures add up across the two probes: the stopped station failed in both, the other one only
  // when it answered 503.
  EXPECT_EQ(stations[0].Failures, 2);
  EXPECT_EQ(stations[1].Failures, 1);

  // TCP stations are never probed: nothing was, so nothing answered.
  fakes::FakeTcpStation tcp;
  // The count in the message is 0, since the probe had no record to report. The other two cases
  // fail earlier: one on the refused scheme, one on the misspelt member name.
  expectFailures(e, {
                        {"datafeed.probe", via({"tcp://" + tcp.Address()}), kRemote, "全部 0 个站点都不可达"},
                        {"datafeed.probe", R"({"stations":["ftp://127.0.0.1:1"]})", kBadRequest, ""},
                        {"datafeed.probe", R"({"station":[]})", kBadRequest, "", "payload 不是合法的 JSON 对象："},
                    });
  EXPECT_EQ(tcp.Connections(), 0);
}

// The same actions over the TCP transport, where replies are binary messages instead of JSON, must
// give answers of the same form as over HTTP.
TEST(DatafeedStation, AnswersOverTCP) {
  core::time::ScopedTZ tz("UTC");
  fakes::FakeTcpStation st;
  // Wraps one message as a reply of a single frame.
  auto reply = [](const Msg& m) { return fakes::TcpReply{.frames = {fakes::TcpFrame{.body = m.bytes}}}; };
  st.SetReply("/dh/tradingday", reply(Msg().U(1, 20240105)));
  // The inner message holds the time, the price and the volume in fields 1 to 3; the outer field 2
  // is the number of decimals, so 1234 is 12.34. 1704187800000 is 09:30 UTC, matching the zone set
  // above.
  st.SetReply("/dh/t", reply(Msg().Sub(1, Msg().U(1, 1704187800000).I(2, 1234).I(3, 100)).U(2, 2)));
  st.SetReply("/dh/a", reply(Msg().Sub(1, Msg().U(1, 1704187500000).I(2, 1230).U(3, 300)).U(2, 2)));
  Engine e;
  const std::vector<std::string> at{"tcp://" + st.Address()};

  Response day = e.Call(call("datafeed.tradingDay", via(at, R"("security":"sh600000","offset":1)")));
  ASSERT_TRUE(day.Ok) << day.Message;
  // The same text that the HTTP test expects for this call, so the transport does not show in the
  // answer.
  EXPECT_EQ(day.Value, R"({"offset":1,"security":"sh600000","tradingDay":"2024-01-05T00:00:00Z"})");

  Response trades = e.Call(call("datafeed.trades", via(at, R"("security":"600000","count":1)")));
  ASSERT_TRUE(trades.Ok) << trades.Message;
  EXPECT_TRUE(contains(trades.Value, R"("trades":[{"time":"2024-01-02T09:30:00Z","price":12.34,"volume":100,)"))
      << trades.Value;

  Response auction = e.Call(call("datafeed.auction", via(at, R"("security":"600000")")));
  ASSERT_TRUE(auction.Ok) << auction.Message;
  EXPECT_TRUE(contains(auction.Value, R"("entries":[{"time":"2024-01-02T09:25:00Z","price":12.3,"volume":300,)"))
      << auction.Value;
  EXPECT_EQ(st.Connections(), 1);  // one session serves the cached client's calls
}

// Covers the detail and the station actions by name, without a call or a station.
TEST(DatafeedStation, EveryActionIsRegistered) {
  for (const char* name : {"datafeed.trades", "datafeed.auction", "datafeed.priceDistribution",
                           "datafeed.capitalFlow", "datafeed.tradingDay", "datafeed.tradingTime", "datafeed.clock",
                           "datafeed.status", "datafeed.stations", "datafeed.probe"}) {
    EXPECT_NE(Lookup(name), nullptr) << name;
  }
  // Lookup returns the function itself. The probe is declared in the header, so its name can be
  // tied to that exact function and not just to some entry.
  EXPECT_EQ(Lookup("datafeed.probe"), &DatafeedProbe);
}

}  // namespace
}  // namespace ai_tools::hostapi
