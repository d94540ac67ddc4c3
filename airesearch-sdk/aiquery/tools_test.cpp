/*
 * Drives a Client against a fake platform and checks both directions: the exact request a tool
 * call sends, and the records or errors made from the reply. A test usually sets a canned reply
 * for a tool, opens a client at the fake's endpoint, calls it and compares texts. Setting a tool
 * again replaces its reply, so one client can go through many cases. Hit counts show that refused
 * arguments send nothing and that redirects are not followed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "core/json/json.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"

namespace airesearch_sdk::aiquery {
namespace {

using namespace std::chrono_literals;
namespace errors = core::errors;
using core::context::Background;
using fakes::EnvelopeFailed;
using fakes::EnvelopeOK;
using fakes::FakeAssetPlatform;
using fakes::FakeHttpStation;
using fakes::Reply;

// Serves as the key the fake accepts and as the text that errors must show as ***.
constexpr char kKey[] = "mcp-key-0123456789";

// The default key has blanks around it, so tests that pass no key also rely on Open trimming it.
// The client is returned as a copy of the one held in c.
Client OpenAt(const std::string& endpoint, std::string key = std::string("  ") + kKey + "\t",
              core::time::Duration timeout = core::time::Duration::Seconds(5)) {
  auto c = Open({.Endpoint = endpoint, .APIKey = std::move(key), .Timeout = timeout});
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

// Keys are sent in alphabetical order whatever the order of the arguments. Blank filters, limits
// of zero or less and false flags are left out, so a blank schema key with false sends just {}.
TEST(ToolsTest, RequestsCarryTheKeyAndTheArgumentsAsSortedJSON) {
  FakeAssetPlatform p(kKey);
  // One reply suits all the tools, because a null "data" counts as a successful answer; only a
  // missing one is an error.
  const std::string none = EnvelopeOK("null");
  for (const char* tool :
       {"search-tables", "search-columns", "get-schema", "search-security", "execute-sql"}) {
    p.SetTool(tool, {.body = none});
  }
  Client c = OpenAt(p.Endpoint());
  const auto ctx = Background();
  struct Case {
    std::string tool;
    std::function<errors::Status()> call;
    std::string body;
  };
  // Drops the typed result and keeps success or the error, so that calls with different result
  // types fit one std::function. Probe returns a Status already and needs no wrapping.
  auto ok = [](const auto& r) -> errors::Status {
    RETURN_IF_ERROR(r);
    return {};
  };
  const Case cases[] = {
      {"search-tables", [&] { return ok(c.SearchTables(ctx, " 日线 <&> ", 0)); },
       R"({"query":" 日线 \u003c\u0026\u003e "})"},
      {"search-tables", [&] { return ok(c.SearchTables(ctx, "x", 5)); },
       R"({"limit":5,"query":"x"})"},
      {"search-tables", [&] { return ok(c.SearchTables(ctx, "x", -3)); }, R"({"query":"x"})"},
      {"search-columns", [&] { return ok(c.SearchColumns(ctx, " 收盘价", " t1 ", 3)); },
       R"({"limit":3,"query":" 收盘价","tableName":" t1 "})"},
      {"search-columns", [&] { return ok(c.SearchColumns(ctx, "x", " \u3000", 0)); },
       R"({"query":"x"})"},
      {"get-schema", [&] { return ok(c.Schema(ctx, " stock_daily ", true)); },
       R"({"includeEnumValues":true,"tableKey":"stock_daily"})"},
      {"get-schema", [&] { return ok(c.Schema(ctx, "  ", false)); }, "{}"},
      {"search-security",
       [&] {
         // ByCode becomes "lookupType":"code". Kind is accepted here only together with it; a
         // lookup by name with a Kind is refused, as ArgumentChecksSendNothing shows. EnumCode and
         // Kind are trimmed, the query is not.
         return ok(c.SearchSecurity(
             ctx, {.Query = " 600000 ", .ByCode = true, .EnumCode = " security ", .Kind = " stock ",
                   .Limit = 2}));
       },
       R"({"enumCode":"security","limit":2,"lookupType":"code","query":" 600000 ","type":"stock"})"},
      {"search-security", [&] { return ok(c.SearchSecurity(ctx, {.Query = "平安银行"})); },
       R"({"query":"平安银行"})"},
      {"execute-sql", [&] { return ok(c.SQL(ctx, "  SeLeCt a, b from t where c = 'x;y';\n ")); },
       R"({"sql":"SeLeCt a, b from t where c = 'x;y';"})"},
      {"search-tables", [&] { return c.Probe(ctx); }, R"({"limit":1,"query":"probe"})"},
  };
  for (const auto& tc : cases) {
    // Several cases use the same tool, so without this the count below would include earlier
    // requests.
    p.server().ClearRequests();
    auto st = tc.call();
    ASSERT_TRUE(st.has_value()) << tc.body << ": " << st.error().text();
    auto reqs = p.Requests(tc.tool);
    // Guards the index below, and would also catch a call that was sent twice.
    ASSERT_EQ(reqs.size(), 1u) << tc.body;
    EXPECT_EQ(reqs[0].body, tc.body);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].Header("X-MCP-API-KEY"), kKey);  // trimmed
  }
}

// The replies use the platform's keys and the expected texts the records' own, so a key tied to
// the wrong member shows up as a value in the wrong place.
TEST(ToolsTest, MatchesMapOntoTheRecords) {
  FakeAssetPlatform p(kKey);
  // The second match shows that keys are matched without regard to case, and that members the
  // reply lacks come out as "" or 0. The unknown key "extra" is ignored.
  p.SetTool("search-tables",
            {.body = EnvelopeOK(R"({"matches":[
      {"displayName":"日线行情","tableName":"stock_daily","entityType":"table","context":"ctx","score":0.875,"extra":[1]},
      {"TABLENAME":"bare"}]})")});
  p.SetTool("search-columns", {.body = EnvelopeOK(R"({"matches":[{"name":"close","displayName":"收盘价",
      "tableName":"stock_daily","entityName":"行情","context":"c","fieldType":"DECIMAL","score":1}]})")});
  p.SetTool("search-security", {.body = EnvelopeOK(R"({"matches":[{"code":"600000","displayName":"浦发银行",
      "fieldName":"security_code","type":"stock","score":0.5}]})")});
  Client c = OpenAt(p.Endpoint());

  auto tables = c.SearchTables(Background(), "日线", 0);
  ASSERT_TRUE(tables.has_value()) << tables.error().text();
  ASSERT_EQ(tables->size(), 2u);
  // Comparing the marshalled list checks all members and their order at once.
  auto text = core::json::Marshal(*tables);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"([{"DisplayName":"日线行情","TableKey":"stock_daily","EntityType":"table","Context":"ctx","Score":0.875},)"
            R"({"DisplayName":"","TableKey":"bare","EntityType":"","Context":"","Score":0}])");

  auto columns = c.SearchColumns(Background(), "收盘", "", 0);
  ASSERT_TRUE(columns.has_value()) << columns.error().text();
  EXPECT_EQ(*core::json::Marshal(*columns),
            R"([{"Name":"close","DisplayName":"收盘价","TableName":"stock_daily","EntityName":"行情",)"
            R"("Context":"c","FieldType":"DECIMAL","Score":1}])");

  auto secs = c.SearchSecurity(Background(), {.Query = "浦发"});
  ASSERT_TRUE(secs.has_value()) << secs.error().text();
  EXPECT_EQ(*core::json::Marshal(*secs),
            R"([{"Code":"600000","DisplayName":"浦发银行","FieldName":"security_code","Type":"stock","Score":0.5}])");
}

// Finding nothing is a success, not an error. Null data, no "matches" key, a null list and an
// empty one must all give a list that is written as [], never as null.
TEST(ToolsTest, EmptyAnswersAreEmptyPresentLists) {
  FakeAssetPlatform p(kKey);
  Client c = OpenAt(p.Endpoint());
  for (const char* data : {"null", "{}", R"({"matches":null})", R"({"matches":[]})"}) {
    p.SetTool("search-tables", {.body = EnvelopeOK(data)});
    auto r = c.SearchTables(Background(), "x", 0);
    ASSERT_TRUE(r.has_value()) << data << ": " << r.error().text();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(*core::json::Marshal(*r), "[]");
  }
}

// Schema returns the text of "data" as the platform sent it, without parsing it and writing it
// again.
TEST(ToolsTest, SchemaIsTheDataTextUnchanged) {
  FakeAssetPlatform p(kKey);
  const std::string doc = R"({ "tables": [ {"key": "a\u0041", "rows": 12345678901234567890} ], "n": 1.50 })";
  // The blank after the colon belongs to the envelope, so the returned text starts at the brace of
  // doc.
  p.SetTool("get-schema", {.body = R"({"success": true, "data": )" + doc + "}"});
  Client c = OpenAt(p.Endpoint());
  auto r = c.Schema(Background(), "", false);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, doc);
}

// A cell is kept as JSON text, quotes and escapes included, so the string "600000" stays distinct
// from a number and a null cell from a missing one.
TEST(ToolsTest, SQLRowsKeepEachCellAsReceived) {
  FakeAssetPlatform p(kKey);
  // The second row has no "close". Its record simply lacks that entry; no null is filled in from
  // the column list.
  p.SetTool("execute-sql", {.body = EnvelopeOK(R"({"columns":["code","close","note"],
      "rows":[{"code":"600000","close":10.50,"note":null},{"code":"a\"b","note":{"k":[1, 2]}}],
      "executedSql":"SELECT code LIMIT 100","warnings":["truncated"]})")});
  Client c = OpenAt(p.Endpoint());
  auto r = c.SQL(Background(), "select code, close from t");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->Records.has_value());
  ASSERT_EQ(r->Records->size(), 2u);
  EXPECT_EQ((*r->Records)[0].at("code").text, R"("600000")");
  EXPECT_EQ((*r->Records)[0].at("close").text, "10.50");
  EXPECT_EQ((*r->Records)[0].at("note").text, "null");
  EXPECT_EQ((*r->Records)[1].at("code").text, R"("a\"b")");
  // The blank inside the list survives in the cell's text, but marshalling below compacts it to
  // [1,2].
  EXPECT_EQ((*r->Records)[1].at("note").text, R"({"k":[1, 2]})");
  EXPECT_EQ(r->ExecutedSQL, "SELECT code LIMIT 100");
  // A record's cells are written in key order, close before code, not in the order of the reply.
  // Columns is what preserves the order of the columns.
  EXPECT_EQ(*core::json::Marshal(*r),
            R"({"Columns":["code","close","note"],"Records":[{"close":10.50,"code":"600000","note":null},)"
            R"({"code":"a\"b","note":{"k":[1,2]}}],"ExecutedSQL":"SELECT code LIMIT 100","Warnings":["truncated"]})");

  // Lists the reply lacks stay absent (null when written).
  p.SetTool("execute-sql", {.body = EnvelopeOK(R"({"executedSql":"x","columns":[]})")});
  r = c.SQL(Background(), "select 1");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Columns was sent as an empty list and so is written as [], unlike the two lists that were
  // missing.
  EXPECT_EQ(*core::json::Marshal(*r),
            R"({"Columns":[],"Records":null,"ExecutedSQL":"x","Warnings":null})");

  // A null row is an empty one; a row of another kind fails, in member order
  // with the other keys.
  p.SetTool("execute-sql", {.body = EnvelopeOK(R"({"rows":[null,{"a":1}]})")});
  r = c.SQL(Background(), "select 1");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*core::json::Marshal(r->Records), R"([{},{"a":1}])");
  // The first fault in the reply's own order is the one reported: with rows ahead of columns it is
  // the 3, with columns ahead of rows the 7. The type named tells a bad list from a bad row.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"rows":5})", "number 5 into field rows of type []map[string]json.RawMessage"},
      {R"({"rows":[null,{},3],"columns":7})",
       "number 3 into field rows of type map[string]json.RawMessage"},
      {R"({"columns":7,"rows":[3]})", "number 7 into field columns of type []string"},
  };
  for (const auto& [data, want] : bad) {
    p.SetTool("execute-sql", {.body = EnvelopeOK(data)});
    auto failed = c.SQL(Background(), "select 1");
    ASSERT_FALSE(failed.has_value()) << data;
    EXPECT_EQ(failed.error().text(),
              "aiquery: upstream failure: invalid execute-sql data: json: cannot unmarshal " + want);
  }
}

// Ties each reply to one kind and one text. In these cases any status but 200 is an upstream
// failure whatever the body says, except 401, which is ErrUnauthorized. With status 200, an
// envelope or data that cannot be read is upstream too, and a readable envelope without
// "success":true is a platform failure.
TEST(ToolsTest, RepliesMapToKindsAndTexts) {
  FakeAssetPlatform p(kKey);
  FakeHttpStation elsewhere;
  // This reply would make the redirected search succeed, so following the redirect would fail the
  // case as well as the hit count after the loop.
  elsewhere.SetReply("/x", {.body = EnvelopeOK("null")});
  Client c = OpenAt(p.Endpoint());
  struct Case {
    Reply reply;
    const errors::Kind* kind;
    std::string text;
  };
  const std::string tool = "aiquery: search-tables failed";
  // A platform failure's text joins the code, message and suggestion and skips empty ones, so a
  // bare {"success":false} gives only "search-tables failed". The code is compared by case: in
  // small letters it stays a plain ErrPlatform. A body quoted after a status is trimmed, and an
  // empty one leaves the text ending in "302: ".
  const Case cases[] = {
      {{.body = R"({"success":true})"}, &ErrUpstream,
       "aiquery: upstream failure: search-tables reported success with no data"},
      {{.body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "index down", "retry later")},
       &ErrSearchBackendUnavailable,
       tool + ": code=SEARCH_BACKEND_UNAVAILABLE: index down: suggestion: retry later"},
      {{.body = R"({"success":false})"}, &ErrPlatform, tool},
      {{.body = R"({"success":false,"error":null,"data":{"matches":[]}})"}, &ErrPlatform, tool},
      {{.body = R"({"error":{"message":"bad table"}})"}, &ErrPlatform, tool + ": bad table"},
      {{.body = EnvelopeFailed("search_backend_unavailable", "", "")}, &ErrPlatform,
       tool + ": code=search_backend_unavailable"},
      {{.body = "not json"}, &ErrUpstream,
       "aiquery: upstream failure: invalid search-tables response body: invalid character 'o' in "
       "literal null (expecting 'u')"},
      {{.body = R"({"success":"yes"})"}, &ErrUpstream,
       "aiquery: upstream failure: invalid search-tables response body: json: cannot unmarshal "
       "string into field success of type bool"},
      {{.body = EnvelopeOK(R"({"matches":[{"score":"high"}]})")}, &ErrUpstream,
       "aiquery: upstream failure: invalid search-tables data: json: cannot unmarshal string into "
       "field score of type float64"},
      {{.body = EnvelopeOK("[]")}, &ErrUpstream,
       "aiquery: upstream failure: invalid search-tables data: json: cannot unmarshal array into "
       "value of type object"},
      {{.status = 500, .body = "  boom \n"}, &ErrUpstream,
       "aiquery: upstream failure: search-tables status 500: boom"},
      // An envelope in a failed reply is not the platform's answer.
      {{.status = 503, .body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "m", "")}, &ErrUpstream,
       "aiquery: upstream failure: search-tables status 503: " +
           EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "m", "")},
      {{.status = 201, .body = EnvelopeOK("null")}, &ErrUpstream,
       "aiquery: upstream failure: search-tables status 201: " + EnvelopeOK("null")},
      {{.status = 401, .body = " expired \n"}, &ErrUnauthorized, "aiquery: unauthorized: expired"},
      // Redirects are not followed: the key never travels to another host.
      {{.status = 302, .headers = {{"Location", elsewhere.BaseURL() + "/x"}}}, &ErrUpstream,
       "aiquery: upstream failure: search-tables status 302: "},
      // The key echoed by the peer is masked.
      {{.status = 500, .body = std::string("bad key ") + kKey + "!"}, &ErrUpstream,
       "aiquery: upstream failure: search-tables status 500: bad key ***!"},
      {{.body = EnvelopeFailed("E1", std::string("key ") + kKey, kKey)}, &ErrPlatform,
       tool + ": code=E1: key ***: suggestion: ***"},
      {{.body = EnvelopeOK("{\"matches\":[]}"), .cut_after = 10}, &ErrUpstream,
       "aiquery: upstream failure: read search-tables response: unexpected EOF"},
  };
  for (const auto& tc : cases) {
    p.SetTool("search-tables", tc.reply);
    auto r = c.SearchTables(Background(), "x", 0);
    ASSERT_FALSE(r.has_value()) << tc.text;
    EXPECT_EQ(r.error().text(), tc.text);
    EXPECT_TRUE(errors::Is(r.error(), *tc.kind)) << tc.text;
    // The unavailable backend is also an ErrPlatform, so both kinds count here. A PlatformError
    // must be found for these two and for no other kind.
    const bool platform = tc.kind == &ErrPlatform || tc.kind == &ErrSearchBackendUnavailable;
    EXPECT_EQ(errors::Is(r.error(), ErrPlatform), platform) << tc.text;
    EXPECT_EQ(errors::As<PlatformError>(r.error()) != nullptr, platform) << tc.text;
  }
  EXPECT_EQ(elsewhere.Hits(), 0u);

  // The PlatformError carries the platform's fields.
  p.SetTool("search-tables", {.body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "m", "s")});
  auto r = c.SearchTables(Background(), "x", 0);
  ASSERT_FALSE(r.has_value());
  const PlatformError* pe = errors::As<PlatformError>(r.error());
  ASSERT_NE(pe, nullptr);
  // The canned reply is not given a tool name, so this one comes from the call.
  EXPECT_EQ(pe->Tool, "search-tables");
  EXPECT_EQ(pe->Code, "SEARCH_BACKEND_UNAVAILABLE");
  EXPECT_EQ(pe->Message, "m");
  EXPECT_EQ(pe->Suggestion, "s");
}

TEST(ToolsTest, ProbeNeedsDataButDoesNotReadIt) {
  FakeAssetPlatform p(kKey);
  Client c = OpenAt(p.Endpoint());
  // SearchTables would fail on this, as "matches" is a string. Probe passes because it stops at
  // the envelope.
  p.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":"not a list"})")});
  EXPECT_TRUE(c.Probe(Background()).has_value());
  // Success without "data" still fails, with the same text a search would give.
  p.SetTool("search-tables", {.body = R"({"success":true})"});
  auto st = c.Probe(Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "aiquery: upstream failure: search-tables reported success with no data");
  // The kind passes through Probe, so a caller can tell a platform whose search backend is down
  // from one that cannot be reached.
  p.SetTool("search-tables", {.body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "", "")});
  st = c.Probe(Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), ErrSearchBackendUnavailable));
}

TEST(ToolsTest, WrongKeyIsUnauthorizedAndNeverShown) {
  FakeAssetPlatform p(kKey);
  // Masking has to follow the key this client was opened with, not the one the fake accepts.
  Client c = OpenAt(p.Endpoint(), "wrong-key-987654321");
  auto r = c.Schema(Background(), "", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrUnauthorized));
  EXPECT_EQ(r.error().text(), "aiquery: unauthorized: denied ***");
}

TEST(ToolsTest, TransportFailuresAreUpstream) {
  const std::string closed = FakeHttpStation::ClosedURL();
  Client c = OpenAt(closed);
  auto r = c.SearchTables(Background(), "x", 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrUpstream));
  // The address in the text also shows how it is built: endpoint, default prefix, then the tool's
  // name. What follows "dial tcp" is left open.
  EXPECT_TRUE(r.error().text().starts_with("aiquery: upstream failure: search-tables: Post \"" +
                                           closed + "/api/asset/mcp/tools/search-tables\": dial tcp"))
      << r.error().text();

  // An address that does not parse fails to build the request.
  Client bad = OpenAt("http://127.0.0.1:1/%zz");
  auto b = bad.SearchTables(Background(), "x", 0);
  ASSERT_FALSE(b.has_value());
  // Open accepts this endpoint although %zz is no valid percent escape. The fault shows only at
  // the call, before anything is sent, so it does not count as an upstream failure.
  EXPECT_FALSE(errors::Is(b.error(), ErrUpstream));
  EXPECT_TRUE(b.error().text().starts_with("aiquery: build search-tables request: parse ")) << b.error().text();
}

TEST(ToolsTest, DeadlinesEndSlowReplies) {
  FakeAssetPlatform p(kKey);
  // The reply is held past every limit and bound here (less when the platform stops).
  p.SetTool("search-tables", {.body = EnvelopeOK("null"), .delay = 1min});
  // The caller's deadline; the client's own time-out is past the bound below.
  Client c = OpenAt(p.Endpoint(), kKey, core::time::Duration::Seconds(60));
  // 200 ms is far below the client's own 60 s, so the caller's deadline must be what ends the
  // call.
  auto [ctx, cancel] = core::context::WithTimeout(Background(), 200ms);
  // Taken before the first call and compared after the second, so the bound of 20 s covers both
  // waits, which should come to about 0.4 s.
  auto start = std::chrono::steady_clock::now();
  auto r = c.SearchTables(ctx, "x", 0);
  // Comes after the search has returned, so the error below stems from the deadline and not from
  // this cancel.
  cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), ErrUpstream));
  EXPECT_NE(r.error().text().find("context deadline exceeded"), std::string::npos) << r.error().text();
  // The HTTP client's own time-out.
  Client quick = OpenAt(p.Endpoint(), kKey, core::time::Duration::Milliseconds(200));
  // Background has no deadline, which leaves only the client's 200 ms to end the call.
  auto q = quick.SearchTables(Background(), "x", 0);
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(errors::Is(q.error(), ErrUpstream));
  EXPECT_NE(q.error().text().find("Client.Timeout"), std::string::npos) << q.error().text();
  // Far past both limits however loaded the machine: only a call that
  // overlooked its limit takes this long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// A reply longer than maxReplyBytes is read up to the cap and the rest is dropped without an error
// of its own.
TEST(ToolsTest, RepliesPastTheCapAreCut) {
  FakeAssetPlatform p(kKey);
  // A failed status is used because its error quotes the body, which makes the length after the
  // cut visible: 100 bytes fewer than were set.
  p.SetTool("get-schema", {.status = 500, .body = std::string(maxReplyBytes + 100, 'x')});
  // 64 MiB through the loopback: a generous bound for a loaded machine.
  Client c = OpenAt(p.Endpoint(), kKey, core::time::Duration::Seconds(120));
  auto r = c.Schema(Background(), "", false);
  ASSERT_FALSE(r.has_value());
  // Compared with == since a failing EXPECT_EQ would print both huge texts; the message gives the
  // first 200 bytes and the size instead.
  EXPECT_TRUE(r.error().text() ==
              "aiquery: upstream failure: get-schema status 500: " + std::string(maxReplyBytes, 'x'))
      << r.error().text().substr(0, 200) << " (" << r.error().text().size() << " bytes)";
}

// The client refuses each of these calls from its arguments alone. The calls run while the table
// is being built; the loop afterwards only compares their texts.
TEST(ToolsTest, ArgumentChecksSendNothing) {
  FakeAssetPlatform p(kKey);
  Client c = OpenAt(p.Endpoint());
  const auto ctx = Background();
  // A call that was let through yields "ok", which matches none of the expected texts and so fails
  // its case.
  auto err = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };
  struct Case {
    std::string got, want;
  };
  const std::string bad = "aiquery: invalid request: ";
  // The first word must be select in any case, so WITH is refused even for a query that only
  // reads, and "select*" because a word ends only at a blank. The text quotes the word as typed.
  const Case cases[] = {
      {err(c.SearchTables(ctx, " \u3000\t", 5)), bad + "a search query is required"},
      {err(c.SearchColumns(ctx, "", "t", 5)), bad + "a search query is required"},
      {err(c.SearchSecurity(ctx, {.Query = "  "})), bad + "a security query is required"},
      {err(c.SearchSecurity(ctx, {.Query = "平安", .Kind = "stock"})),
       bad + "Kind must not be set for name lookups — the platform returns wrong results for "
             "that combination; use EnumCode to narrow instead"},
      {err(c.SQL(ctx, " \n ")), bad + "an SQL statement is required"},
      {err(c.SQL(ctx, "WITH x AS (select 1) select * from x")),
       bad + R"(only a single SELECT statement is allowed, got "WITH")"},
      {err(c.SQL(ctx, "delete from t")), bad + R"(only a single SELECT statement is allowed, got "delete")"},
      {err(c.SQL(ctx, "select* from t")),
       bad + R"(only a single SELECT statement is allowed, got "select*")"},
      {err(c.SQL(ctx, "select 1; delete from t")),
       bad + "only a single SELECT statement is allowed, got more than one statement"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want);
  // The texts alone could not show where a call was refused; zero hits prove that it never reached
  // the platform.
  EXPECT_EQ(p.server().Hits(), 0u);
}

}  // namespace
}  // namespace airesearch_sdk::aiquery
