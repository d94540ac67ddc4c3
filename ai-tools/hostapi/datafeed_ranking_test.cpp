// The ranking and column-mode actions against fake stations: what each
// payload asks the station, the values written back, and which failures are
// the caller's (code 2), the unavailable replay mode (5) and the rest (7).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/hostapi.h"
#include "ai-tools/hostapi/test_request.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/two_transports/two_transports.h"

namespace ai_tools::hostapi {
namespace {

using testsupport::Msg;
using testsupport::ReplaceAll;

// A payload naming `address` as its only station, with the action's own
// keys (a JSON object's inner text, possibly empty).
std::string on(const std::string& address, const std::string& own) {
  // The comma is added along with `own`, because a trailing comma after the stations list would
  // make the object invalid JSON. With address A, an empty `own` gives {"stations":["A"]}, and
  // "blockId":1 gives {"stations":["A"],"blockId":1}. Nothing is escaped, so the address must hold
  // no quote or backslash, and `own` must already be valid JSON members.
  return R"({"stations":[")" + address + R"("])" + (own.empty() ? "" : "," + own) + "}";
}

// The fixture uses this one list both to script replies and to count requests. An action that asks
// a path not listed here gets no scripted answer, and hits() does not see the request, so a new
// path has to be added before the "nothing was sent" checks can cover it.
const char* const kPaths[] = {"/dh/r", "/dh/cg", "/dh/rr", "/dh/rrk", "/dh/bd",
                              "/dh/cf", "/dh/i",  "/dh/rd", "/dh/scm", "/dh/rcm"};

// A station that answers every ranking and column path with an empty
// record, so that what each action asks is what is checked.
class EmptyAnswers : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each TEST_F, so every test starts with an engine of its
  // own and a station that has recorded no requests.
  void SetUp() override {
    for (const char* path : kPaths) station_.SetReply(path, {.body = "{}"});
  }
  std::string payload(const std::string& own) const { return on(station_.BaseURL(), own); }
  // Sums the recorded requests over kPaths, so a zero means that none of those ten paths was
  // asked, whichever action ran.
  size_t hits() const {
    size_t n = 0;
    for (const char* path : kPaths) n += station_.Requests(path).size();
    return n;
  }

