// Threads against the vault: concurrent exchanges for one key collapse into
// one, and concurrent first use creates one user key.
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "credvault/internal/vault/errors.h"
#include "credvault/internal/vault/store.h"
#include "credvault/internal/vault/tokens.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;
using testing::VaultEnv;

// Each exchange waits until `waiters` other callers wait for it (or 20 s
// pass, which only a broken single flight reaches).
class SlowExchanger : public Exchanger {
 public:
  explicit SlowExchanger(bool fail) : fail_(fail) {}
  errors::Result<ExchangeResult> Exchange(std::string_view identity, std::string_view account,
                                          std::string_view) override {
    int n = ++calls;
    const std::string key = cacheKey(identity, "", account);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exchangeWaitersForTest(key) < waiters.load() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fail_) return errors::Fail(errors::Error::New("issuer down"));
    return ExchangeResult{"u", "tok-" + std::to_string(n), core::time::Time()};
  }
  std::atomic<int> calls{0};
  std::atomic<int> waiters{0};

 private:
  bool fail_;
};

// Each exchange waits until `want` exchanges are inside at once (or 10 s
// pass): exchanges that run in parallel all meet, serialized ones never do.
class MeetingExchanger : public Exchanger {
 public:
  explicit MeetingExchanger(int want) : want_(want) {}
  errors::Result<ExchangeResult> Exchange(std::string_view, std::string_view, std::string_view) override {
    std::unique_lock lock(mu_);
    int n = ++calls_;
    most_ = std::max(most_, ++inside_);
    met_.notify_all();
    met_.wait_for(lock, std::chrono::seconds(10), [&] { return most_ >= want_; });
    --inside_;
    return ExchangeResult{"u", "tok-" + std::to_string(n), core::time::Time()};
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  const int want_;
  std::mutex mu_;
  std::condition_variable met_;
  int calls_ = 0, inside_ = 0, most_ = 0;
};

void storeRoot() {
  auto s = Load();
  ASSERT_TRUE(s);
  PutRequest r;
  r.Name = "R1";
  r.Identity = "ravu-account";
  r.Account = "root";
  r.Value = "pw";
  ASSERT_TRUE(s->Put(r));
  ASSERT_TRUE(s->Save());
}

void runTogether(int n, const std::function<void(int)>& fn) {
  std::barrier start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      fn(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Concurrency, OneExchangePerKey) {
  for (bool fail : {false, true}) {
    VaultEnv env;
    storeRoot();
    auto ex = std::make_shared<SlowExchanger>(fail);
    SetExchanger(ex);
    constexpr int kThreads = 8;
    ex->waiters.store(kThreads - 1);
    std::vector<std::string> got(kThreads);
    runTogether(kThreads, [&](int i) {
      auto c = Obtain("search-api-key", "");
      got[i] = c ? c->Value : c.error().text();
    });
    EXPECT_EQ(ex->calls.load(), 1);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(got[0], fail ? "换取令牌的实现不可用：issuer down" : "tok-1");
    if (fail) {
      // Failures are not kept: the next call tries again.
      ex->waiters.store(0);
      auto again = Obtain("search-api-key", "");
      EXPECT_EQ(ex->calls.load(), 2);
    }
  }
}

TEST(Concurrency, DifferentKeysExchangeInParallel) {
  VaultEnv env;
  storeRoot();
  // Four writers queue up for the cache's lock, with two fsyncs each: on a
  // busy disk the last may wait longer than a write normally does.
  setCacheLockWaitForTest(std::chrono::seconds(60));
  struct Restore {
    ~Restore() { setCacheLockWaitForTest(std::chrono::seconds(2)); }
  } restore;
  auto ex = std::make_shared<MeetingExchanger>(4);
  SetExchanger(ex);
  const char* ids[] = {"search-api-key", "ostra-mcp-key", "data-service-token", "trade-token"};
  runTogether(4, [&](int i) { EXPECT_TRUE(Obtain(ids[i], "")); });
  EXPECT_EQ(ex->calls(), 4);
  EXPECT_EQ(ex->most(), 4) << "the four exchanges ran at the same time";
  auto file = readCacheFile();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Tokens.size(), 4u) << "every writer's entry is kept";
}

TEST(Concurrency, FirstUseFromManyThreadsMakesOneKey) {
  VaultEnv env;
  constexpr int kThreads = 8;
  std::vector<std::string> ciphers(kThreads);
  runTogether(kThreads, [&](int i) {
    auto c = sealCipher("value-" + std::to_string(i), [](const errors::Error& e) { return e; });
    ciphers[i] = c ? *c : "";
  });
  Store s;
  for (int i = 0; i < kThreads; ++i) {
    Secret secret;
    secret.Scheme = "dpapi";
    secret.Cipher = ciphers[i];
    auto v = s.decrypt("K", secret);
    ASSERT_TRUE(v) << i << ": " << v.error().text();
    EXPECT_EQ(*v, "value-" + std::to_string(i));
  }
}

}  // namespace
}  // namespace credvault::vault
