// The whole action list, and the extended data feed's own actions: the
// research stub and the probe over the four routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/test_request.h"
#include "core/json/fields.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::hostapi {
namespace {

// These tests pin the full list of action names and the behavior of the exdatafeed actions. A
// payload goes through Engine::Call, which finds the handler by name, and the response is checked
// directly or against that of the action it aliases. The probe tests use a fixture that points the
// environment at a fake station and at temporary directories, so the datafeed route gets an answer
// while websearch and aiquery stop at their missing credentials. The expected names are written
// out here, so adding, renaming or removing an action means changing this list too.
TEST(Actions, EveryNameOfTheLibraryDispatches) {
  const std::vector<std::string> want{
      "datafeed.auction",        "datafeed.bars",           "datafeed.blockData",
      "datafeed.calendar",       "datafeed.capitalFlow",    "datafeed.capitalFlowTop",
      "datafeed.capitalGame",    "datafeed.classify",       "datafeed.clock",
      "datafeed.dividends",      "datafeed.indexOverview",  "datafeed.members",
      "datafeed.minute",         "datafeed.priceDistribution", "datafeed.probe",
      "datafeed.quote",          "datafeed.rangeRank",      "datafeed.rank",
      "datafeed.rankColumns",    "datafeed.realData",       "datafeed.replay",
      "datafeed.search",         "datafeed.shareChange",    "datafeed.snapshotColumns",
      "datafeed.stations",       "datafeed.status",         "datafeed.trades",
      "datafeed.tradingDay",     "datafeed.tradingTime",    "exdatafeed.aiqueryEmbed",
      "exdatafeed.aiquerySql",   "exdatafeed.aiqueryTables", "exdatafeed.bars",
      "exdatafeed.minute",       "exdatafeed.probe",        "exdatafeed.quantresearch",
      "exdatafeed.quote",        "exdatafeed.websearch",    "revudir.compile",
      "revudir.execute",         "revudir.fetchBars",       "revudir.free",
      "revudir.functionCatalog", "revudir.sessionClose",    "revudir.sessionLen",
      "revudir.sessionOpen",     "revudir.sessionPush",     "revudir.sessionReplace",
      "revudir.version",         "aiquery.columns",         "aiquery.embed",
      "aiquery.probe",           "aiquery.schema",          "aiquery.security",
      "aiquery.sql",             "aiquery.tables",          "websearch.probe",
      "websearch.search",
  };
  // Actions() returns names in plain byte order, while the list above is grouped by domain, so a
  // sorted copy is compared. Comparing whole vectors also catches an extra or duplicated name,
  // which the lookup loop alone would not.
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Actions(), sorted);
  for (const auto& name : want) EXPECT_NE(Lookup(name), nullptr) << name;
}

// The aliases run their targets' handlers: same payload record, same
// answers.
TEST(Exdatafeed, AliasesAnswerAsTheirTargets) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/k", {.body = R"({"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,)"
                                R"("low":990,"volume":5,"money":"9999"}],"left_pdp":2})"});
  // Opens the object and ends with a comma, so each use has to add at least one more key and the
  // closing brace.
  const std::string stations = R"({"stations":[")" + st.BaseURL() + R"("],)";
  Engine e;
  // One payload is answered by the station and three are refused: a missing security, a count
  // below the accepted range and an unknown key. Success and failure are therefore both compared.
  for (const std::string& payload : {stations + R"("security":"600000","count":50})", std::string("{}"),
                                     stations + R"("security":"600000","count":10})", std::string("{\"x\":1}")}) {
    Response direct = e.Call(call("datafeed.bars", payload));
    Response alias = e.Call(call("exdatafeed.bars", payload));
    // Comparing the encoded text covers the whole response at once, including code, message and
    // value.
    EXPECT_EQ(*EncodeResponse(alias), *EncodeResponse(direct)) << payload;
  }
  EXPECT_EQ(e.Call(call("exdatafeed.quote", "{}")).Message, "缺少 security");
  EXPECT_EQ(e.Call(call("exdatafeed.minute", "{}")).Message, "缺少 security");
  // The AI aliases refuse a missing field before any credential is looked up.
  EXPECT_EQ(e.Call(call("exdatafeed.aiqueryTables", "{}")).Message, "缺少 query");
  EXPECT_EQ(e.Call(call("exdatafeed.aiquerySql", "{}")).Message, "缺少 statement");
  EXPECT_EQ(e.Call(call("exdatafeed.aiqueryEmbed", "{}")).Message, "缺少 inputs：至少一段文本");
  // A query alone is not a complete search payload. The code is kBadRequest and not kCredential,
  // so the result does not depend on whether a search credential is configured.
  EXPECT_EQ(e.Call(call("exdatafeed.websearch", R"({"query":"x"})")).Code, kBadRequest);
}

