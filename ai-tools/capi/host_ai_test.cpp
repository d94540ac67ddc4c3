// The AI data query and web search actions driven through the built
// library's exports, against a fake platform, embedding service and search
// gateway on 127.0.0.1. Credentials come from the vault's environment
// fall-backs, with an empty vault directory of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/generation/generation.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::capi::testhost {
namespace {

using fakes::EnvelopeFailed;
using fakes::EnvelopeOK;
using testsupport::ScopedEnv;

// Both keys are 20 bytes long, well past the 8 bytes from which an error text hides a key. They
// differ from each other, so a key sent to the wrong service would not match the one its fake was
// built with.
constexpr char kAssetKey[] = "asset-key-0123456789";
constexpr char kSearchKey[] = "search-key-0123456789";
constexpr char kUser[] = "u-42";
// The expected texts are compared byte for byte. This one is a whole message, while
// kInvalidPayload ends in a colon that the parser's detail follows, so the cases using it must set
// prefix.
constexpr char kMissingPayload[] = "缺少 payload：这个动作的参数是一段 JSON 对象";
constexpr char kInvalidPayload[] = "payload 不是合法的 JSON 对象：";

// The library reads the process environment on every call: each test sets
// the variables it needs here and every one is put back when it ends.
//
// The fakes live as long as the process: the library's cached clients keep
// their connections open, and a fake stopped under them would wait out
// each one.
class AIHost : public ::testing::Test {
 protected:
  // Built on first use and never deleted. As the tests of one process share the instance, a reply
  // scripted by one test can still be there in the next, so each test sets its own reply before a
  // call that reaches the platform.
  static fakes::FakeAssetPlatform& platform() {
    static auto* p = new fakes::FakeAssetPlatform(kAssetKey);
    return *p;
  }
  // Takes the same key but serves another prefix, so a call that succeeds here shows that both the
  // endpoint and the prefix reached the client.
  static fakes::FakeAssetPlatform& otherPlatform() {
    static auto* p = new fakes::FakeAssetPlatform(kAssetKey, "/v2/tools");
    return *p;
  }
  // A plain station that asks for no key, which lets a test look at the headers it was sent and
  // find the platform's key absent.
  static fakes::FakeHttpStation& embedder() {
    static auto* s = new fakes::FakeHttpStation();
    return *s;
  }
  static fakes::FakeSearchGateway& gateway() {
    static auto* g = new fakes::FakeSearchGateway(kSearchKey);
    return *g;
  }

  AIHost() {
    set("RAVU_CREDVAULT_DIR", tmp_.Path("vault"));
    set("RAVU_CREDVAULT_KEYFILE", tmp_.Path("key/user.key"));
    // Unset rather than left alone: a value from the developer's shell would otherwise supply an
    // endpoint or a prefix and change which calls fail for want of one.
    for (const char* name : {"RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "XDG_DATA_HOME", "RAVU_ASSET_ENDPOINT",
                             "RAVU_ASSET_PREFIX", "RAVU_ASSET_EMBED_ENDPOINT"}) {
      set(name, std::nullopt);
    }
    set("RAVU_ASSET_API_KEY", kAssetKey);
    set("RAVU_SEARCH_API_KEY", kSearchKey);
    set("RAVU_SEARCH_USER_ID", kUser);
    // The fakes outlive each test, and so do their recorded requests. Without this the exact
    // counts below, such as one request per tool or no hits at all, would depend on which tests
    // ran before.
    for (auto* station : {&platform().server(), &otherPlatform().server(), &embedder(), &gateway().server()}) {
      station->ClearRequests();
    }
  }

  // The guard is kept in env_ so that the change lasts past this function, until the fixture goes.
  // A test may set the same name again midway; the next call into the library then sees the newer
  // value.
  void set(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  // Declared before env_ because members are destroyed in reverse order: the variables that name
  // paths in this directory are put back before the directory object goes.
  testsupport::TempDir tmp_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The payload travels as a string inside the request frame and is not parsed here, so a test can
// send blanks, broken JSON or two values and see how the library itself refuses them.
Frame call(const std::string& fn, const std::string& payload) {
  return lib().Call(RequestFrame(fn, {{"payload", payload}}));
}

// A payload object: the platform's address and the given members.
std::string at(const std::string& endpoint, const std::string& members = "") {
  return R"({"endpoint":")" + endpoint + "\"" + (members.empty() ? "" : "," + members) + "}";
}

TEST_F(AIHost, EveryActionIsListed) {
  auto names = core::json::Unmarshal<std::vector<std::string>>(lib().Actions());
  ASSERT_TRUE(names);
  // Only presence is checked, so other actions may be added freely. A missing name is reported by
  // itself and does not stop the check of the rest.
  for (const char* want : {"aiquery.tables", "aiquery.columns", "aiquery.schema", "aiquery.security", "aiquery.sql",
                           "aiquery.embed", "aiquery.probe", "websearch.search", "websearch.probe"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), want), names->end()) << want;
  }
}

