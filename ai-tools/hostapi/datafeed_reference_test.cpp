// The datafeed reference actions over a sample generation written by the
// test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ai-tools/hostapi/engine.h"
#include "core/json/decode.h"
#include "core/json/marshal.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/reference/records.h"
#include "testing/generation/generation.h"

namespace ai_tools::hostapi {
namespace {

namespace reference = market_sdk::reference;

// Marshal adds the JSON quotes and escapes, so a root path can be placed in a payload whatever
// characters it holds. The result is dereferenced unchecked, so a text that Marshal refuses must
// not be passed.
std::string quoted(const std::string& s) { return *core::json::Marshal(s); }

// Each test runs with its own engine and its own root, on which SetUp has published the sample
// generation. The zone is declared first: members are built in order and destroyed in reverse, so
// it is in force before the engine and the root exist and is restored after both are gone.
class DatafeedReference : public ::testing::Test {
 protected:
  // Besides writing the files this makes the sample the current generation, which is why the
  // answers below carry "generation":"20240105" without naming it in a call.
  void SetUp() override { root_.Publish(testsupport::kSampleID, testsupport::SampleGeneration()); }

  // fn with {"files": root, <rest>}.
  Response call(const std::string& fn, const std::string& rest, const std::string& root) {
    // rest is the inside of a JSON object, without braces: "days":3 gives
    // {"files":"<root>","days":3}. An empty rest must not add the comma, or the payload would end
    // in ",}" and fail as bad JSON before the action's own checks.
    return raw(fn, "{\"files\":" + quoted(root) + (rest.empty() ? "" : "," + rest) + "}");
  }
  // The short form asks the fixture's published root; tests that need a root with nothing in it
  // pass their own as the third argument.
  Response call(const std::string& fn, const std::string& rest) { return call(fn, rest, root_.root()); }
  // Sends the payload as given. The cases with a blank root or with no payload at all need this,
  // since call() puts a real root in front.
  Response raw(const std::string& fn, const std::string& payload) {
    Request r;
    r.Fn = fn;
    r.Payload = payload;
    return engine_.Call(r);
  }

