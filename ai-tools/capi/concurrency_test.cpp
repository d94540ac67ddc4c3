// Sixteen host threads calling the library at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "core/json/marshal.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"
#include "testing/generation/generation.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::capi::testhost {
namespace {

TEST(NativeHostConcurrency, SixteenThreads) {
  static NativeLibrary* lib = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  const std::string bars = R"([{"time":1704067200,"open":10,"high":11,"low":9,"close":10.5}])";
  // One program shared by every thread, the others private to each.
  Frame shared = lib->Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "S:C*2;"}}));
  ASSERT_TRUE(shared.Ok) << shared.Message;

  constexpr int kThreads = 16;
  constexpr int kRounds = 25;
  std::atomic<int> failures = 0;
  std::vector<std::vector<int64_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto expect = [&](bool ok) {
        if (!ok) ++failures;
      };
      for (int i = 0; i < kRounds; ++i) {
        const std::string source = "X:C+" + std::to_string(t) + ";";
        Frame c = lib->Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", source}}));
        expect(c.Ok && c.Handle > 0);
        handles[t].push_back(c.Handle);
        Frame run = lib->Call(RequestFrame("revudir.execute", {{"payload", bars}}, c.Handle));
        expect(run.Ok && run.Value.find("\"values\":[" + std::to_string(10 + t) + ".5]") != std::string::npos);
        Frame s = lib->Call(RequestFrame("revudir.execute", {{"payload", bars}}, shared.Handle));
        expect(s.Ok && s.Value.find(R"("values":[21])") != std::string::npos);
        Frame open = lib->Call(RequestFrame("revudir.sessionOpen", {}, c.Handle));
        expect(open.Ok && open.Handle > 0);
        handles[t].push_back(open.Handle);
        Frame pushed = lib->Call(RequestFrame("revudir.sessionPush", {{"payload", bars.substr(1, bars.size() - 2)}},
                                              std::nullopt, open.Handle));
        expect(pushed.Ok && pushed.Value == run.Value);
        expect(lib->Call(RequestFrame("revudir.sessionLen", {}, std::nullopt, open.Handle)).Length == 1);
        expect(lib->CallRaw(RequestFrame("revudir.free", {}, c.Handle)) == R"({"ok":true,"code":0})");
        expect(lib->Call(RequestFrame("revudir.sessionClose", {}, std::nullopt, open.Handle)).Ok);
        Frame gone = lib->Call(RequestFrame("revudir.execute", {{"payload", bars}}, c.Handle));
        expect(gone.Code == 2);
        expect(lib->Version() == "0.1.0");
        expect(lib->Actions().starts_with("["));
        expect(lib->Call("x").Code == 2);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Every program and session handle was handed out once.
  std::vector<int64_t> all;
  for (const auto& h : handles) all.insert(all.end(), h.begin(), h.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds * 2));
}

// Large answers on eight threads at once, each pushing into a session of
// its own, two sizes of frame in turn: every frame is whole and byte for
// byte the one written alone, while the blocks are released on other
// threads than the ones that got them.
TEST(NativeHostConcurrency, LargeAnswersOnManyThreads) {
  static NativeLibrary* lib = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  const std::string macd = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2;";
  Frame c = lib->Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", macd}}));
  ASSERT_TRUE(c.Ok) << c.Message;
  constexpr int kThreads = 8;
  constexpr int kPushes = 10;
  constexpr std::array<int, 2> kBase = {1800, 900};  // frames of about 350 and 170 KB
  // The frame of the push j on a session of kBase[k] bars, from a run alone.
  std::array<std::vector<std::string>, 2> want;
  for (int k = 0; k < 2; ++k) {
    for (int j = 0; j < kPushes; ++j) {
      want[k].push_back(lib->CallRaw(RequestFrame("revudir.execute", {{"payload", WalkBars(kBase[k] + j + 1)}}, c.Handle)));
      ASSERT_TRUE(want[k].back().starts_with(R"({"ok":true,"code":0,"value":")"));
    }
  }
  std::array<std::atomic<char*>, kThreads> passed{};
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int k = t % 2;
      Frame open = lib->Call(RequestFrame("revudir.sessionOpen", {}, c.Handle));
      const int64_t s = open.Handle;
      if (!lib->Call(RequestFrame("revudir.sessionReplace", {{"payload", WalkBars(kBase[k])}}, std::nullopt, s)).Ok) {
        ++failures;
        return;
      }
      for (int j = 0; j < kPushes; ++j) {
        char* got =
            lib->RawCall(RequestFrame("revudir.sessionPush", {{"payload", WalkBar(kBase[k] + j)}}, std::nullopt, s));
        if (std::strlen(got) != want[k][j].size() || std::memcmp(got, want[k][j].data(), want[k][j].size()) != 0) {
          ++failures;
        }
        if (lib->CallRaw(RequestFrame("revudir.sessionLen", {}, std::nullopt, s)) !=
            R"({"ok":true,"code":0,"length":)" + std::to_string(kBase[k] + j + 1) + "}") {
          ++failures;
        }
        // Handed to the next thread, which releases it; what this thread was
        // handed, it releases.
        if (char* left = passed[(t + 1) % kThreads].exchange(got)) lib->Free(left);
        if (char* mine = passed[t].exchange(nullptr)) lib->Free(mine);
      }
      lib->Call(RequestFrame("revudir.sessionClose", {}, std::nullopt, s));
    });
  }
  for (auto& th : threads) th.join();
  for (auto& p : passed) lib->Free(p.exchange(nullptr));
  EXPECT_EQ(failures.load(), 0);
  lib->Call(RequestFrame("revudir.free", {}, c.Handle));
}