// Every tool is scripted first, then the table checks both directions of each call: the value
// handed to the host and the body and key that reached the platform.
TEST_F(AIHost, QueryActionsAnswerWithTheClientsRecords) {
  fakes::FakeAssetPlatform& p = platform();
  fakes::FakeHttpStation& embed = embedder();
  p.SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[{"displayName":"日线行情","tableName":"stock_daily",)"
                                                 R"("entityType":"table","context":"c","score":0.875}]})")});
  p.SetTool("search-columns", {.body = EnvelopeOK(R"({"matches":[{"name":"close","displayName":"收盘价",)"
                                                  R"("tableName":"stock_daily","entityName":"行情","context":"c",)"
                                                  R"("fieldType":"DECIMAL","score":1}]})")});
  p.SetTool("search-security", {.body = EnvelopeOK(R"({"matches":[{"code":"600000","displayName":"浦发银行",)"
                                                   R"("fieldName":"security_code","type":"stock","score":0.5}]})")});
  // Chosen so that parsing and printing it again would show: uneven spaces, an escape that stands
  // for a plain A, an integer above the signed 64-bit limit of 9223372036854775807, and a trailing
  // zero in 1.50. The raw literal keeps the escape as six characters.
  const std::string doc = R"([ {"key": "a\u0041"}, 12345678901234567890, 1.50 ])";
  p.SetTool("get-schema", {.body = R"({"success": true, "data": )" + doc + "}"});
  p.SetTool("execute-sql", {.body = EnvelopeOK(R"({"columns":["code","close"],"rows":[{"code":"600000",)"
                                               R"("close":10.50}],"executedSql":"SELECT 1","warnings":[]})")});
  // Two vectors of 1024 numbers, one for each of the two inputs sent further down.
  embed.SetReply("/embed", {.body = fakes::EmbeddingVectors(2, 1024)});
  const std::string base = p.Endpoint();

  struct Case {
    std::string fn;
    std::string payload;
    std::string tool;  // "" for the embedding service
    std::string sent;  // the request body
    std::string value;
  };
  // The bodies show the mapping from payload to request: byCode true becomes lookupType "code",
  // kind becomes type, statement becomes sql. Keys leave in alphabetical order whatever the
  // payload's order, so query then limit is sent as limit then query. Options the payload leaves
  // out are absent from the body and not sent as empty values.
  const Case cases[] = {
      {"aiquery.tables", at(base, R"("query":"日线","limit":3)"), "search-tables", R"({"limit":3,"query":"日线"})",
       R"([{"DisplayName":"日线行情","TableKey":"stock_daily","EntityType":"table","Context":"c","Score":0.875}])"},
      {"aiquery.columns", at(base, R"("query":"收盘","table":"stock_daily")"), "search-columns",
       R"({"query":"收盘","tableName":"stock_daily"})",
       R"([{"Name":"close","DisplayName":"收盘价","TableName":"stock_daily","EntityName":"行情","Context":"c",)"
       R"("FieldType":"DECIMAL","Score":1}])"},
      {"aiquery.security", at(base, R"("query":"600000","byCode":true,"enumCode":"security","kind":"stock")"),
       "search-security", R"({"enumCode":"security","lookupType":"code","query":"600000","type":"stock"})",
       R"([{"Code":"600000","DisplayName":"浦发银行","FieldName":"security_code","Type":"stock","Score":0.5}])"},
      // The schema document is the value byte for byte, even when not an object.
      {"aiquery.schema", at(base, R"("tableKey":"stock_daily","includeEnumValues":true)"), "get-schema",
       R"({"includeEnumValues":true,"tableKey":"stock_daily"})", doc},
      {"aiquery.sql", at(base, R"("statement":"SELECT code, close FROM stock_daily")"), "execute-sql",
       R"({"sql":"SELECT code, close FROM stock_daily"})",
       R"({"Columns":["code","close"],"Records":[{"close":10.50,"code":"600000"}],"ExecutedSQL":"SELECT 1",)"
       R"("Warnings":[]})"},
  };
  for (const Case& tc : cases) {
    Frame f = call(tc.fn, tc.payload);
    ASSERT_TRUE(f.Ok) << tc.fn << ": " << f.Message;
    EXPECT_EQ(f.Value, tc.value) << tc.fn;
    // Each case has a tool of its own, so a count of one proves that this call sent exactly one
    // request, with no retry.
    auto sent = p.Requests(tc.tool);
    ASSERT_EQ(sent.size(), 1u) << tc.fn;
    EXPECT_EQ(sent[0].body, tc.sent) << tc.fn;
    EXPECT_EQ(sent[0].Header("X-MCP-API-KEY"), kAssetKey) << tc.fn;
  }

  // The platform's endpoint is given as well, but the texts must go to the embedding service
  // alone, under the separate embeddingEndpoint member.
  Frame vectors = call("aiquery.embed", at(base, R"("embeddingEndpoint":")" + embed.BaseURL() +
                                                     R"(","inputs":["一","二"])"));
  ASSERT_TRUE(vectors.Ok) << vectors.Message;
  auto parsed = core::json::Unmarshal<std::vector<std::vector<double>>>(vectors.Value);
  ASSERT_TRUE(parsed) << vectors.Value.substr(0, 80);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].size(), 1024u);
  // The third number of the second vector is 1.00048828125. A fraction over 4096 is exact in
  // binary, so plain equality holds here without a tolerance.
  EXPECT_EQ((*parsed)[1][2], 1 + 2.0 / 4096);
  ASSERT_EQ(embed.Requests("/embed").size(), 1u);
  EXPECT_EQ(embed.Requests("/embed")[0].body, R"({"inputs":["一","二"]})");
  // The platform's key must not travel to the embedding service, although the same call has it at
  // hand.
  EXPECT_EQ(embed.Requests("/embed")[0].Header("X-MCP-API-KEY"), "");

  // An empty search is an empty list, never null.
  p.SetTool("search-tables", {.body = EnvelopeOK("null")});
  EXPECT_EQ(call("aiquery.tables", at(base, R"("query":"无")")).Value, "[]");
}