  // Declared before the engine so that it is destroyed after it: members are torn down in reverse
  // order, and the station is still there while the engine goes away.
  fakes::FakeHttpStation station_;
  Engine engine_;
};

// Bodies are compared as exact text, so key order and the zero-valued fields count as well as the
// values. Instants go out in milliseconds: 09:30 UTC on 2024-01-02 is 1704187800 seconds, sent as
// 1704187800000, and 17:30 at +08:00 is the same instant, hence the same number. The column-less
// "descending" rule holds for rank but not for capitalFlowTop, where sort_kind 1 goes out beside
// sort_id 0.
TEST_F(EmptyAnswers, WhatEachPayloadAsks) {
  // `own` is the payload without its stations, `path` is where the request must arrive, and `sent`
  // is the full body expected there.
  struct Case {
    const char* fn;
    std::string own;
    const char* path;
    std::string sent;
  } cases[] = {
      {"datafeed.rank", R"("blockId":880001)", "/dh/r",
       R"({"block_id":880001,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {"datafeed.rank",
       R"("blockId":7,"columnId":20,"descending":true,"startIndex":40,"rowCount":100,"filter":5,"zsMinutes":5)",
       "/dh/r", R"({"block_id":7,"filter":5,"row_count":100,"sort_id":20,"sort_kind":1,"start_idx":40,"zsmin":5})"},
      // "descending" alone names no column: no sort is sent.
      {"datafeed.rank", R"("blockId":7,"descending":true)", "/dh/r",
       R"({"block_id":7,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {"datafeed.capitalGame", R"("blockId":9,"locateSecurity":"sh600000")", "/dh/cg",
       R"({"block_id":9,"filter":0,"row_count":0,"secs":["sh600000"],"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {"datafeed.replay", R"("blockId":3,"replayTime":"2024-01-02T17:30:00+08:00","mode":"minute")", "/dh/rr",
       R"({"block_id":3,"filter":0,"replay_time":1704187800000,"replay_type":2,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      // No mode replays ticks; "tick" says the same.
      {"datafeed.replay", R"("blockId":3,"replayTime":"2024-01-02T09:30:00Z")", "/dh/rr",
       R"({"block_id":3,"filter":0,"replay_time":1704187800000,"replay_type":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {"datafeed.replay", R"("blockId":3,"replayTime":"2024-01-02T09:30:00Z","mode":"tick")", "/dh/rr",
       R"({"block_id":3,"filter":0,"replay_time":1704187800000,"replay_type":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      // A range has no minutes parameter: zsMinutes changes nothing.
      {"datafeed.rangeRank",
       R"("blockId":3,"from":"2024-01-02T09:30:00Z","to":"2024-01-02T15:00:00Z","adjust":"qfq","zsMinutes":5)",
       "/dh/rrk",
       R"({"adjust_mode":1,"block_id":3,"end_time":1704207600000,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"start_time":1704187800000})"},
      {"datafeed.blockData", R"("blockId":5,"columnIds":[100,20,1])", "/dh/bd",
       R"({"block_id":5,"col_ids":[100,20,1],"filter":0,"zsmin":0})"},
      {"datafeed.capitalFlowTop", R"("window":4,"descending":true)", "/dh/cf",
       R"({"cftype":4,"sort_id":0,"sort_kind":1})"},
      {"datafeed.indexOverview", R"("securities":["399001","sh000001"])", "/dh/i",
       R"({"secs":["sz399001","sh000001"]})"},
      // Daily bars ignore the range, even one that does not parse.
      {"datafeed.realData", R"("blockId":8,"daily":true,"begin":"yesterday")", "/dh/rd",
       R"({"block_id":8,"type":2})"},
      {"datafeed.realData", R"("blockId":8,"begin":"2024-01-02T09:30:00Z","end":"2024-01-02T15:00:00Z")",
       "/dh/rd", R"({"begin":1704187800000,"block_id":8,"end":1704207600000,"type":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.own);
    // Several cases share a path (three go to /dh/r, three to /dh/rr) and the station keeps its
    // requests across the loop, so each case measures the growth since this count and not the
    // total.
    const size_t before = station_.Requests(c.path).size();
    Response r = engine_.Call(call(c.fn, payload(c.own)));
    // An ASSERT leaves the whole test, not just this case, so the cases after a failing one are
    // not run.
    ASSERT_TRUE(r.Ok) << r.Code << " " << r.Message;
    auto sent = station_.Requests(c.path);
    // Must hold before the next line: it proves that the call sent exactly one request, and that
    // back() is this case's request and not an earlier one's.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().body, c.sent);
  }
}

// Several cases sit just past a limit that another test here shows being accepted: rowCount 101
// against 100, column 101 against 100, window 5 against 4, sortColumnId 8 against 7. The
// startIndex 2147483648 is one more than a signed 32-bit integer holds, and like the negative
// blockId it fails while the payload is decoded, before any ranking query is checked.
TEST_F(EmptyAnswers, CallersFaultsSendNothing) {
  // `payload` is the whole text here, unlike the `own` of the other tests, so that a case can send
  // an empty payload or name a station other than the fixture's.
  struct Case {
    const char* fn;
    std::string payload;
    int code;
    std::string message;  // exact, or the start of it when it ends in "..."
  } cases[] = {
      {"datafeed.rank", "", kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"},
      {"datafeed.rank", payload(R"("blockId":-1)"), kBadRequest, "payload 不是合法的 JSON 对象：..."},
      {"datafeed.rank", payload(R"("startIndex":2147483648)"), kBadRequest, "payload 不是合法的 JSON 对象：..."},
      {"datafeed.capitalGame", payload(R"("blockId":1,"page":1)"), kBadRequest, "payload 不是合法的 JSON 对象：..."},
      // The universe is the session's to check, after the client is open.
      {"datafeed.rank", payload(""), kBadRequest, "invalid ranking query..."},
      {"datafeed.rank", payload(R"("blockId":1,"filter":64)"), kBadRequest, "invalid ranking query..."},
      {"datafeed.rank", payload(R"("blockId":1,"rowCount":101)"), kBadRequest, "invalid ranking query..."},
      {"datafeed.capitalGame", payload(R"("blockId":1,"sortMode":"Local")"), kBadRequest,
       "invalid ranking query: unknown sort mode \"Local\""},
      {"datafeed.rank", R"({"blockId":1,"stations":["ftp://127.0.0.1:1"]})", kBadRequest, "..."},
      {"datafeed.replay", payload(R"("blockId":1)"), kBadRequest, "缺少 replayTime"},
      {"datafeed.replay", payload(R"("blockId":1,"replayTime":"  ")"), kBadRequest, "缺少 replayTime"},
      // The time is checked before the mode.
      {"datafeed.replay", payload(R"("blockId":1,"replayTime":"09:30","mode":"day")"), kBadRequest,
       "replayTime 不是合法时刻 \"09:30\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"datafeed.replay", payload(R"("blockId":1,"replayTime":"2024-01-02","mode":"Minute")"), kUnavailable,
       "mode 只认 tick | minute，收到 \"Minute\"（日回放服务端答 415，不提供）"},
      {"datafeed.replay", payload(R"("blockId":1,"replayTime":"2024-01-02","mode":" tick")"), kUnavailable,
       "mode 只认 tick | minute，收到 \" tick\"（日回放服务端答 415，不提供）"},
      {"datafeed.replay", payload(R"("blockId":1,"replayTime":"2024-01-02","mode":"day")"), kUnavailable,
       "mode 只认 tick | minute，收到 \"day\"（日回放服务端答 415，不提供）"},
      {"datafeed.rangeRank", payload(R"("blockId":1,"to":"2024-01-03")"), kBadRequest, "缺少 from"},
      {"datafeed.rangeRank", payload(R"("blockId":1,"from":"2024-01-02","to":"2024/01/03")"), kBadRequest,
       "to 不是合法时刻 \"2024/01/03\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"datafeed.rangeRank", payload(R"("blockId":1,"from":"2024-01-03","to":"2024-01-02")"), kBadRequest,
       "invalid ranking query..."},
      {"datafeed.rangeRank", payload(R"("blockId":1,"from":"2024-01-02","to":"2024-01-03","adjust":"half")"),
       kBadRequest, "invalid ranking query..."},
      {"datafeed.rangeRank",
       payload(R"("blockId":1,"from":"2024-01-02","to":"2024-01-03","columnId":1,"rowCount":10)"), kBadRequest,
       "invalid ranking query..."},
      // The block is checked before the columns.
      {"datafeed.blockData", payload(""), kBadRequest, "缺少 blockId"},
      {"datafeed.blockData", payload(R"("blockId":5,"columnIds":[])"), kBadRequest,
       "缺少 columnIds：空列表只会拿回没有数据的行"},
      {"datafeed.blockData", payload(R"("blockId":5,"columnIds":[101])"), kBadRequest, "invalid ranking query..."},
      {"datafeed.capitalFlowTop", payload(R"("window":5)"), kBadRequest, "invalid ranking query..."},
      {"datafeed.capitalFlowTop", payload(R"("sortColumnId":8)"), kBadRequest, "invalid ranking query..."},
      {"datafeed.indexOverview", payload(""), kBadRequest, "缺少 securities（指数代码，如 sh000001）"},
      {"datafeed.indexOverview", payload(R"("securities":["159915"])"), kBadRequest, "invalid ranking query..."},
      {"datafeed.realData", payload(R"("begin":"2024-01-02")"), kBadRequest, "缺少 blockId"},
      {"datafeed.realData", payload(R"("blockId":8)"), kBadRequest, "缺少 begin（分钟线要显式区间）"},
      {"datafeed.realData", payload(R"("blockId":8,"begin":"2024-01-02","end":"soon")"), kBadRequest,
       "end（分钟线要显式区间） 不是合法时刻 \"soon\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"datafeed.realData", payload(R"("blockId":8,"begin":"2024-01-03","end":"2024-01-02")"), kBadRequest,
       "invalid ranking query..."},
      {"datafeed.snapshotColumns", payload(R"("securities":[])"), kBadRequest, "缺少 securities"},
      // The column-mode queries refuse with plain errors: not the caller's
      // fault by the classification.
      {"datafeed.snapshotColumns", payload(R"("securities":["600000","159915"])"), kRemote,
       "cannot infer exchange for security 159915"},
      {"datafeed.rankColumns", payload(R"("security":"600000","blockId":880001)"), kRemote,
       "security and block id are mutually exclusive"},
      {"datafeed.rankColumns", payload(""), kRemote, "a security or a block id is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + c.payload);
    Response r = engine_.Call(call(c.fn, c.payload));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Code, c.code) << r.Message;
    // The last three characters are cut off and the rest must begin the message. A bare "..."
    // leaves an empty prefix, which every message starts with, so the ftp case checks the code and
    // not the wording.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(r.Message.starts_with(c.message.substr(0, c.message.size() - 3))) << r.Message;
    } else {
      EXPECT_EQ(r.Message, c.message);
    }
    // A failed response must carry no value, so that a host reading Value without looking at Ok
    // finds nothing that resembles an answer.
    EXPECT_EQ(r.Value, "");
  }
  // Checked once after all the cases, so a failure here says that some case reached the station
  // but not which one.
  EXPECT_EQ(hits(), 0u);
}

// "{}" names no stations: the client of the environment's is opened, and
// only then does the session refuse the empty universe.
TEST_F(EmptyAnswers, EmptyRankPayloadOpensTheClientFirst) {
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable. The optional keeps "not set" apart from "set to empty", so that the right one of
  // the two can be put back.
  std::optional<std::string> saved;
  if (const char* v = std::getenv("REVUDIR_DATAHOST_BASE_URLS")) saved = v;
  setenv("REVUDIR_DATAHOST_BASE_URLS", station_.BaseURL().c_str(), 1);
  // Taken before the call, so that the growth of the engine's remote clients can be measured
  // afterwards.
  const size_t cached = engine_.remote().size();
  Response r = engine_.Call(call("datafeed.rank", "{}"));
  // The environment belongs to the whole process, so it is put back straight after the call and
  // before the checks; otherwise later tests in the same run would inherit this station's address.
  if (saved) {
    setenv("REVUDIR_DATAHOST_BASE_URLS", saved->c_str(), 1);
  } else {
    unsetenv("REVUDIR_DATAHOST_BASE_URLS");
  }
  EXPECT_EQ(r.Code, kBadRequest);
  EXPECT_TRUE(r.Message.starts_with("invalid ranking query")) << r.Message;
  // One more remote client shows that opening came before the refusal. The zero hits below show
  // that opening it asked none of the ranking paths.
  EXPECT_EQ(engine_.remote().size(), cached + 1);
  EXPECT_EQ(hits(), 0u);
}

// Each reply is scripted once and the answers are compared as exact text, including key order,
// nulls and the form of the numbers.
TEST(DatafeedRanking, ValuesAsWritten) {
  fakes::FakeHttpStation st;
  // The two integers become timeUnix 1704159000 and status 5, and the floats become the values.
  // start_idx is sent as the string "40" and must come back as the number 40.
  st.SetReply("/dh/r", {.body = R"({"datas":[{"sec":"sh600000","idatas":[1704159000,5],"fdatas":[1.5,2.25]}],)"
                                R"("start_idx":"40"})"});
  // prev_close is a quoted number amid plain ones and must still be read as 2990.25. Only sh000001
  // is answered, so the other code asked for has to turn up under "missing".
  st.SetReply("/dh/i", {.body = R"({"datas":[{"sec":"sh000001","close":3000.5,"prev_close":"2990.25",)"
                                R"("total_money":1000,"open":2995,"volume":123456789}]})"});
  // The reply is column by column: entry 0 of every array together makes the one row expected
  // below.
  st.SetReply("/dh/scm", {.body = R"({"sec":["sh600000"],"time":[1700000000],"open":[10.5],"now":[10.75],)"
                                  R"("high":[11],"low":[10.25],"volume":[1000],"money":[10500],)"
                                  R"("up_limit":[11.5],"down_limit":[9.5],"prev_close":[10]})"});
  // The figures agree with each other, which helps when matching the keys: a price of 19.5 against
  // a base of 20 is a change of -2.5 percent.
  st.SetReply("/dh/rcm", {.body = R"({"sec":["sh600000"],"time":[6],"zsj":[20],"price":[19.5],"sf":[-2.5],)"
                                  R"("accer":[0],"lb":[0.75],"zf":[4]})"});
  // With pdp 1 the close of 105 is written back as 10.5, and the time goes from milliseconds to
  // seconds, 1704187800000 to 1704187800. Prices left out of the bar come back as 0, and the
  // second security, which has no datas at all, gets null bars and not an empty list.
  st.SetReply("/dh/rd", {.body = R"({"col":[{"sec":"sh600000","pdp":1,"datas":[{"time":1704187800000,)"
                                 R"("close":105}]},{"sec":"sz000001"}]})"});
  const std::string src = st.BaseURL();
  // Shared by both snapshotColumns cases, which differ in what was asked: sz000001 has no entry in
  // the reply, so it is rejected, while the row for sh600000 stays the same.
  const std::string row =
      R"({"security":"sh600000","timeUnix":1700000000,"open":10.5,"last":10.75,"high":11,)"
      R"("low":10.25,"volume":1000,"money":10500,"upLimit":11.5,"downLimit":9.5,"prevClose":10})";
  // `value` is the expected answer with SRC standing in place of the station's address.
  struct Case {
    const char* fn;
    std::string own;
    std::string value;
  } cases[] = {
      {"datafeed.rank", R"("blockId":1)",
       R"({"function":"rank","layout":"rank","rows":[{"security":"sh600000","values":[1.5,2.25],)"
       R"("timeUnix":1704159000,"status":5,"suspended":true}],"source":"SRC","startIndex":40})"},
      {"datafeed.indexOverview", R"("securities":["sh000001","399001"])",
       R"({"source":"SRC","quotes":[{"security":"sh000001","close":3000.5,"prevClose":2990.25,)"
       R"("totalMoney":1000,"open":2995,"volume":123456789}],"missing":["sz399001"]})"},
      // Rejected first; null once every code is answered.
      {"datafeed.snapshotColumns", R"("securities":["600000","sz000001"])",
       R"({"rejected":["sz000001"],"rows":[)" + row + "]}"},
      {"datafeed.snapshotColumns", R"("securities":["600000"])", R"({"rejected":null,"rows":[)" + row + "]}"},
      {"datafeed.rankColumns", R"("blockId":880001,"zsMinutes":5)",
       R"([{"security":"sh600000","timeUnix":6,"prevBase":20,"price":19.5,"changePercent":-2.5,)"
       R"("speed":0,"volumeRatio":0.75,"amplitude":4}])"},
      {"datafeed.realData", R"("blockId":1,"daily":true)",
       R"({"source":"SRC","series":[{"security":"sh600000","bars":[{"timeUnix":1704187800,"open":0,)"
       R"("high":0,"low":0,"close":10.5,"volume":0,"money":0}]},{"security":"sz000001","bars":null}]})"},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    Response r = e.Call(call(c.fn, on(src, c.own)));
    ASSERT_TRUE(r.Ok) << r.Message;
    // The answer names the station it came from, so the address is replaced first and the expected
    // text need not know it.
    EXPECT_EQ(ReplaceAll(r.Value, src, "SRC"), c.value);
  }
  // This also checks the request, which has a shape of its own: the query is an object inside a
  // "data" array. at(0) throws if nothing was sent, which fails the test.
  EXPECT_EQ(st.Requests("/dh/rcm").at(0).body, R"({"data":[{"block_id":880001,"zsmin":5}]})");
}

// Covers an HTTP error status, a body that cannot be decoded, columns that do not line up, a path
// with no reply and a station that cannot be reached. All of them must give the same code, so that
// a host can tell them from a payload it got wrong.
TEST(DatafeedRanking, StationFailuresAreRemote) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/r", {.status = 500, .body = "boom"});
  // "x" is valid JSON but not a number. Quoted numbers are accepted elsewhere, so it is the
  // content of the string that fails here, not its being a string.
  st.SetReply("/dh/bd", {.body = R"({"datas":[{"fdatas":["x"]}]})"});
  // Two securities but one time: the second row would have no time, so the reply has to be refused
  // and not cut down to one row.
  st.SetReply("/dh/scm", {.body = R"({"sec":["a","b"],"time":[1]})"});
  Engine e;
  struct Case {
    const char* fn;
    std::string own;
  } cases[] = {
      {"datafeed.rank", R"("blockId":1)"},
      {"datafeed.blockData", R"("blockId":1,"columnIds":[1])"},
      {"datafeed.snapshotColumns", R"("securities":["sh600000"])"},
      {"datafeed.capitalFlowTop", ""},  // 404: the station has no such service
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    Response r = e.Call(call(c.fn, on(st.BaseURL(), c.own)));
    // An EXPECT lets the loop go on, so one run reports every kind of failure that is classified
    // wrongly.
    EXPECT_EQ(r.Code, kRemote) << r.Message;
    EXPECT_NE(r.Message, "");
  }
  // Separate from the loop because it needs an address that does not answer, not a scripted reply.
  // The message is matched by its beginning, which leaves the detail after it free.
  Response dead = e.Call(call("datafeed.indexOverview",
                              on(fakes::FakeHttpStation::ClosedURL(), R"("securities":["sh000001"])")));
  EXPECT_EQ(dead.Code, kRemote);
  EXPECT_TRUE(dead.Message.starts_with("all DataHost endpoints failed")) << dead.Message;
}

// The rank case expects the very text that ValuesAsWritten expects from the JSON reply, so the
// transport must not show in the answer. The floats used, 1.5 and 2.25, are exact in 32 bits, so
// no rounding appears when they are printed.
TEST(DatafeedRanking, OverTheBinaryProtocol) {
  fakes::FakeTcpStation st;
  // A rank row: integers in field 1, the code in 2, floats in 3.
  Msg rank_row;
  // The integers are packed, two bare varints inside one length-delimited field, while the floats
  // are written as two separate entries of field 3. The capital flow row below packs its floats
  // instead, so both encodings of a repeated float are read.
  rank_row.Sub(1, Msg().RawVarint(1704159000).RawVarint(5)).Str(2, "sh600000").F32(3, 1.5f).F32(3, 2.25f);
  st.SetReply("/dh/r", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = Msg().Sub(1, rank_row).U(2, 40).bytes}}});
  // This row carries no integers, so the expected answer leaves out timeUnix and status but still
  // has suspended true. Field 4 of the reply comes back as "date".
  st.SetReply("/dh/cf", fakes::TcpReply{.frames = {fakes::TcpFrame{
                            .body = Msg().Sub(1, Msg().Str(2, "sz000001").PackedF32(3, {1})).U(4, 20240102).bytes}}});
  // An empty body is a valid message with no rows, and must be answered with "[]" and not with
  // null or an error.
  st.SetReply("/dh/rcm", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = {}}}});
  const std::string address = "tcp://" + st.Address();
  // `function` is the path under which the fake station files the request.
  struct Case {
    const char* fn;
    std::string own;
    const char* function;
    std::string value;
  } cases[] = {
      {"datafeed.rank", R"("blockId":7,"columnId":20,"descending":true)", "/dh/r",
       R"({"function":"rank","layout":"rank","rows":[{"security":"sh600000","values":[1.5,2.25],)"
       R"("timeUnix":1704159000,"status":5,"suspended":true}],"source":"SRC","startIndex":40})"},
      {"datafeed.capitalFlowTop", R"("window":1,"sortColumnId":7,"descending":true)", "/dh/cf",
       R"({"function":"cf","layout":"cf","rows":[{"security":"sz000001","values":[1],"suspended":true}],)"
       R"("source":"SRC","startIndex":0,"date":20240102})"},
      {"datafeed.rankColumns", R"("security":"600000")", "/dh/rcm", "[]"},
  };
  Engine e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    Response r = e.Call(call(c.fn, on(address, c.own)));
    ASSERT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(ReplaceAll(r.Value, address, "SRC"), c.value);
    // Each case has a path of its own, so the count is exactly one without taking a count
    // beforehand as the HTTP test does.
    EXPECT_EQ(st.Requests(c.function).size(), 1u);
  }
  // The station sorted the block: the sort went out with the request.
  EXPECT_EQ(testsupport::ToHex(st.Requests("/dh/r").at(0).body),
            testsupport::ToHex(Msg().U(1, 7).U(4, 20).U(5, 1).bytes));
}

}  // namespace
}  // namespace ai_tools::hostapi
