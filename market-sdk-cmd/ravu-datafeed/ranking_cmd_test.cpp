// The ranking subcommands end to end: the built program against a fake
// station, in text and JSON form, with their argument checks in order.
#include <gtest/gtest.h>

#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using fakes::FakeHttpStation;
using testing::Case;
using testing::RunCases;

// Rank-family answers: one full-looking row and one short row.
constexpr const char* kRows =
    R"({"datas":[{"sec":"sh600000","idatas":[1704159000,1],"fdatas":[10,10.12,12345678]},)"
    R"({"sec":"sz000001","fdatas":[9.5]}],"start_idx":3})";

// Gives each path a fixed answer. The five rank-family paths share the same two rows, so
// differences in the output come from the program and not from the data.
void ServeRanking(FakeHttpStation& st) {
  for (const char* path : {"/dh/r", "/dh/cg", "/dh/rr", "/dh/rrk", "/dh/bd"}) {
    st.SetReply(path, {.body = kRows});
  }
  // The cf answer has one row with seven values, as many as its dictionary has columns, and a date
  // that the JSON form passes on.
  st.SetReply("/dh/cf",
              {.body = R"({"datas":[{"sec":"sh600000","fdatas":[1.5,10.12,3,4,5,6,0.25]}],"date":20240102})"});
  st.SetReply("/dh/i",
              {.body = R"({"datas":[{"sec":"sh000001","close":3000.5,"prev_close":2990,)"
                       R"("total_money":1e11,"open":2995,"volume":123456789}]})"});
  // Prices and money are scaled by pdp: with 2, an open of 1000 is shown as 10 and money of 52500
  // as 525. Volume is not scaled. The second series has neither pdp nor bars, which is accepted
  // because there is nothing to scale.
  st.SetReply("/dh/rd",
              {.body = R"({"col":[{"sec":"sh600000","pdp":2,"datas":[{"time":1704159000000,)"
                       R"("open":1000,"high":1100,"low":900,"close":1050,"volume":500,"money":52500,)"
                       R"("adjusted":990}]},{"sec":"sz000001"}]})"});
}

// The text form leaves out the time and status from idatas and start_idx; only the JSON form shows
// them.
const char* kRowsText =
    "layout=%s 站点=SRC 共 2 行\n"
    "sh600000     10 10.12 1.2345678e+07\n"
    "sz000001     9.5\n";

// Function and layout are separate because they can differ: replay answers in the rank layout, and
// block data has function bd with layout requested.
std::string RowsText(const std::string& function, const std::string& layout) {
  return function + " " + testing::Replace(kRowsText, "%s", layout);
}

// One good call for each command, with its complete output. The block id is also given as 0x10,
// which -block accepts although -cols takes decimal only. The realdata case has a nonsense -from
// to show that -daily never parses it. For indexoverview, 399001 comes back under "missing" as
// sz399001, since the station answers for sh000001 alone.
TEST(RankingCommandsTest, Text) {
  FakeHttpStation st;
  ServeRanking(st);
  const Case cases[] = {
      {{"rank", "-block", "0x10"}, RowsText("rank", "rank")},
      {{"rank", "sh600000", "sz000001"}, RowsText("rank", "rank")},
      {{"capitalgame", "-block", "1"}, RowsText("cg", "cg")},
      {{"replay", "-block", "1", "-time", "2024-01-02 09:30:00", "-mode", "minute"},
       RowsText("replay", "rank")},
      {{"rangerank", "-block", "1", "-from", "2024-01-02", "-to", "2024-01-05"},
       RowsText("rrk", "rrk")},
      {{"blockdata", "-block", "1", "-cols", "20,1,5"}, RowsText("bd", "requested")},
      {{"cftop", "-window", "2", "-col", "7", "-desc"},
       "cf layout=cf 站点=SRC 共 1 行\nsh600000     1.5 10.12 3 4 5 6 0.25\n"},
      // -json is not needed for these two.
      {{"indexoverview", "sh000001", "399001"},
       "{\n  \"source\": \"SRC\",\n  \"quotes\": [\n    {\n      \"security\": \"sh000001\",\n"
       "      \"close\": 3000.5,\n      \"prevClose\": 2990,\n      \"totalMoney\": 100000000000,\n"
       "      \"open\": 2995,\n      \"volume\": 123456789\n    }\n  ],\n"
       "  \"missing\": [\n    \"sz399001\"\n  ]\n}\n"},
      {{"realdata", "-block", "1", "-daily", "-from", "nonsense"},
       "{\n  \"source\": \"SRC\",\n  \"series\": [\n    {\n      \"security\": \"sh600000\",\n"
       "      \"bars\": [\n        {\n          \"timeUnix\": 1704159000,\n          \"open\": 10,\n"
       "          \"high\": 11,\n          \"low\": 9,\n          \"close\": 10.5,\n"
       "          \"volume\": 500,\n          \"money\": 525,\n          \"prevClose\": 9.9\n"
       "        }\n      ]\n    },\n    {\n      \"security\": \"sz000001\",\n"
       "      \"bars\": null\n    }\n  ]\n}\n"},
  };
  RunCases(st, cases);
}