TEST_F(AIHost, QueryFailuresAndTheirCodes) {
  fakes::FakeAssetPlatform& p = platform();
  const std::string base = p.Endpoint();
  struct Case {
    std::string fn;
    std::string payload;
    int code;
    std::string message;  // the whole message, or its start when prefix is set
    bool prefix = false;
  };
  // In this table 2 is a bad argument, 5 a missing embedding backend and 6 a missing or unusable
  // setting. A payload of null counts as an object without members, so it fails on the missing
  // query and not as invalid JSON. Unknown members are refused: aiquery.columns takes "table" but
  // aiquery.tables does not. Types are not converted either, so a limit of "3" fails. The empty
  // security query is reported first even when no endpoint is given.
  const Case cases[] = {
      {"aiquery.tables", " \n\t", 2, kMissingPayload},
      {"aiquery.tables", "null", 2, "缺少 query"},
      {"aiquery.tables", at(base, R"("query":"  ")"), 2, "缺少 query"},
      {"aiquery.tables", R"({"query":"x","table":"t"})", 2, kInvalidPayload, true},
      {"aiquery.tables", R"({"query":"x","limit":"3"})", 2, kInvalidPayload, true},
      {"aiquery.tables", "{} {}", 2, "payload 里有多于一个 JSON 值，一次调用只带一个"},
      {"aiquery.columns", at(base), 2, "缺少 query"},
      {"aiquery.schema", at(base, R"("tableKey":"")"), 2, "缺少 tableKey"},
      {"aiquery.sql", at(base), 2, "缺少 statement"},
      {"aiquery.embed", at(base), 2, "缺少 inputs：至少一段文本"},
      {"aiquery.embed", at(base, R"("inputs":[])"), 2, "缺少 inputs：至少一段文本"},
      {"aiquery.probe", at(base, R"("query":"x")"), 2, kInvalidPayload, true},
      // Refused by the client, before anything is sent.
      {"aiquery.sql", at(base, R"("statement":"DELETE FROM t")"), 2, "aiquery: invalid request", true},
      {"aiquery.sql", at(base, R"("statement":"SELECT 1; DELETE FROM t")"), 2, "aiquery: invalid request", true},
      {"aiquery.security", at(base), 2, "aiquery: invalid request: a security query is required"},
      {"aiquery.security", "{}", 2, "aiquery: invalid request: a security query is required"},
      {"aiquery.embed", at(base, R"("inputs":["x"])"), 5, "aiquery: embedding backend is not configured", true},
      {"aiquery.tables", R"({"endpoint":"ftp://h","query":"x"})", 6,
       R"(aiquery: capability is not configured: endpoint must be an http(s) URL, got "ftp://h")"},
      {"aiquery.tables", at(base, R"("prefix":"api","query":"x")"), 6, "aiquery: capability is not configured", true},
  };
  for (const Case& tc : cases) {
    Frame f = call(tc.fn, tc.payload);
    EXPECT_FALSE(f.Ok) << tc.fn << " " << tc.payload;
    EXPECT_EQ(f.Code, tc.code) << tc.fn << " " << tc.payload << ": " << f.Message;
    if (tc.prefix) {
      EXPECT_TRUE(f.Message.starts_with(tc.message)) << tc.fn << " " << tc.payload << ": " << f.Message;
    } else {
      EXPECT_EQ(f.Message, tc.message) << tc.fn << " " << tc.payload;
    }
    // A failed frame carries no value, so a host cannot take half a result for an answer.
    EXPECT_EQ(f.Value, "");
  }
  // Must stand before the scripted replies below, which do reach the server. It proves that every
  // case above was refused locally.
  EXPECT_EQ(p.server().Hits(), 0u);

  // What the platform answers.
  struct Scripted {
    fakes::Reply reply;
    int code;
    std::string message;
  };
  // Three ways an answer can be bad: an error status, whose body is trimmed from "  boom  " to
  // "boom"; a well-formed envelope that reports failure, whose own code is passed on in the text;
  // and a body that is not JSON. The host sees code 7 for each.
  const Scripted replies[] = {
      {{.status = 500, .body = "  boom  "}, 7, "aiquery: upstream failure: search-tables status 500: boom"},
      {{.body = EnvelopeFailed("SEARCH_BACKEND_UNAVAILABLE", "down", "")}, 7,
       "aiquery: search-tables failed: code=SEARCH_BACKEND_UNAVAILABLE: down"},
      {{.body = "not json"}, 7, "aiquery: upstream failure: invalid search-tables response body"},
  };
  for (const Scripted& tc : replies) {
    p.SetTool("search-tables", tc.reply);
    Frame f = call("aiquery.tables", at(base, R"("query":"x")"));
    EXPECT_EQ(f.Code, tc.code) << f.Message;
    EXPECT_TRUE(f.Message.starts_with(tc.message)) << f.Message;
  }
}

TEST_F(AIHost, CredentialsComeFirstAndStayHidden) {
  fakes::FakeAssetPlatform& p = platform();
  p.SetTool("search-tables", {.body = EnvelopeOK("null")});
  // A key the platform refuses: code 6, and the echoed key is hidden.
  set("RAVU_ASSET_API_KEY", "wrong-key-0123456789");
  Frame refused = call("aiquery.tables", at(p.Endpoint(), R"("query":"x")"));
  EXPECT_EQ(refused.Code, 6);
  // The platform's refusal repeats the key it was sent. The stars stand where that key was, so the
  // comparison proves both the echo and the masking.
  EXPECT_EQ(refused.Message, "aiquery: unauthorized: denied ***");

  // A credential failure ends the call before any client is opened: not
  // even a bad endpoint is looked at.
  set("RAVU_ASSET_API_KEY", std::nullopt);
  const std::string notConfigured =
      "凭据 ostra-mcp-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量";
  for (const std::string& payload : {at(p.Endpoint(), R"("query":"x")"), std::string(R"({"endpoint":"ftp://h"})")}) {
    // The payload without a query goes to the probe, which needs none. Sent to aiquery.tables it
    // could fail on the missing query with code 2 and say nothing about the order of credential
    // and endpoint.
    Frame f = call(payload.find("query") == std::string::npos ? "aiquery.probe" : "aiquery.tables", payload);
    EXPECT_EQ(f.Code, 6);
    EXPECT_EQ(f.Message, notConfigured);
  }
  // The one request is the refused call at the top; the two calls without a credential added none.
  EXPECT_EQ(p.Requests("search-tables").size(), 1u);

  // Error texts that echo the key: hidden from 8 bytes on, shown below.
  struct Case {
    std::string key;
    std::string shown;
  };
  // The two sides of the limit: "k-012345" is 8 bytes and is replaced, "k-01234" is 7 and stays
  // readable.
  const Case cases[] = {
      {"k-012345", "***"},
      {"k-01234", "k-01234"},
  };
  for (const Case& tc : cases) {
    set("RAVU_ASSET_API_KEY", tc.key);
    // The key is used as the host name of an endpoint with a refused scheme. The error quotes the
    // endpoint and so carries the key, without a server having to echo it.
    Frame f = call("aiquery.probe", R"({"endpoint":"ftp://)" + tc.key + R"("})");
    EXPECT_EQ(f.Code, 6);
    EXPECT_EQ(f.Message, R"(aiquery: capability is not configured: endpoint must be an http(s) URL, got "ftp://)" +
                             tc.shown + "\"");
  }
}

TEST_F(AIHost, EndpointsFallBackToTheEnvironment) {
  fakes::FakeAssetPlatform& p = platform();
  fakes::FakeAssetPlatform& other = otherPlatform();
  fakes::FakeHttpStation& embed = embedder();
  embed.SetReply("/embed", {.body = fakes::EmbeddingVectors(1, 1024)});
  for (auto* platform : {&p, &other}) {
    platform->SetTool("search-tables", {.body = EnvelopeOK(R"({"matches":[]})")});
  }
  set("RAVU_ASSET_ENDPOINT", p.Endpoint());
  set("RAVU_ASSET_EMBED_ENDPOINT", embed.BaseURL());

  // The probe takes an empty payload as one without members, unlike aiquery.tables, which refuses
  // blanks. Every address must then come from the environment.
  Frame probe = call("aiquery.probe", "");
  ASSERT_TRUE(probe.Ok) << probe.Message;
  // The endpoint reported is the resolved one: the default prefix /api/asset/mcp/tools has been
  // appended to the address from the environment.
  EXPECT_EQ(probe.Value, R"({"embeddingEndpoint":")" + embed.BaseURL() + R"(","endpoint":")" + p.Endpoint() +
                             R"(/api/asset/mcp/tools","reachable":true})");
  ASSERT_EQ(p.Requests("search-tables").size(), 1u);
  // Reachability is tested with a real search limited to one match, so a probe shows up among the
  // search-tables requests and counts there.
  EXPECT_EQ(p.Requests("search-tables")[0].body, R"({"limit":1,"query":"probe"})");
  Frame vectors = call("aiquery.embed", R"({"inputs":["x"]})");
  EXPECT_TRUE(vectors.Ok) << vectors.Message;

  // The payload wins over the environment.
  set("RAVU_ASSET_PREFIX", "/v2/tools");
  // Each setting falls back separately. The endpoint comes from the payload and beats the one
  // still set in the environment, while the prefix, absent from the payload, comes from the
  // environment.
  Frame elsewhere = call("aiquery.probe", at(other.Endpoint()));
  ASSERT_TRUE(elsewhere.Ok) << elsewhere.Message;
  EXPECT_EQ(other.Requests("search-tables").size(), 1u);
  EXPECT_NE(elsewhere.Value.find(other.Endpoint() + "/v2/tools"), std::string::npos) << elsewhere.Value;

  // One client per endpoint text: the same texts, whether from the payload
  // or the environment, share one (and its connection); another prefix or a
  // trailing "/" opens another.
  auto lastPort = [&](const fakes::FakeAssetPlatform& platform) {
    return platform.Requests("search-tables").back().client_port;
  };
  set("RAVU_ASSET_PREFIX", std::nullopt);
  // The prefix had to be unset first. Now this call, with its endpoint from the environment, and
  // the next, with the same endpoint from the payload, come to the same texts and so to one
  // client.
  ASSERT_TRUE(call("aiquery.tables", R"({"query":"a"})").Ok);
  const int shared = lastPort(p);
  ASSERT_TRUE(call("aiquery.tables", at(p.Endpoint(), R"("query":"b")")).Ok);
  EXPECT_EQ(lastPort(p), shared);
  // This spells out the very prefix that is used by default, so the final address is the same, and
  // still a second client is opened: clients are matched on the texts given, not on the address
  // they resolve to.
  ASSERT_TRUE(call("aiquery.tables", at(p.Endpoint(), R"("prefix":"/api/asset/mcp/tools","query":"c")")).Ok);
  EXPECT_NE(lastPort(p), shared);
  ASSERT_TRUE(call("aiquery.tables", at(p.Endpoint() + "/", R"("query":"d")")).Ok);
  EXPECT_NE(lastPort(p), shared);
}

TEST_F(AIHost, EachCallHasItsOwnTime) {
  fakes::FakeAssetPlatform& p = platform();
  p.SetTool("search-tables", {.body = EnvelopeOK("null")});
  // A short first call does not shorten later calls through the same client.
  ASSERT_TRUE(call("aiquery.tables", at(p.Endpoint(), R"("query":"x","timeoutMs":500)")).Ok);
  // The delay of 1000 ms is twice the first call's 500 ms. The endpoint text is unchanged, so the
  // same client serves both calls, and a time-out kept in that client would make this one fail.
  p.SetTool("search-tables", {.body = EnvelopeOK("null"), .delay = std::chrono::milliseconds(1000)});
  Frame later = call("aiquery.tables", at(p.Endpoint(), R"("query":"x")"));
  EXPECT_TRUE(later.Ok) << later.Message;

  // A platform slower than the call's time-out is a remote failure.
  p.SetTool("search-tables", {.body = EnvelopeOK("null"), .delay = std::chrono::milliseconds(8000)});
  Frame late = call("aiquery.tables", at(p.Endpoint(), R"("query":"x","timeoutMs":1)"));
  EXPECT_EQ(late.Code, 7);
  // No status follows the tool's name, unlike the answered failures above, because the call ended
  // before any answer came.
  EXPECT_TRUE(late.Message.starts_with("aiquery: upstream failure: search-tables: ")) << late.Message;
  // The fake outlives this test, so the 8 s delay is taken off again before another test can run
  // into it.
  p.SetTool("search-tables", {.body = EnvelopeOK("null")});
}

constexpr char kEvidence[] =
    R"({"results":[{"title":"产能","source":"s","published_at":"2026-01-02","url":"https://e.test/a",)"
    R"("file_type":"pdf","snippet":"片段","source_type":"news","confidence":0.5,"can_fetch_fulltext":true}],)"
    R"("meta":{"provider":"p","cache":"miss","request_id":"r-1","degraded_reason":""}})";

TEST_F(AIHost, SearchAndProbe) {
  fakes::FakeSearchGateway& g = gateway();
  g.SetReply({.body = kEvidence});
  const std::string payload = R"({"endpoint":")" + g.URL() +
                              R"(","text":"宁德时代 产能","intent":"news","market":"CN","timeRange":"week",)"
                              R"("requirePdf":true,"maxResults":5,"requestId":"t-1"})";
  Frame f = call("websearch.search", payload);
  ASSERT_TRUE(f.Ok) << f.Message;
  // The gateway's snake_case names come out in the host's spelling. Degraded is not in the reply
  // at all: the library adds it, and with an empty degraded_reason it is false.
  EXPECT_EQ(f.Value,
            R"({"Evidence":[{"Title":"产能","Source":"s","PublishedAt":"2026-01-02","URL":"https://e.test/a",)"
            R"("FileType":"pdf","Snippet":"片段","SourceType":"news","Confidence":0.5,"CanFetchFulltext":true}],)"
            R"("Meta":{"Provider":"p","Cache":"miss","RequestID":"r-1","DegradedReason":""},"Degraded":false})");
  ASSERT_EQ(g.Requests().size(), 1u);
  // Copied out because its port is compared with the probe's further down, after the list has
  // grown.
  const fakes::Recorded sent = g.Requests()[0];
  // The payload's text is sent as query, and the keys are again in alphabetical order. The request
  // ID is not part of the body; it travels as a header.
  EXPECT_EQ(sent.body,
            R"({"intent":"news","market":"CN","max_results":5,"query":"宁德时代 产能","require_pdf":true,)"
            R"("time_range":"week"})");
  EXPECT_EQ(sent.Header("authorization"), std::string("Bearer ") + kSearchKey);
  EXPECT_EQ(sent.Header("x-ravu-user-id"), kUser);
  EXPECT_EQ(sent.Header("x-ravu-request-id"), "t-1");
  // The payload names no group, and none is made up for it.
  EXPECT_EQ(sent.Header("x-ravu-group-id"), "");

  // The probe shares the search's client (and its connection).
  Frame probe = call("websearch.probe", R"({"endpoint":")" + g.URL() + R"("})");
  ASSERT_TRUE(probe.Ok) << probe.Message;
  EXPECT_EQ(probe.Value, R"({"endpoint":")" + g.URL() + R"(","reachable":true})");
  ASSERT_EQ(g.Requests().size(), 2u);
  // The probe is a search too, for one result. Its text has 4 characters and so meets the minimum
  // of 2 that searches are held to.
  EXPECT_EQ(g.Requests()[1].body, R"({"max_results":1,"query":"ravu"})");
  EXPECT_EQ(g.Requests()[1].Header("x-ravu-request-id"), "probe");
  EXPECT_EQ(g.Requests()[1].client_port, sent.client_port);

  // Null results must reach the host as an empty list, so that it can iterate without a check.
  g.SetReply({.body = R"({"results":null,"meta":{}})"});
  Frame none = call("websearch.search", R"({"endpoint":")" + g.URL() + R"(","text":"无结果"})");
  ASSERT_TRUE(none.Ok) << none.Message;
  EXPECT_TRUE(none.Value.starts_with(R"({"Evidence":[],)")) << none.Value;
}

