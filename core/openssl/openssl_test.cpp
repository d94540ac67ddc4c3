// OpenSSL shut down under running scopes. OPENSSL_cleanup() cannot be
// undone, so each case runs in a forked child (testing/forked).
#include "core/openssl/openssl.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "testing/forked/forked.h"
#include "testing/patience/patience.h"

namespace core::openssl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::WaitFor;

// The clean-up waits for a scope under way, which may go on calling
// OpenSSL to its end (OpenSSL refuses work once its clean-up has begun, but
// its state is still there); scopes begun after it are refused with
// ErrShutDown.
TEST(OpenSSL, CleanUpWaitsForScopesUnderWayAndRefusesLaterOnes) {
  const pid_t pid = testsupport::ForkChild([] {
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) return 2;
    std::atomic<bool> inside{false}, release{false}, released{false};
    std::atomic<int> failures{0};
    std::thread user([&] {
      const Use openssl;
      if (!openssl) failures.fetch_add(1);
      inside.store(true);
      WaitFor(release);
      unsigned char bytes[16];
      (void)RAND_bytes(bytes, sizeof bytes);
      released.store(true);
    });
    WaitFor(inside);
    std::atomic<bool> cleaned{false};
    std::thread cleaner([&] {
      OPENSSL_cleanup();
      if (!released.load()) failures.fetch_add(1);  // it did not wait
      cleaned.store(true);
    });
    // Once a new scope is refused, the clean-up has begun and waits.
    for (;;) {
      const Use probe;
      if (!probe) break;
    }
    release.store(true);
    cleaner.join();
    user.join();
    const Use later;
    if (later) failures.fetch_add(1);
    const errors::Error why = ShutDown();
    if (!errors::Is(why, ErrShutDown) || why.text().find("OpenSSL has been shut down") != 0) failures.fetch_add(1);
    std::fprintf(stderr, "%d failures\n", failures.load());
    return failures.load() == 0 && cleaned.load() ? 0 : 1;
  });
  EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + 60s), "");
}

// A child forked after the shut-down inherits it; one forked before keeps
// its OpenSSL.
TEST(OpenSSL, ChildrenInheritTheState) {
  const pid_t pid = testsupport::ForkChild([] {
    if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) return 2;
    const pid_t before = testsupport::ForkChild([] {
      const Use openssl;
      return openssl ? 0 : 1;
    });
    OPENSSL_cleanup();
    const pid_t after = testsupport::ForkChild([] {
      const Use openssl;
      return openssl ? 1 : 0;
    });
    const auto bound = Clock::now() + 60s;
    const bool ok = testsupport::ReapChild(before, bound).empty() && testsupport::ReapChild(after, bound).empty();
    return ok ? 0 : 1;
  });
  EXPECT_EQ(testsupport::ReapChild(pid, Clock::now() + 60s), "");
}

}  // namespace
}  // namespace core::openssl