// Compares the exact request body the station receives, which shows how flags become fields. The
// times depend on the zone: 2024-01-02 09:30 at +08:00 is 01:30 UTC, or 1704159000000 in
// milliseconds, and 10:00 is 1800000 more.
TEST(RankingCommandsTest, RequestsFromFlags) {
  FakeHttpStation st;
  ServeRanking(st);
  struct Sent {
    std::vector<std::string> args;
    std::string path, body;
  };
  // Without -col both sort fields are 0; with -col 5 -desc they are 5 and 1. The empty -mode must
  // give replay_type 0, the tick form, and the blanks in " 20 , 1" must vanish.
  const Sent cases[] = {
      {{"rank", "-block", "1"}, "/dh/r",
       R"({"block_id":1,"filter":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {{"rank", "-block", "1", "-col", "5", "-desc", "-start", "20", "-n", "10"}, "/dh/r",
       R"({"block_id":1,"filter":0,"row_count":10,"sort_id":5,"sort_kind":1,"start_idx":20,"zsmin":0})"},
      {{"replay", "-block", "1", "-time", "2024-01-02T09:30:00", "-mode", ""}, "/dh/rr",
       R"({"block_id":1,"filter":0,"replay_time":1704159000000,"replay_type":0,"row_count":0,"sort_id":0,"sort_kind":0,"start_idx":0,"zsmin":0})"},
      {{"blockdata", "-block", "1", "-cols", " 20 , 1"}, "/dh/bd",
       R"({"block_id":1,"col_ids":[20,1],"filter":0,"zsmin":0})"},
      {{"realdata", "-block", "2", "-from", "2024-01-02 09:30:00", "-to", "2024-01-02 10:00:00"},
       "/dh/rd", R"({"begin":1704159000000,"block_id":2,"end":1704160800000,"type":1})"},
  };
  for (const Sent& c : cases) {
    // Two cases use /dh/r, so without this the second would find two requests and fail the count
    // below.
    st.ClearRequests();
    auto got = testsupport::RunProgram(testing::kProgram, c.args,
                                       {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()},
                                        {"TZ", "Asia/Shanghai"}});
    // Checked first so that a refused command shows its own error text beside the missing request.
    EXPECT_EQ(got.status, 0) << c.args[0] << ": " << got.err;
    auto sent = st.Requests(c.path);
    // Stops before sent[0] is read when nothing arrived, and also catches a request sent twice.
    ASSERT_EQ(sent.size(), 1u) << c.args[0];
    EXPECT_EQ(sent[0].body, c.body) << c.args[0];
  }
}