  core::time::ScopedTZ tz_{"Asia/Shanghai"};  // dates without an offset are local midnight
  Engine engine_;
  testsupport::GenerationRoot root_;
};

// One refused call and what it must answer. Where the response was made separately, fn and rest
// merely label the failure output.
struct Failing {
  std::string fn, rest;
  int code;
  std::string message;  // exact, or the start of the message after a leading '^'
};

// Checks a response that has already been received; it makes no call itself. The checks are
// EXPECTs, so one wrong case in a table is reported and the loop still goes on to the next.
void expectFailure(const Response& r, const Failing& c) {
  const std::string where = c.fn + " " + c.rest;
  EXPECT_FALSE(r.Ok) << where;
  EXPECT_EQ(r.Code, c.code) << where << ": " << r.Message;
  // Three ways to check the text: "^abc" wants a message that starts with abc, "abc" wants exactly
  // that, and an empty message leaves the text unchecked, so that just the code counts.
  if (!c.message.empty() && c.message[0] == '^') {
    // substr(1) drops the '^'. rfind with position 0 can match nowhere but at the start, so a
    // result of 0 means the message begins with the wanted text.
    EXPECT_EQ(r.Message.rfind(c.message.substr(1), 0), 0u) << where << ": " << r.Message;
  } else if (!c.message.empty()) {
    EXPECT_EQ(r.Message, c.message) << where;
  }
  // A failure carries its message and code but no partial value.
  EXPECT_TRUE(r.Value.empty()) << where;
}

// Looks the names up without calling them, so a renamed or dropped table entry shows here rather
// than as an odd failure in another test.
TEST_F(DatafeedReference, Registered) {
  for (const char* name : {"datafeed.members", "datafeed.classify", "datafeed.dividends", "datafeed.shareChange",
                           "datafeed.search", "datafeed.calendar"}) {
    EXPECT_NE(Lookup(name), nullptr) << name;
  }
}

TEST_F(DatafeedReference, MembersByNameAndById) {
  Response byName = call("datafeed.members", R"("blockName":"沪深300")");
  ASSERT_TRUE(byName.Ok) << byName.Message;
  // The id is computed from type 34 and key "000300", the same pair the answer shows as Type and
  // Key, so no literal id has to be kept in step with the sample.
  const uint32_t id = market_sdk::blocks::BlockID(34, "000300");
  // The full text is compared, which pins the member order and the spelling of empty values: lists
  // without entries are null, while absent texts are "".
  EXPECT_EQ(byName.Value, R"({"block":{"ID":)" + std::to_string(id) +
                              R"(,"Type":34,"Kind":"index","Standard":"","Level":1,"Key":"000300","Name":"沪深300",)"
                              R"("ShortName":"","OtherNames":null,"Order":0,"MainIndex":"sh000300","MoreIndexes":null,)"
                              R"("Parent":0,"Children":null,"RuleBlock":false,"UselessFilterFlag":0,"StartDate":0},)"
                              R"("generation":"20240105","members":["sh600000","sh600519","sz000001"]})");

  // A non-zero id wins over a name that names nothing.
  Response byId = call("datafeed.members", R"("blockId":)" + std::to_string(id) + R"(,"blockName":"没有这个板块")");
  ASSERT_TRUE(byId.Ok) << byId.Message;
  // Equality with the by-name answer shows that the unknown name was ignored rather than looked up
  // and refused.
  EXPECT_EQ(byId.Value, byName.Value);

  // An industry block without its own list answers its descendants' members.
  Response industry = call("datafeed.members", R"("blockName":"白酒Ⅱ")");
  ASSERT_TRUE(industry.Ok) << industry.Message;
  // The searched text runs from the opening bracket to the closing brace, so it matches only if
  // sh600519 is the sole member.
  EXPECT_NE(industry.Value.find(R"("members":["sh600519"]})"), std::string::npos) << industry.Value;
}

TEST_F(DatafeedReference, MembersFailures) {
  // A zero id counts as no id and gives the "missing" message. An id of -1 and an unknown member
  // fail earlier, while the payload is decoded. Lookups that find nothing are still the caller's
  // error, unlike the rule block, which is found but cannot answer.
  const Failing cases[] = {
      {"datafeed.members", R"("blockName":" ")", kBadRequest, "缺少 blockId 或 blockName"},
      {"datafeed.members", R"("blockId":0)", kBadRequest, "缺少 blockId 或 blockName"},
      {"datafeed.members", R"("blockId":-1)", kBadRequest, "^payload 不是合法的 JSON 对象："},
      {"datafeed.members", R"("blockName":"沪深300","extra":1)", kBadRequest, "^payload 不是合法的 JSON 对象："},
      // Names compare exactly: a trailing blank finds nothing.
      {"datafeed.members", R"("blockName":"沪深300 ")", kBadRequest, ""},
      {"datafeed.members", R"("blockId":7)", kBadRequest, ""},
      // A rule-generated combination has no member list to give.
      {"datafeed.members", R"("blockName":"规则板块")", kRemote, ""},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);

  // The table leaves this message unchecked; here it must name the lookup by name as the step that
  // failed.
  Response wrongName = call("datafeed.members", R"("blockName":"沪深300 ")");
  EXPECT_NE(wrongName.Message.find("lookup-block-by-name"), std::string::npos) << wrongName.Message;
  Response wrongId = call("datafeed.members", R"("blockId":7)");
  EXPECT_NE(wrongId.Message.find("lookup-block"), std::string::npos) << wrongId.Message;

  // The missing pair is reported before the root is looked at.
  expectFailure(raw("datafeed.members", R"({"files":" "})"),
                {"datafeed.members", "", kBadRequest, "缺少 blockId 或 blockName"});
  // With a block named, the check moves on to files, and a root made of blanks is treated as
  // missing rather than opened as a path.
  expectFailure(raw("datafeed.members", R"({"files":" ","blockName":"沪深300"})"),
                {"datafeed.members", "", kBadRequest, "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）"});
}

TEST_F(DatafeedReference, Classify) {
  Response sw2 = call("datafeed.classify", R"("security":"sh600519","dimension":"industry:sw:2")");
  ASSERT_TRUE(sw2.Ok) << sw2.Message;
  // Types 7 and 6 are neighbouring levels of one industry tree in the sample: the answer must give
  // the type 7 block as the match and the type 6 block as its parent.
  const uint32_t sw801125 = market_sdk::blocks::BlockID(7, "801125");
  const uint32_t sw801120 = market_sdk::blocks::BlockID(6, "801120");
  EXPECT_EQ(sw2.Value, R"([{"blockId":)" + std::to_string(sw801125) +
                           R"(,"name":"白酒Ⅱ","dimension":"industry:sw:2","level":2,"parent":)" +
                           std::to_string(sw801120) + "}]");

  // The security compares with the dictionary's spelling exactly.
  Response other = call("datafeed.classify", R"("security":"600519","dimension":"industry:sw:2")");
  ASSERT_TRUE(other.Ok) << other.Message;
  // A security that no block holds is not an error. The call succeeds and its value is the JSON
  // text null, not an empty list.
  EXPECT_EQ(other.Value, "null");

  Response region = call("datafeed.classify", R"("security":"sz000001","dimension":"region")");
  ASSERT_TRUE(region.Ok) << region.Message;
  EXPECT_NE(region.Value.find(R"("name":"广东板块","dimension":"region")"), std::string::npos) << region.Value;

  // Blank and absent securities are the same refusal. A dimension that cannot be parsed is the
  // caller's error, while data that cannot be read for a valid dimension is kRemote.
  const Failing cases[] = {
      {"datafeed.classify", R"("dimension":"industry")", kBadRequest, "缺少 security"},
      {"datafeed.classify", R"("security":" ","dimension":"industry")", kBadRequest, "缺少 security"},
      // No default dimension: the parser refuses the empty text.
      {"datafeed.classify", R"("security":"sh600519")", kBadRequest, ""},
      {"datafeed.classify", R"("security":"sh600519","dimension":"industry:sw:9")", kBadRequest, ""},
      // A concept block without a constituent row fails the whole lookup.
      {"datafeed.classify", R"("security":"sz000001","dimension":"concept")", kRemote, "^DC-BLOCKS"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
  Response noDimension = call("datafeed.classify", R"("security":"sh600519")");
  // The message has an outer code and an inner reason, so both parts are looked for without fixing
  // the text between them.
  EXPECT_NE(noDimension.Message.find("DC-CLASSIFICATION"), std::string::npos) << noDimension.Message;
  EXPECT_NE(noDimension.Message.find("unknown dimension"), std::string::npos) << noDimension.Message;
}

TEST_F(DatafeedReference, Dividends) {
  Response all = call("datafeed.dividends", R"("security":"sh600519")");
  ASSERT_TRUE(all.Ok) << all.Message;
  // Without bounds both rows of the security come back, and decoding the value into the client's
  // own type lets the test count them.
  auto actions = core::json::Unmarshal<reference::CorporateActions>(all.Value);
  ASSERT_TRUE(actions) << all.Value;
  EXPECT_EQ(actions->Actions.size(), 2u) << all.Value;
  // Pins the head of the answer: the security, the generation and the source file come before the
  // rows.
  EXPECT_EQ(all.Value.rfind(R"({"security":"sh600519","generation":"20240105","sourceFile":"xrxd.db3",)", 0), 0u)
      << all.Value;

  // Bounds select by calendar date; the 2023 row falls outside.
  Response since = call("datafeed.dividends", R"("security":"sh600519","from":"2024-01-01","to":"2024-01-05")");
  ASSERT_TRUE(since.Ok) << since.Message;
  // This row would be lost if instants were compared. The bound "2024-01-05" is midnight in
  // Shanghai, 2024-01-04T16:00Z, which lies before the row's 2024-01-05T00:00Z. By calendar date
  // the two are equal, and the upper bound includes its own day.
  EXPECT_NE(since.Value.find(R"("effectiveDate":"2024-01-05T00:00:00Z")"), std::string::npos) << since.Value;
  EXPECT_EQ(since.Value.find("2023-06-30"), std::string::npos) << since.Value;

  // Bounds may be left out, but a bound that is sent blank is refused as missing. Bounds in the
  // wrong order are each valid, so they pass the action and are refused further down as kRemote.
  const Failing cases[] = {
      {"datafeed.dividends", R"("from":"2024-01-01")", kBadRequest, "缺少 security"},
      {"datafeed.dividends", R"("security":"sh600519","from":"2024/01/01")", kBadRequest,
       "from 不是合法时刻 \"2024/01/01\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"datafeed.dividends", R"("security":"sh600519","to":" ")", kBadRequest, "缺少 to"},
      {"datafeed.dividends", R"("security":"sh600519","from":"2024-02-01","to":"2024-01-01")", kRemote,
       "^invalid reference query"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
}

TEST_F(DatafeedReference, ShareChange) {
  Response r = call("datafeed.shareChange", R"("security":"sh600519","asOf":"2024-01-04")");
  ASSERT_TRUE(r.Ok) << r.Message;
  // The date is read as local midnight and echoed with the zone's offset, so this text depends on
  // the fixture's Shanghai zone.
  EXPECT_NE(r.Value.find(R"("asOf":"2024-01-04T00:00:00+08:00")"), std::string::npos) << r.Value;
  EXPECT_NE(r.Value.find(R"("floatShares":1256197800)"), std::string::npos) << r.Value;

  // The whole label, with its explanation in brackets, stands in for the field name in both
  // messages: after the word for "missing" and before the complaint about a bad instant.
  const std::string label = "asOf（股本按观测日期问，默认成今天会让回测用上未来的股本）";
  // The last case is a well-formed date for which the sample has no record, so it is kRemote and
  // not a payload error.
  const Failing cases[] = {
      {"datafeed.shareChange", R"("asOf":"2024-01-04")", kBadRequest, "缺少 security"},
      {"datafeed.shareChange", R"("security":"sh600519")", kBadRequest, "缺少 " + label},
      {"datafeed.shareChange", R"("security":"sh600519","asOf":"yesterday")", kBadRequest,
       label + " 不是合法时刻 \"yesterday\"（要 RFC3339 或 YYYY-MM-DD）"},
      {"datafeed.shareChange", R"("security":"sh600519","asOf":"2019-12-31")", kRemote, "^no such reference record"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);

  // A missing asOf is refused before the root is opened.
  testsupport::GenerationRoot fresh;
  expectFailure(call("datafeed.shareChange", R"("security":"sh600519")", fresh.root()),
                {"datafeed.shareChange", "", kBadRequest, "缺少 " + label});
  // The NothingPublished test finds this directory present after its calls reach an unpublished
  // root. Its absence here shows that the refused call never got that far.
  EXPECT_FALSE(std::filesystem::exists(fresh.generations()));
}

TEST_F(DatafeedReference, Search) {
  Response page = call("datafeed.search", R"("query":"银行","limit":2)");
  ASSERT_TRUE(page.Ok) << page.Message;
  auto result = core::json::Unmarshal<reference::SearchResult>(page.Value);
  ASSERT_TRUE(result) << page.Value;
  // The page is cut at the limit and HasMore tells the caller that further matches exist.
  EXPECT_EQ(result->Items.size(), 2u) << page.Value;
  EXPECT_TRUE(result->HasMore) << page.Value;

  // A limit below 1 is the store's page of 20.
  Response all = call("datafeed.search", R"("query":"银行","limit":0,"kinds":["stock"])");
  ASSERT_TRUE(all.Ok) << all.Message;
  // The answer reports the limit that was applied, 20, and not the 0 that was sent.
  EXPECT_NE(all.Value.find(R"("limit":20)"), std::string::npos) << all.Value;

  // A limit sent as text fails in decoding, but an offset of -1 is a valid number to the decoder
  // and is refused by the store, hence kRemote.
  const Failing cases[] = {
      {"datafeed.search", R"("limit":5)", kBadRequest, "缺少 query"},
      {"datafeed.search", R"("query":"\t")", kBadRequest, "缺少 query"},
      {"datafeed.search", R"("query":"银行","limit":"5")", kBadRequest, "^payload 不是合法的 JSON 对象："},
      {"datafeed.search", R"("query":"银行","offset":-1)", kRemote, "^invalid reference query"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
}

TEST_F(DatafeedReference, Calendar) {
  Response day = call("datafeed.calendar", R"("date":"2024-06-15")");
  ASSERT_TRUE(day.Ok) << day.Message;
  // 15 June 2024 is a Saturday, so the neighbours are Friday the 14th and Monday the 17th.
  EXPECT_EQ(day.Value, R"({"generation":"20240105","sourceFile":"notrade_day.txt","date":"2024-06-15",)"
                       R"("isTrading":false,"previous":"2024-06-14","next":"2024-06-17"})");
  // The single day wins over a range.
  Response both = call("datafeed.calendar", R"("date":"2024-06-15","anchor":"2024-02-10","days":3)");
  ASSERT_TRUE(both.Ok) << both.Message;
  EXPECT_EQ(both.Value, day.Value);

  Response range = call("datafeed.calendar", R"("anchor":"2024-02-10","days":3)");
  ASSERT_TRUE(range.Ok) << range.Message;
  // days counts to both sides of the anchor: 10 February with 3 gives the 7th to the 13th. The
  // 10th and 11th are a weekend and are not listed, so nonTradingDates must not be read as every
  // closed day in the range.
  EXPECT_NE(range.Value.find(R"("from":"2024-02-07","to":"2024-02-13","nonTradingDates":["2024-02-09","2024-02-12"])"),
            std::string::npos)
      << range.Value;

  // A blank date and an empty anchor both count as absent, so sending the two is the same as
  // sending neither.
  const Failing cases[] = {
      {"datafeed.calendar", R"("days":3)", kBadRequest, "缺少 date（查单日）或 anchor（查区间）"},
      {"datafeed.calendar", R"("date":" ","anchor":"")", kBadRequest, "缺少 date（查单日）或 anchor（查区间）"},
      // The store parses the date: its refusal is not the caller's payload error.
      {"datafeed.calendar", R"("date":"2024-13-01")", kRemote, "^invalid reference query"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
  // The root is opened before the date is looked at.
  expectFailure(raw("datafeed.calendar", R"({"files":""})"),
                {"datafeed.calendar", "", kBadRequest, "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）"});
  // An empty payload fails in decoding, before files is checked, and so has its own message.
  expectFailure(raw("datafeed.calendar", ""),
                {"datafeed.calendar", "", kBadRequest, "缺少 payload：这个动作的参数是一段 JSON 对象"});
}

// Without a published generation the block loader carries the file system's
// not-found cause (code 2) and the file store only its text (code 7).
TEST_F(DatafeedReference, NothingPublished) {
  const Failing cases[] = {
      {"datafeed.members", R"("blockName":"沪深300")", kBadRequest, ""},
      {"datafeed.classify", R"("security":"sh600519","dimension":"industry")", kBadRequest, ""},
      {"datafeed.dividends", R"("security":"sh600519")", kRemote, "^no market file generation has been published"},
      {"datafeed.shareChange", R"("security":"sh600519","asOf":"2024-01-04")", kRemote,
       "^no market file generation has been published"},
      {"datafeed.search", R"("query":"银行")", kRemote, "^no market file generation has been published"},
      {"datafeed.calendar", R"("date":"2024-06-15")", kRemote, "^no market file generation has been published"},
  };
  testsupport::GenerationRoot fresh;
  // The fresh root has had nothing published on it, so there is no current generation to open.
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest, fresh.root()), c);
  // The calls leave the generations directory in place even though all of them failed.
  EXPECT_TRUE(std::filesystem::is_directory(fresh.generations()));

  // CURRENT names a generation that is not there.
  root_.SetCurrent("20991231\n");
  // The same table must hold here. The sample generation is still on disk under this root, so
  // these failures also show that the actions do not fall back to an older generation.
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
}

// The generation stays current but two of its files are gone. The calendar then fails with the
// text used when nothing is published, so that message alone does not tell the two states apart.
TEST_F(DatafeedReference, MissingFileOfThePublishedGeneration) {
  std::filesystem::remove(root_.dir(testsupport::kSampleID) + "/SysBlocks.xml");
  std::filesystem::remove(root_.dir(testsupport::kSampleID) + "/notrade_day.txt");
  const Failing cases[] = {
      {"datafeed.members", R"("blockName":"沪深300")", kBadRequest, ""},
      {"datafeed.classify", R"("security":"sh600519","dimension":"index")", kBadRequest, ""},
      {"datafeed.calendar", R"("date":"2024-06-15")", kRemote, "^no market file generation has been published"},
  };
  for (const auto& c : cases) expectFailure(call(c.fn, c.rest), c);
  Response members = call("datafeed.members", R"("blockName":"沪深300")");
  // The block loader does name the file it could not read.
  EXPECT_NE(members.Message.find("SysBlocks.xml"), std::string::npos) << members.Message;
}

// Every call reads the root anew: a generation published between two calls
// answers the second.
TEST_F(DatafeedReference, NewGenerationSeenByTheNextCall) {
  Response before = call("datafeed.calendar", R"("date":"2024-06-14")");
  ASSERT_TRUE(before.Ok) << before.Message;
  EXPECT_NE(before.Value.find(R"("isTrading":true)"), std::string::npos) << before.Value;
  testsupport::Generation next = testsupport::SampleGeneration();
  // The copy differs from the sample in this one file, which now lists 14 June 2024, a Friday that
  // was a trading day before.
  next.files["notrade_day.txt"] = std::string("20240614\n");
  root_.Publish("20240620", next);
  Response after = call("datafeed.calendar", R"("date":"2024-06-14")");
  ASSERT_TRUE(after.Ok) << after.Message;
  // The id and the verdict must both change. Both calls went through the same engine, so a cached
  // first answer would fail here.
  EXPECT_NE(after.Value.find(R"("generation":"20240620")"), std::string::npos) << after.Value;
  EXPECT_NE(after.Value.find(R"("isTrading":false)"), std::string::npos) << after.Value;
}

}  // namespace
}  // namespace ai_tools::hostapi
