// Per-call limits of the AI data query and web search actions through
// Engine::Call: each call's time-out bounds its exchange even when a cached
// client serves it, and every key used for a service stays out of its
// error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/test_request.h"
#include "testing/vault_env/vault_env.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"

namespace ai_tools::hostapi {
namespace {

using namespace std::chrono_literals;

constexpr char kAssetKey[] = "asset-key-0123456789";
constexpr char kSearchKey[] = "search-key-0123456789";

// One service as the tests drive it.
struct Service {
  std::string fn;
  std::string keyVariable;   // the vault's environment fall-back of its key
  std::string keyHeader;     // the request header that carries the key
  std::string path;          // of the operation on the peer
  std::string endpointPath;  // what the payload's endpoint adds to the peer's address
  std::string members;       // the action's own payload members
  std::string success;       // a reply body of the peer that succeeds
  // A reply of the peer that fails and says `text`.
  std::function<fakes::Reply(const std::string& text)> failure;
};

const Service kServices[] = {
    {"aiquery.tables", "RAVU_ASSET_API_KEY", "X-MCP-API-KEY", "/api/asset/mcp/tools/search-tables", "",
     R"("query":"日线")", fakes::EnvelopeOK("null"),
     [](const std::string& text) { return fakes::Reply{.body = fakes::EnvelopeFailed("BAD_KEY", text, "")}; }},
    {"websearch.search", "RAVU_SEARCH_API_KEY", "authorization", "/api/internal/ravu_search",
     "/api/internal/ravu_search", R"("text":"宁德时代")", R"({"results":[],"meta":{}})",
     [](const std::string& text) { return fakes::Reply{.status = 500, .body = R"({"error":")" + text + R"("})"}; }},
};

// The payload of a call of `s` at `base` with the time-out given.
std::string payload(const Service& s, const std::string& base, int64_t timeoutMs) {
  return R"({"endpoint":")" + base + s.endpointPath + R"(","timeoutMs":)" + std::to_string(timeoutMs) + "," +
         s.members + "}";
}

void configure(credvault::vault::testing::VaultEnv& env) {
  env.Set("RAVU_ASSET_API_KEY", kAssetKey);
  env.Set("RAVU_SEARCH_API_KEY", kSearchKey);
  env.Set("RAVU_SEARCH_USER_ID", "u-42");
}

TEST(ClientCall, EachCallIsBoundedByItsOwnTimeOut) {
  for (const Service& s : kServices) {
    credvault::vault::testing::VaultEnv env;
    configure(env);
    fakes::FakeHttpStation peer;
    // The first reply is held a minute, past the first call's deadline
    // (less when the peer stops); the next ones outlast the first call's
    // time-out but come long before the second call's, however loaded the
    // machine.
    peer.QueueReply(s.path, {.body = s.success, .delay = 1min});
    peer.SetReply(s.path, {.body = s.success, .delay = 1500ms});
    Engine e;

    Response hasty = e.Call(call(s.fn, payload(s, peer.BaseURL(), 300)));
    EXPECT_EQ(hasty.Code, kRemote) << s.fn << ": " << hasty.Message;
    EXPECT_NE(hasty.Message.find("context deadline exceeded"), std::string::npos) << s.fn << ": " << hasty.Message;

    // The same cached client waits for a reply within the longer time.
    Response patient = e.Call(call(s.fn, payload(s, peer.BaseURL(), 30000)));
    EXPECT_EQ(patient.Code, kOK) << s.fn << ": " << patient.Message;
    EXPECT_EQ(e.remote().size(), 1u) << s.fn;
    EXPECT_EQ(peer.Hits(s.path), 2u) << s.fn;
  }
}

TEST(ClientCall, EveryKeyUsedStaysHidden) {
  const std::string first = "first-key-0123456789";
  const std::string second = "second-key-0123456789";
  for (const Service& s : kServices) {
    credvault::vault::testing::VaultEnv env;
    configure(env);
    // A peer that tells every key it has been sent so far.
    fakes::FakeHttpStation peer;
    std::mutex mu;
    std::string seen;
    peer.SetGuard([&](const fakes::Recorded& r) -> std::optional<fakes::Reply> {
      std::lock_guard lock(mu);
      seen += " [" + r.Header(s.keyHeader) + "]";
      return s.failure("keys seen:" + seen);
    });
    Engine e;

    env.Set(s.keyVariable, first);
    Response a = e.Call(call(s.fn, payload(s, peer.BaseURL(), 0)));
    EXPECT_EQ(a.Code, kRemote) << s.fn << ": " << a.Message;
    EXPECT_EQ(a.Message.find(first), std::string::npos) << s.fn << ": " << a.Message;

    // The rotated key is the one sent; the echo of both shows neither.
    env.Set(s.keyVariable, second);
    Response b = e.Call(call(s.fn, payload(s, peer.BaseURL(), 0)));
    EXPECT_EQ(b.Code, kRemote) << s.fn << ": " << b.Message;
    EXPECT_NE(peer.Requests(s.path).back().Header(s.keyHeader).find(second), std::string::npos) << s.fn;
    EXPECT_NE(b.Message.find("keys seen:"), std::string::npos) << s.fn << ": " << b.Message;
    EXPECT_EQ(b.Message.find(first), std::string::npos) << s.fn << ": " << b.Message;
    EXPECT_EQ(b.Message.find(second), std::string::npos) << s.fn << ": " << b.Message;
  }
}

TEST(UsedSecrets, HidesEveryValueOfItsDomainLongestFirst) {
  UsedSecrets used;
  used.Use("aiquery", "abcdefgh");
  used.Use("aiquery", " abcdefghijkl\n");
  used.Use("aiquery", "abcdefgh");
  used.Use("aiquery", "short");
  used.Use("websearch", "zyxwvuts");
  // The longer key goes first, so none of it is left beside the mask.
  EXPECT_EQ(used.Hide("aiquery", "k=abcdefghijkl old=abcdefgh s=short w=zyxwvuts"),
            "k=*** old=*** s=short w=zyxwvuts");
  EXPECT_EQ(used.Hide("websearch", "w=zyxwvuts k=abcdefgh"), "w=*** k=abcdefgh");
  EXPECT_EQ(used.Hide("datafeed", "k=abcdefgh"), "k=abcdefgh");
  used.Use("aiquery", "old<key>&1");
  EXPECT_EQ(used.Hide("aiquery", R"(q=old%3Ckey%3E%261 j="old\u003ckey\u003e\u00261")"), R"(q=*** j="***")");
}

}  // namespace
}  // namespace ai_tools::hostapi