// The JSON form adds the column dictionary where the layout has one. Small answers are compared
// whole; the long rank answer is compared at its start and end, with the columns counted in
// between.
TEST(RankingCommandsTest, JSONWithColumnDictionaries) {
  FakeHttpStation st;
  ServeRanking(st);
  // Block data rows carry values alone; rank rows their time and status,
  // and both short rows are suspended.
  const std::string bd_rows =
      "  \"rows\": [\n"
      "    {\n      \"security\": \"sh600000\",\n      \"values\": [\n        10,\n        10.12,\n"
      "        12345678\n      ]\n    },\n"
      "    {\n      \"security\": \"sz000001\",\n      \"values\": [\n        9.5\n      ]\n    }\n"
      "  ],\n  \"source\": \"SRC\",\n  \"startIndex\": 0";
  // These rows end with startIndex 3, taken from the station's start_idx. The block data text
  // above ends with 0, although the station sends it the same answer.
  const std::string rank_rows =
      "  \"rows\": [\n"
      "    {\n      \"security\": \"sh600000\",\n      \"values\": [\n        10,\n        10.12,\n"
      "        12345678\n      ],\n      \"timeUnix\": 1704159000,\n      \"status\": 1,\n"
      "      \"suspended\": true\n    },\n"
      "    {\n      \"security\": \"sz000001\",\n      \"values\": [\n        9.5\n      ],\n"
      "      \"suspended\": true\n    }\n  ],\n"
      "  \"source\": \"SRC\",\n  \"startIndex\": 3";
  // The blockdata case expects columnIds in the order asked for, 20 before 1, so that values can
  // be matched to ids. The cftop case expects the dictionary sorted by id from 1 to 7, in step
  // with its seven values.
  const Case cases[] = {
      // Block data has no dictionary: the result alone.
      {{"blockdata", "-json", "-block", "1", "-cols", "20,1"},
       "{\n  \"function\": \"bd\",\n  \"layout\": \"requested\",\n" + bd_rows +
           ",\n  \"columnIds\": [\n    20,\n    1\n  ]\n}\n"},
      {{"cftop", "-json"},
       "{\n  \"function\": \"cf\",\n  \"layout\": \"cf\",\n  \"rows\": [\n    {\n"
       "      \"security\": \"sh600000\",\n      \"values\": [\n        1.5,\n        10.12,\n"
       "        3,\n        4,\n        5,\n        6,\n        0.25\n      ]\n    }\n  ],\n"
       "  \"source\": \"SRC\",\n  \"startIndex\": 0,\n  \"date\": 20240102,\n  \"columns\": [\n"
       "    {\n      \"id\": 1,\n      \"symbol\": \"ZF\",\n      \"name\": \"涨幅\"\n    },\n"
       "    {\n      \"id\": 2,\n      \"symbol\": \"PRICE\",\n      \"name\": \"现价\"\n    },\n"
       "    {\n      \"id\": 3,\n      \"symbol\": \"AB_ASSERT\",\n      \"name\": \"AB股总市值\"\n    },\n"
       "    {\n      \"id\": 4,\n      \"symbol\": \"MULTI_ZF\",\n      \"name\": \"多日涨幅\"\n    },\n"
       "    {\n      \"id\": 5,\n      \"symbol\": \"NWC\",\n      \"name\": \"总净流入\"\n    },\n"
       "    {\n      \"id\": 6,\n      \"symbol\": \"MAIN\",\n      \"name\": \"主力净流入\"\n    },\n"
       "    {\n      \"id\": 7,\n      \"symbol\": \"DDX\",\n      \"name\": \"DDX\"\n    }\n  ],\n"
       "  \"columnSpace\": \"cf（layout=cf）\"\n}\n"},
  };
  RunCases(st, cases);

  // rank: the 122 rank columns by id, after the result's own keys.
  auto got = testsupport::RunProgram(
      testing::kProgram, {"rank", "-json", "-block", "1"},
      {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}, {"TZ", "UTC"}});
  ASSERT_EQ(got.status, 0) << got.err;
  // This run does not go through RunCases, so the station's address is put into the expected rows
  // here.
  const std::string head = "{\n  \"function\": \"rank\",\n  \"layout\": \"rank\",\n" +
                           testing::Replace(rank_rows, "SRC", st.BaseURL()) +
                           ",\n  \"columns\": [\n    {\n      \"id\": 0,\n      \"symbol\": "
                           "\"ZSJ\",\n      \"name\": \"昨收\"\n    },\n";
  // Takes the output only up to the first dictionary entry. That entry is id 0, which shows that
  // the list starts at the lowest id.
  EXPECT_EQ(got.out.substr(0, head.size()), head);
  const std::string tail =
      "    {\n      \"id\": 121,\n      \"symbol\": \"LBDAYS_YESTERDAY\",\n      \"name\": "
      "\"昨日连板天\"\n    }\n  ],\n  \"columnSpace\": \"rank（layout=rank）\"\n}\n";
  // Guards the subtraction below: with output shorter than the tail the unsigned difference would
  // wrap, and substr would throw.
  ASSERT_GE(got.out.size(), tail.size());
  EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail);
  size_t ids = 0;
  // Counts the dictionary entries by their key; the quotes and the colon keep longer keys that end
  // in id from matching. The ids run from 0 to 121, which makes 122.
  for (size_t at = got.out.find("\"id\": "); at != std::string::npos; at = got.out.find("\"id\": ", at + 1)) ++ids;
  EXPECT_EQ(ids, 122u);

  // rangerank and capitalgame name their own spaces.
  for (auto [cmd, space] : {std::pair{"rangerank", "rrk（layout=rrk）"}, std::pair{"capitalgame", "cg（layout=cg）"}}) {
    // Both commands get the same flags. rangerank needs the two dates, while capitalgame accepts
    // them and does not read them.
    auto r = testsupport::RunProgram(
        testing::kProgram, {cmd, "-json", "-block", "1", "-from", "2024-01-02", "-to", "2024-01-03"},
        {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}});
    // The value is matched with its quotes, so a space name with more text around it would not
    // pass.
    EXPECT_NE(r.out.find(std::string("\"columnSpace\": \"") + space + "\""), std::string::npos) << cmd;
  }
}