TEST_F(AIHost, SearchFailuresAndTheirCodes) {
  fakes::FakeSearchGateway& g = gateway();
  const std::string url = g.URL();
  auto search = [&](const std::string& members) {
    return R"({"endpoint":")" + url + "\"" + (members.empty() ? "" : "," + members) + "}";
  };
  struct Case {
    std::string fn;
    std::string payload;
    int code;
    std::string message;
    bool prefix = false;
  };
  // The search text is called "text" here, so "query", the name the aiquery actions use, is
  // refused as an unknown member. The limits are tried one step outside: 1 character where 2 to
  // 500 are allowed, and 11 results where 10 is the most.
  const Case cases[] = {
      {"websearch.search", "", 2, kMissingPayload},
      {"websearch.search", search(R"("text":" ")"), 2, "缺少 text"},
      {"websearch.search", search(R"("query":"宁德时代")"), 2, kInvalidPayload, true},
      {"websearch.probe", search(R"("text":"x")"), 2, kInvalidPayload, true},
      {"websearch.search", search(R"("text":"x")"), 2,
       "websearch: invalid query: query text must be 2..500 characters after trimming, got 1"},
      {"websearch.search", search(R"("text":"ab","maxResults":11)"), 2,
       "websearch: invalid query: max results must be 1..10, got 11"},
      {"websearch.search", search(R"("text":"ab","intent":"blog")"), 2, "websearch: invalid query: unknown intent",
       true},
      {"websearch.search", R"({"endpoint":"ftp://h","text":"ab"})", 6, "websearch: capability is not configured",
       true},
  };
  for (const Case& tc : cases) {
    Frame f = call(tc.fn, tc.payload);
    EXPECT_EQ(f.Code, tc.code) << tc.payload << ": " << f.Message;
    if (tc.prefix) {
      EXPECT_TRUE(f.Message.starts_with(tc.message)) << tc.payload << ": " << f.Message;
    } else {
      EXPECT_EQ(f.Message, tc.message) << tc.payload;
    }
  }
  // Like the count for the platform, this has to come before the scripted replies and shows that
  // nothing was sent for the cases above.
  EXPECT_TRUE(g.Requests().empty());

  struct Scripted {
    fakes::Reply reply;
    int code;
    std::string message;
  };
  // The seconds of the Retry-After header and the text of the JSON error member are both put into
  // the message. The wait is left to the host: the next case calls at once and gets the gateway's
  // 502, not the earlier rate limit.
  const Scripted replies[] = {
      {fakes::Reply{.status = 429, .body = R"({"error":"slow down"})", .headers = {{"Retry-After", "30"}}}, 7,
       "websearch: rate limited (retry after 30s): slow down"},
      {fakes::Reply{.status = 502, .body = "bad gateway", .content_type = "text/plain"}, 7, "websearch: upstream failure"},
  };
  for (const Scripted& tc : replies) {
    g.SetReply(tc.reply);
    Frame f = call("websearch.search", search(R"("text":"ab")"));
    EXPECT_EQ(f.Code, tc.code) << f.Message;
    if (tc.code == 7 && tc.reply.status == 429) {
      EXPECT_EQ(f.Message, tc.message);
    } else {
      EXPECT_TRUE(f.Message.starts_with(tc.message)) << f.Message;
    }
  }

  // Another key: the gateway refuses it, and the echo of it is hidden.
  set("RAVU_SEARCH_API_KEY", "rotated-key-0123456789");
  Frame refused = call("websearch.search", search(R"("text":"ab")"));
  EXPECT_EQ(refused.Code, 6);
  // Only the absence of the key is checked, as the rest of the text is the gateway's own.
  EXPECT_EQ(refused.Message.find("rotated-key-0123456789"), std::string::npos) << refused.Message;

  // A credential without its account passes the lookup but not the opening.
  set("RAVU_SEARCH_API_KEY", kSearchKey);
  set("RAVU_SEARCH_USER_ID", std::nullopt);
  Frame noUser = call("websearch.probe", search(""));
  EXPECT_EQ(noUser.Code, 6);
  EXPECT_EQ(noUser.Message, "websearch: capability is not configured: a stable UserID is required for rate-limit "
                            "bucketing");

  // A credential that disappeared fails the call although its client is cached.
  set("RAVU_SEARCH_USER_ID", kUser);
  // A successful search comes first so that a client is open for these settings. The failure that
  // follows is then due to the credential lookup, which has to run on every call and not just when
  // a client is opened.
  g.SetReply({.body = kEvidence});
  ASSERT_TRUE(call("websearch.search", search(R"("text":"ab")")).Ok);
  set("RAVU_SEARCH_API_KEY", std::nullopt);
  Frame gone = call("websearch.search", search(R"("text":"ab")"));
  EXPECT_EQ(gone.Code, 6);
  EXPECT_EQ(gone.Message, "凭据 search-api-key 未配置：用 credvault 录入，或配它在支持清单里登记的环境变量");
}

