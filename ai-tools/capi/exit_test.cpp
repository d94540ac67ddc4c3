// The built library called while its host exits: exit_host (linked to the
// library, and loading it with dlopen) runs the same calls in main, from
// exit handlers registered before and after its first call, and from a
// global object's destructor; every phase must answer as main did. The
// calls spread over the domains: formula programs and sessions, reference
// files, an HTTP and a TCP station, the AI platform with its key from the
// environment, the search gateway with its key sealed in the vault, and
// frames that fail to decode.
//
// A third host used OpenSSL itself before it loaded the library, so
// OpenSSL's exit clean-up runs before its early handler and its global
// object's destructor, while another of its threads keeps calling. There
// only the calls that need cryptography (the TCP station's sealed session,
// the vault's sealed key) may answer otherwise: with a failure that says
// OpenSSL has been shut down.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "core/json/marshal.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/generation/generation.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/subprocess/subprocess.h"
#include "testing/vault_env/vault_env.h"

namespace ai_tools::capi::testhost {
namespace {

using namespace std::chrono_literals;

constexpr char kAssetKey[] = "asset-key-0123456789";
constexpr char kSearchKey[] = "search-key-0123456789";
constexpr char kUser[] = "u-42";

// The frame with `key` referring to the Nth handle the host was answered
// ("$N", which the host fills in).
std::string referring(std::string frame, const char* key, int n) {
  frame.pop_back();
  return frame + ",\"" + key + "\":$" + std::to_string(n) + "}";
}

fakes::Reply closing(std::string body) { return {.body = std::move(body), .headers = {{"Connection", "close"}}}; }

// A call and a piece of main's answer to it; `crypto` when the call needs
// cryptography.
struct Step {
  std::string frame;
  std::string want;
  bool crypto = false;
};

class ExitHost : public ::testing::Test {
 protected:
  ExitHost() : platform_(kAssetKey), gateway_(kSearchKey) {
    root_.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
    station_.SetReply("/dh/tradingday", closing(R"({"date":[20240105]})"));
    testsupport::Msg row;
    row.U(1, 1704187800000).I(2, 1234).I(3, 100);
    // Closed after each reply, so that each phase dials anew.
    tcp_.SetReply("/dh/t",
                  fakes::TcpReply{.frames = {fakes::TcpFrame{.body = testsupport::Msg().Sub(1, row).U(2, 2).bytes}},
                                  .ending = fakes::Ending::kClose});
    platform_.SetTool("search-tables", {.body = fakes::EnvelopeOK(R"({"matches":[{"displayName":"日线行情"}]})")});
    gateway_.SetReply({.body = R"({"results":[{"title":"产能"}],"meta":{"provider":"p"}})"});
    std::string why;
    EXPECT_TRUE(credvault::vault::testing::StoreAll(
        {{.name = "search", .identity = "search-api-key", .account = kUser, .value = kSearchKey, .form = "user-token"}},
        &why))
        << why;
  }