TEST(Exdatafeed, QuantResearchAlwaysFailsWithItsReason) {
  // Written out again because the handler's constant is private to its source file; a change to
  // the wording there has to be repeated here.
  const std::string reason =
      "量化研究（quantresearch）这一路尚未落地：它依赖的 OSS 与 ORM 数据服务尚未就绪，排期在四路的最后。"
      "本动作显式失败，绝不返回伪零——调用方分不清「没有数据」和「这一路还不存在」";
  // The size is in UTF-8 bytes, not characters; each Chinese character takes three. It checks this
  // copy before it is compared with the answers.
  ASSERT_EQ(reason.size(), 248u);
  Engine e;
  // The handler never reads its request, so even text that is not JSON gets the same reason
  // instead of a decoding error.
  for (const char* payload : {"", "{}", "not json", R"({"any":"key"})"}) {
    Response r = e.Call(call("exdatafeed.quantresearch", payload));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Code, kUnavailable) << payload;
    EXPECT_EQ(r.Message, reason) << payload;
    // The value stays empty, so a caller cannot take the failure for a result with no data.
    EXPECT_EQ(r.Value, "") << payload;
  }
}

// The reading side of the probe's report, kept apart from the handler's own record so that absent
// keys can be told from default values.
struct routeReport {
  std::string Route;
  bool Reachable = false;
  // Starts at -1 because success is 0: a report without its code key would otherwise pass as a
  // success.
  int Code = -1;
  // Stays empty when the key is absent, which differs from a key holding an empty string.
  std::optional<std::string> Message;
  static const core::json::Fields<routeReport>& JSONFields() {
    static const core::json::Fields<routeReport> fields{{"route", &routeReport::Route},
                                                         {"reachable", &routeReport::Reachable},
                                                         {"code", &routeReport::Code},
                                                         {"message", &routeReport::Message}};
    return fields;
  }
};

// No web search or AI credential anywhere, the stations of the environment
// answering: each route reports on its own and the action still succeeds.
// Neither remote route contacts anything without its credential.
class ExdatafeedProbe : public ::testing::Test {
 protected:
  ExdatafeedProbe()
      : vault_("RAVU_CREDVAULT_DIR", dir_.Path("vault")),
        keyfile_("RAVU_CREDVAULT_KEYFILE", dir_.Path("key/user.key")),
        data_("XDG_DATA_HOME", dir_.Path("data")),
        exchange_("RAVU_EXCHANGE_URL", std::nullopt),
        issuers_("RAVU_ISSUERS_FILE", std::nullopt),
        asset_("RAVU_ASSET_API_KEY", std::nullopt),
        search_("RAVU_SEARCH_API_KEY", std::nullopt),
        user_("RAVU_SEARCH_USER_ID", std::nullopt),
        stations_("REVUDIR_DATAHOST_BASE_URLS", station_.BaseURL()) {}

  // Members are built in declaration order, whatever the order of the initializer list. The
  // directory and the station must come before the environment overrides, which take their paths
  // and URL from them, and they are also destroyed after them.
  testsupport::TempDir dir_;
  fakes::FakeHttpStation station_;
  testsupport::ScopedEnv vault_, keyfile_, data_, exchange_, issuers_, asset_, search_, user_, stations_;
};