// Services that echo a key percent-encoded and JSON-escaped in their error
// texts: every form is hidden, of the call's key and of a key an earlier
// call used.
TEST_F(AIHost, KeysEchoedEncodedStayHidden) {
  // Spaces, quotes, a backslash, a plus and a slash are written differently in URLs, forms and
  // JSON, so each encoding yields another text to hide. In the raw literal \0123 is a backslash
  // and four digits, not an octal escape. The fakes are static for the reason given at the
  // fixture.
  static constexpr char kOddKey[] = R"(k<e>y&v a+l/u"e\0123)";
  static auto* platform = new fakes::FakeAssetPlatform(kOddKey);
  static auto* gateway = new fakes::FakeSearchGateway(kOddKey);
  static auto* echoing = new fakes::FakeHttpStation();
  // All four values in the echo must become stars while the words around them stay, so masking
  // neither misses a form nor eats the message.
  const std::string hidden = R"(rejected query=*** form=*** json="***" twice=***)";
  set("RAVU_ASSET_API_KEY", kOddKey);
  set("RAVU_SEARCH_API_KEY", kOddKey);

  platform->SetTool("search-tables", {.status = 500, .body = fakes::EchoedKey(kOddKey), .content_type = "text/plain"});
  Frame tables = call("aiquery.tables", at(platform->Endpoint(), R"("query":"x")"));
  EXPECT_EQ(tables.Code, 7);
  EXPECT_EQ(tables.Message, "aiquery: upstream failure: search-tables status 500: " + hidden);
  // The echo now arrives inside a JSON envelope instead of a plain body, so it is decoded once
  // before it reaches the error text.
  platform->SetTool("search-tables", {.body = EnvelopeFailed("E1", fakes::EchoedKey(kOddKey), "")});
  Frame failed = call("aiquery.tables", at(platform->Endpoint(), R"("query":"x")"));
  EXPECT_EQ(failed.Code, 7);
  EXPECT_EQ(failed.Message, "aiquery: search-tables failed: code=E1: " + hidden);

  gateway->SetReply({.status = 502, .body = fakes::EchoedKey(kOddKey), .content_type = "text/plain"});
  Frame search = call("websearch.search", R"({"endpoint":")" + gateway->URL() + R"(","text":"ab"})");
  EXPECT_EQ(search.Code, 7);
  EXPECT_EQ(search.Message, "websearch: upstream failure: status 502: " + hidden);

  // The key of this call is another one; the peer echoes the earlier key.
  set("RAVU_ASSET_API_KEY", kAssetKey);
  // A plain station is needed because a fake platform would refuse the current key before echoing
  // anything. It answers at the default prefix. The calls above must run first: they are what
  // makes the odd key known to the library.
  echoing->SetReply("/api/asset/mcp/tools/search-tables",
                    {.status = 500, .body = fakes::EchoedKey(kOddKey), .content_type = "text/plain"});
  Frame earlier = call("aiquery.tables", at(echoing->BaseURL(), R"("query":"x")"));
  EXPECT_EQ(earlier.Code, 7);
  EXPECT_EQ(earlier.Message, "aiquery: upstream failure: search-tables status 500: " + hidden);
}