  std::vector<Step> steps() const {
    const std::string bars = R"([{"time":1704067200,"open":10,"high":11,"low":9,"close":10.5,"volume":100},)"
                             R"({"time":1704153600,"open":10.5,"high":12,"low":10,"close":11.5,"volume":120}])";
    const std::string bar = R"({"time":1704240000,"open":11,"high":12,"low":10,"close":11,"volume":90})";
    const std::string live = R"({"mode":"live"})";
    const std::string files = "{\"files\":" + *core::json::Marshal(root_.root()) + ",";
    const std::string at = R"({"stations":[")" + station_.BaseURL() + R"("],)";
    const std::string atTcp = R"({"stations":["tcp://)" + tcp_.Address() + R"("],)";
    const std::string asset = R"({"endpoint":")" + platform_.Endpoint() + R"(",)";
    // TLS to a peer that speaks none: the handshake fails, after OpenSSL ran.
    std::string tlsEndpoint = platform_.Endpoint();
    tlsEndpoint.replace(0, tlsEndpoint.find(':'), "https");
    const std::string assetTLS = R"({"endpoint":")" + tlsEndpoint + R"(",)";
    return {
        {"x", R"("code":2,"message":"请求帧不是合法 JSON：invalid character 'x')"},
        {R"({"fn":"revudir.execute","handle":"1"})", "cannot unmarshal string into field handle of type int64"},
        {"null", R"(不认识的动作 \"\")"},
        {R"({"FN":"revudir.Version"})", R"(不认识的动作 \"revudir.Version\")"},
        {R"({"fn":"revudir.version"})", R"({"ok":true,"code":0,"value":"0.1.0"})"},
        {RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:C-O; Y:=REF(C,1);"}}),
         R"("handle":$1,"diagnostics":"[]")"},
        {referring(RequestFrame("revudir.execute", {{"payload", bars}}), "handle", 1), R"(\"values\":[0.5,1])"},
        // Over 128 KiB: the answer's block is one the library keeps once freed.
        {referring(RequestFrame("revudir.execute", {{"payload", WalkBars(2000)}}), "handle", 1), R"("ok":true)"},
        {referring(RequestFrame("revudir.execute", {{"payload", bars}, {"options", live}}), "handle", 1),
         "unsupported execution mode live"},
        {RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:(;"}}), R"("code":3)"},
        {RequestFrame("revudir.functionCatalog", {{"dialect", "ths"}}), R"("ok":true)"},
        {referring(RequestFrame("revudir.sessionOpen", {{"options", R"({"mode":"chart"})"}}), "handle", 1),
         R"("handle":$2)"},
        {referring(RequestFrame("revudir.sessionReplace", {{"payload", bars}}), "session", 2), R"("ok":true)"},
        {referring(RequestFrame("revudir.sessionPush", {{"payload", bar}}), "session", 2), R"("ok":true)"},
        {referring(RequestFrame("revudir.sessionLen"), "session", 2), R"("length":3)"},
        {referring(RequestFrame("revudir.sessionClose"), "session", 2), R"("ok":true)"},
        {referring(RequestFrame("revudir.free"), "handle", 1), R"({"ok":true,"code":0})"},
        {referring(RequestFrame("revudir.execute", {{"payload", bars}}), "handle", 1), "unknown handle"},
        {RequestFrame("datafeed.members", {{"payload", files + R"("blockName":"沪深300"})"}}),
         R"(\"members\":[\"sh600000\",\"sh600519\",\"sz000001\"])"},
        {RequestFrame("datafeed.calendar", {{"payload", files + R"("date":"2024-02-09"})"}}), R"(\"isTrading\":false)"},
        {RequestFrame("datafeed.search", {{"payload", files + R"("query":"茅台"})"}}), R"(\"code\":\"600519\")"},
        {RequestFrame("datafeed.tradingDay", {{"payload", at + R"("security":"sh600000","offset":1})"}}),
         R"(\"tradingDay\":\"2024-01-05T00:00:00Z\")"},
        {RequestFrame("datafeed.trades", {{"payload", atTcp + R"("security":"600000","count":1})"}}),
         R"(\"price\":12.34,\"volume\":100)", true},
        {RequestFrame("aiquery.tables", {{"payload", asset + R"("query":"日线"})"}}), "日线行情"},
        {RequestFrame("aiquery.tables", {{"payload", assetTLS + R"("query":"日线"})"}}), R"({"ok":false,"code":7,)",
         true},
        {RequestFrame("aiquery.tables", {{"payload", "{} {}"}}), "payload 里有多于一个 JSON 值"},
        {RequestFrame("aiquery.tables", {{"payload", asset + R"("query":"x","table":"t"})"}}),
         "payload 不是合法的 JSON 对象："},
        {RequestFrame("websearch.search", {{"payload", R"({"endpoint":")" + gateway_.URL() + R"(","text":"产能"})"}}),
         R"(\"Title\":\"产能\")", true},
    };
  }

  // The host's answers by phase.
  std::map<std::string, std::vector<std::string>> run(const std::string& host, const std::vector<Step>& steps) {
    std::string text;
    for (const Step& s : steps) text += s.frame + "\n";
    const std::string frames = vault_.tmp().Write("frames.txt", text);
    testsupport::ProgramResult r = testsupport::RunProgram(host, {frames},
                                                           {{"RAVU_CREDVAULT_DIR", vault_.dir()},
                                                            {"RAVU_CREDVAULT_KEYFILE", vault_.keyFile()},
                                                            {"RAVU_ASSET_API_KEY", kAssetKey}},
                                                           {.kill_after = 120s});
    EXPECT_EQ(r.status, 0) << host << "\n" << r.err;
    std::map<std::string, std::vector<std::string>> phases;
    size_t from = 0;
    for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = r.out.substr(from, end - from);
      const size_t tab = line.find('\t');
      phases[line.substr(0, tab)].push_back(tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return phases;
  }

  credvault::vault::testing::VaultEnv vault_;
  testsupport::GenerationRoot root_;
  fakes::FakeHttpStation station_;
  fakes::FakeTcpStation tcp_;
  fakes::FakeAssetPlatform platform_;
  fakes::FakeSearchGateway gateway_;
};

TEST_F(ExitHost, EveryPhaseAnswersAsMainDoes) {
  const std::vector<Step> calls = steps();
  for (const char* host : {RAVU_LINKED_EXIT_HOST, RAVU_DLOPEN_EXIT_HOST, RAVU_OPENSSL_EXIT_HOST}) {
    const bool opensslFirst = std::string_view(host) == RAVU_OPENSSL_EXIT_HOST;
    auto phases = run(host, calls);
    EXPECT_EQ(phases["cout"], std::vector<std::string>{"left in the buffer"}) << host;
    const std::vector<std::string>& main = phases["main"];
    // The version, the action list and the null request come first.
    ASSERT_EQ(main.size(), calls.size() + 3) << host;
    EXPECT_EQ(main[0], "0.1.0");
    EXPECT_TRUE(main[1].starts_with(R"(["aiquery.columns",)")) << main[1].substr(0, 80);
    EXPECT_EQ(main[2], R"({"ok":false,"code":2,"message":"请求帧不是合法 JSON：unexpected end of JSON input"})");
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_NE(main[i + 3].find(calls[i].want), std::string::npos)
          << host << ": " << calls[i].frame.substr(0, 120) << "\n  answered " << main[i + 3].substr(0, 300);
    }
    for (const char* phase : {"late", "early", "global"}) {
      // After OpenSSL's clean-up: the early handler and the global object.
      const bool shutDown = opensslFirst && std::string_view(phase) != "late";
      const std::vector<std::string>& got = phases[phase];
      EXPECT_EQ(got.size(), main.size()) << host << " " << phase;
      for (size_t i = 0; i < got.size() && i < main.size(); ++i) {
        if (shutDown && i >= 3 && calls[i - 3].crypto) {
          EXPECT_TRUE(got[i].starts_with(R"({"ok":false,)") &&
                      got[i].find("OpenSSL has been shut down") != std::string::npos)
              << host << " " << phase << " answer " << i << ": " << got[i];
          continue;
        }
        EXPECT_EQ(got[i], main[i]) << host << " " << phase << " answer " << i;
      }
    }
  }
  // Every phase of the three hosts reached each peer (the third host's
  // busy thread adds more), but for the calls that needed OpenSSL after its
  // clean-up.
  EXPECT_GE(station_.Hits("/dh/tradingday"), 12u);
  EXPECT_GE(gateway_.Requests().size(), 8u + 2u);
  EXPECT_GE(tcp_.Connections(), 8 + 2);
}

}  // namespace
}  // namespace ai_tools::capi::testhost