// Remote actions from many threads at once: one cached client per service
// serves them all, each call under its own deadline.
TEST(NativeHostConcurrency, RemoteActionsShareTheirClients) {
  static NativeLibrary* lib = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  testsupport::TempDir tmp;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  auto set = [&](const char* name, std::optional<std::string> value) {
    env.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::move(value)));
  };
  set("RAVU_CREDVAULT_DIR", tmp.Path("vault"));
  set("RAVU_CREDVAULT_KEYFILE", tmp.Path("key/user.key"));
  for (const char* name : {"RAVU_EXCHANGE_URL", "RAVU_ISSUERS_FILE", "XDG_DATA_HOME", "RAVU_ASSET_ENDPOINT",
                           "RAVU_ASSET_PREFIX", "RAVU_ASSET_EMBED_ENDPOINT"}) {
    set(name, std::nullopt);
  }
  set("RAVU_ASSET_API_KEY", "asset-key-0123456789");
  set("RAVU_SEARCH_API_KEY", "search-key-0123456789");
  set("RAVU_SEARCH_USER_ID", "u-42");
  // Never stopped: the library's cached clients keep connections to them.
  static auto* platform = new fakes::FakeAssetPlatform("asset-key-0123456789");
  static auto* gateway = new fakes::FakeSearchGateway("search-key-0123456789");
  platform->SetTool("search-tables", {.body = fakes::EnvelopeOK(R"({"matches":[{"tableName":"t"}]})")});
  gateway->SetReply({.body = R"({"results":[],"meta":{"provider":"p"}})"});
  const std::string tables = R"({"endpoint":")" + platform->Endpoint() + R"(","query":"x"})";
  const std::string search = R"({"endpoint":")" + gateway->URL() + R"(","text":"ab"})";

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Frame a = lib->Call(RequestFrame("aiquery.tables", {{"payload", tables}}));
        if (!a.Ok || a.Value.find(R"("TableKey":"t")") == std::string::npos) ++failures;
        Frame w = lib->Call(RequestFrame("websearch.search", {{"payload", search}}));
        if (!w.Ok || !w.Value.starts_with(R"({"Evidence":[])")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(platform->Requests("search-tables").size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(gateway->Requests().size(), static_cast<size_t>(kThreads * kRounds));
}

// A dozen host threads read a generation whose databases were just shipped
// in WAL mode: the first reader of each file recovers its -wal under
// SQLite's exclusive lock, and the others wait for it instead of failing.
// Every round publishes fresh copies.
TEST(NativeHostConcurrency, ReferenceActionsOnAWALGeneration) {
  static NativeLibrary* lib = new NativeLibrary(RAVU_NATIVE_LIBRARY);
  const struct {
    const char* fn;
    std::string rest;
    std::string want;  // in the value
  } calls[] = {
      {"datafeed.members", R"("blockName":"沪深300")", R"("members":["sh600000","sh600519","sz000001"]})"},
      {"datafeed.search", R"("query":"深发展")", R"("matchedField":"formerName","matchedValue":"深发展A,S深发展A")"},
      {"datafeed.dividends", R"("security":"sz000001")", R"("cashDividendRatio":7.19)"},
  };
  constexpr int kRounds = 8;
  constexpr int kThreads = 12;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    testsupport::GenerationRoot root;
    root.Publish(testsupport::kSampleID, testsupport::InWALMode(testsupport::SampleGeneration()));
    const std::string files = *core::json::Marshal(root.root());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto& c = calls[t % std::size(calls)];
        Frame f = lib->Call(RequestFrame(c.fn, {{"payload", "{\"files\":" + files + "," + c.rest + "}"}}));
        if (!f.Ok || f.Value.find(c.want) == std::string::npos) {
          std::lock_guard lock(mu);
          failures.push_back(std::string(c.fn) + ": " + std::to_string(f.Code) + " " + f.Message + f.Value);
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds * kThreads
                                << " calls failed, the first: " << failures.front();
}

}  // namespace
}  // namespace ai_tools::capi::testhost