// Many cases hold more than one mistake, and the expected text shows which check comes first. For
// example, replay with a bad mode and no block complains about the block; with a block it
// complains about the time, and only with both about the mode.
TEST(RankingCommandsTest, ChecksInOrder) {
  FakeHttpStation st;
  ServeRanking(st);
  // Adds the program's prefix and the line break, so the table holds only the message itself.
  auto err = [](const std::string& text) { return "ravu-datafeed: " + text + "\n"; };
  // The numeric cases sit just past a limit: 4294967296 is one more than 32 unsigned bits hold,
  // 2147483648 one more than 32 signed bits, and 101 is one past both the last rank column and the
  // largest page.
  const Case cases[] = {
      {{"rank"}, "", err("rank 需要一组证券代码或 -block"), 1},
      {{"capitalgame", "-col", "5"}, "", err("需要一组证券代码或 -block"), 1},
      {{"replay", "-mode", "day"}, "", err("需要一组证券代码或 -block"), 1},
      {{"replay", "-block", "1", "-mode", "day"}, "",
       err("-time：需要一个日期/时刻（回放时刻必填）"), 1},
      {{"replay", "-block", "1", "-time", "2024-01-02", "-mode", "day"}, "",
       err("-mode 只认 tick | minute，收到 \"day\"（日回放服务端答 415，不提供）"), 1},
      {{"rangerank", "-block", "1", "-from", "2024-1-02"}, "",
       err("-from：日期/时刻不合法 \"2024-1-02\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）"), 1},
      {{"rangerank", "-block", "1", "-from", "2024-01-02"}, "", err("-to：需要一个日期/时刻"), 1},
      {{"blockdata"}, "", err("blockdata 需要 -block"), 1},
      {{"blockdata", "-block", "1", "-cols", "  "}, "",
       err("blockdata 需要 -cols（逗号分隔的 rank 列 ID；空列表只会拿回没有数据的行）"), 1},
      {{"blockdata", "-block", "1", "-cols", "1,,2"}, "",
       err("-cols：strconv.ParseUint: parsing \"\": invalid syntax"), 1},
      {{"blockdata", "-block", "1", "-cols", "0x10"}, "",
       err("-cols：strconv.ParseUint: parsing \"0x10\": invalid syntax"), 1},
      {{"blockdata", "-block", "1", "-cols", "4294967296"}, "",
       err("-cols：strconv.ParseUint: parsing \"4294967296\": value out of range"), 1},
      {{"blockdata", "-block", "1", "-cols", "5,101"}, "",
       err("invalid ranking query: column id 101 is outside the rank layout (0..100); the "
           "station would answer zeros without complaint"),
       1},
      {{"cftop", "-window", "5"}, "",
       err("invalid ranking query: unknown capital-flow window 5 (the station would answer an "
           "empty success)"),
       1},
      {{"realdata"}, "", err("realdata 需要 -block"), 1},
      {{"realdata", "-block", "1", "-to", "2024-01-02"}, "",
       err("-from：需要一个日期/时刻（分钟线要显式区间；End 零值有服务端特例）"), 1},
      {{"indexoverview"}, "", err("indexoverview 需要至少一个指数代码（如 sh000001）"), 1},
      {{"rank", "-block", "4294967296"}, "", err("-block 4294967296 超出范围（最大 4294967295）"), 1},
      {{"rank", "-block", "1", "-start", "2147483648"}, "",
       err("-start 2147483648 超出范围（-2147483648 到 2147483647）"), 1},
      {{"rank", "-block", "1", "-n", "101"}, "",
       err("invalid ranking query: row count must be at most 100 (the station clamps silently)"), 1},
  };
  RunCases(st, cases);
  // None of the refusals may cost a request. This covers the checks made inside the session too,
  // such as the unknown window and the column id out of range.
  EXPECT_EQ(st.Hits(), 0u);
}