// A stored account whose key file is a FIFO: the call fails at once with the
// vault's refusal instead of waiting for a writer, and nothing is sent.
TEST_F(AIHost, KeyThatIsAFifoFailsTheCallAtOnce) {
  fakes::FakeAssetPlatform& p = platform();
  p.SetTool("search-tables", {.body = EnvelopeOK("null")});
  set("RAVU_ASSET_API_KEY", std::nullopt);
  // A sealed value's header only: opening it needs the user key first.
  tmp_.Write("vault/secrets.json",
             R"({"version":4,"secrets":{"A1":{"identity":"ostra-mcp-key","form":"token","scheme":"dpapi",)"
             R"("cipher":"UlZEUAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","savedAt":"2024-01-05 09:30"}},)"
             R"("defaults":{"ostra-mcp-key|token":"A1"}})");
  const std::string key = tmp_.Path("key/user.key");
  // The fixture only names this path in the environment. The directory must exist before the FIFO
  // can be created in it, at the place where the vault looks for its key file.
  std::filesystem::create_directories(tmp_.Path("key"));
  testsupport::Fifo fifo(key);
  Frame f = call("aiquery.tables", at(p.Endpoint(), R"("query":"x","timeoutMs":1000)"));
  EXPECT_FALSE(f.Ok);
  EXPECT_EQ(f.Code, 6) << f.Message;
  // The message names the stored account and, on a second line, the path, which tells the user
  // which file to replace.
  EXPECT_EQ(f.Message, "密文无法解开：\"A1\"\n  本机用户密钥 " + key + " 不是普通文件，拒绝使用");
  EXPECT_EQ(p.Requests("search-tables").size(), 0u);
  // The refusal reads the same after a blocking open: it must not have waited.
  EXPECT_FALSE(fifo.Released());
}

}  // namespace
}  // namespace ai_tools::capi::testhost