TEST_F(ExdatafeedProbe, ReportsEveryRoute) {
  // Connection: close, so stopping the station below waits for no idle
  // connection of the cached client.
  station_.SetReply("/dh/status", {.body = R"({"datas":[]})", .headers = {{"Connection", "close"}}});
  Engine e;
  // All three forms mean no parameters, so each must give the same four reports.
  for (const char* payload : {"", "{}", "null"}) {
    Response r = e.Call(call("exdatafeed.probe", payload));
    ASSERT_TRUE(r.Ok) << payload << ": " << r.Message;
    auto reports = core::json::Unmarshal<std::vector<routeReport>>(r.Value, core::json::Mode::kStrict);
    ASSERT_TRUE(reports.has_value()) << r.Value;
    ASSERT_EQ(reports->size(), 4u) << r.Value;
    // Callers can rely on the order of the reports: datafeed, quantresearch, websearch, aiquery.
    const auto& got = *reports;
    EXPECT_EQ(got[0].Route, "datafeed");
    EXPECT_TRUE(got[0].Reachable) << r.Value;
    EXPECT_EQ(got[0].Code, 0);
    EXPECT_FALSE(got[0].Message.has_value());  // left out when empty
    EXPECT_EQ(got[1].Route, "quantresearch");
    EXPECT_FALSE(got[1].Reachable);
    EXPECT_EQ(got[1].Code, kUnavailable);
    // The probe carries the research action's own text, so both places give one reason.
    EXPECT_EQ(got[1].Message, e.Call(call("exdatafeed.quantresearch", "")).Message);
    EXPECT_EQ(got[2].Route, "websearch");
    EXPECT_FALSE(got[2].Reachable);
    EXPECT_EQ(got[2].Code, kCredential);
    EXPECT_EQ(got[2].Message, "凭据 search-api-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量");
    EXPECT_EQ(got[3].Route, "aiquery");
    EXPECT_EQ(got[3].Code, kCredential);
    EXPECT_EQ(got[3].Message, "凭据 ostra-mcp-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量");
  }

  // A station that does not answer is the datafeed route's failure only.
  station_.Stop();
  // Uses the same Engine as the calls above, so the lost station has to be noticed even though its
  // client is already cached.
  Response down = e.Call(call("exdatafeed.probe", "{}"));
  ASSERT_TRUE(down.Ok) << down.Message;
  auto reports = core::json::Unmarshal<std::vector<routeReport>>(down.Value, core::json::Mode::kStrict);
  // Both conditions are asserted before indexing, since a failed parse or a short list would make
  // the accesses below invalid.
  ASSERT_TRUE(reports.has_value() && reports->size() == 4u) << down.Value;
  EXPECT_FALSE((*reports)[0].Reachable);
  EXPECT_EQ((*reports)[0].Code, kRemote);
  // The 1 is the number of stations tried, here the single URL set by the fixture.
  EXPECT_EQ((*reports)[0].Message, "全部 1 个站点都不可达");
}

TEST_F(ExdatafeedProbe, AnyKeyIsRefusedBeforeAnyProbe) {
  Engine e;
  // Keys that would make sense for a single route are refused too, as are an array and a second
  // object after the first.
  for (const char* payload : {R"({"stations":[]})", R"({"timeoutMs":1})", "[1]", "{} {}"}) {
    Response r = e.Call(call("exdatafeed.probe", payload));
    EXPECT_EQ(r.Code, kBadRequest) << payload;
    EXPECT_FALSE(r.Ok);
  }
  // Only the prefix is compared, as the rest of the message describes the particular decoding
  // error.
  EXPECT_TRUE(e.Call(call("exdatafeed.probe", R"({"x":1})")).Message.starts_with("payload 不是合法的 JSON 对象："));
  // The environment names this station, so a datafeed probe would have reached it. Zero hits shows
  // that the payload is decoded before the first route is tried.
  EXPECT_EQ(station_.Hits(), 0u);
}

}  // namespace
}  // namespace ai_tools::hostapi