TEST(RankingCommandsTest, ClientBuiltFirstAndStationFailures) {
  // The station subcommands build the client before they look at their
  // arguments; rank checks its arguments first.
  auto bad_env = testsupport::RunProgram(testing::kProgram, {"capitalgame"},
                                         {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://x"}});
  EXPECT_EQ(bad_env.status, 1);
  // capitalgame lacks its arguments here as well, yet the error names the address, so the client
  // was built first. Only the address is looked for, not the full wording.
  EXPECT_NE(bad_env.err.find("ftp://x"), std::string::npos) << bad_env.err;
  auto rank = testsupport::RunProgram(testing::kProgram, {"rank"},
                                      {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://x"}});
  // With the same bad setting rank reports its missing arguments, and the exact match shows that
  // the address is never mentioned.
  EXPECT_EQ(rank.err, "ravu-datafeed: rank 需要一组证券代码或 -block\n");

  FakeHttpStation st;
  // The only endpoint configured answers 502, so there is no other to turn to and the command has
  // to fail.
  st.SetReply("/dh/r", {.status = 502, .body = ""});
  auto failed = testsupport::RunProgram(testing::kProgram, {"rank", "-block", "1"},
                                        {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}});
  EXPECT_EQ(failed.status, 1);
  // Nothing may reach standard output on failure, not even the heading line, so a script never
  // reads a partial result.
  EXPECT_EQ(failed.out, "");
  // Only the start is compared, as what follows is not fixed by this test.
  EXPECT_TRUE(failed.err.starts_with("ravu-datafeed: all DataHost endpoints failed")) << failed.err;
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
