// A host that forks: the built library is called, the process forks, and
// the children (and the parent, at the same time) call it again, against
// fakes on 127.0.0.1. Children end with _exit, so nothing of the parent's
// test machinery runs in them; a child that is not done within a generous
// bound is killed and fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "core/json/marshal.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/forked/forked.h"
#include "testing/generation/generation.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/tempdir/tempdir.h"

namespace ai_tools::capi::testhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Well past every deadline a child's calls have: reaching it means a hang.
constexpr auto kChildBound = 60s;

// AddressSanitizer's allocator, as this compiler ships it, keeps its locks
// across fork(): a child forked while another thread of the test allocates
// (outside any call of the library) may wait on one for good. The tests
// that fork while other threads call run in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorSurvivesForks = false;
#else
constexpr bool kAllocatorSurvivesForks = true;
#endif

// A peer that takes connections and never answers: a listening socket
// nobody accepts from (the kernel completes the handshakes).
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("silent peer: cannot listen");
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  ~SilentPeer() { ::close(fd_); }
  const std::string& URL() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

// Every environment variable the library reads for these actions, set for
// the whole test: the AI key comes from the vault's environment fall-back.
class ForkingHost : public ::testing::Test {
 protected:
  ForkingHost() {
    for (auto [name, value] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
             {"RAVU_CREDVAULT_DIR", tmp_.Path("vault")},
             {"RAVU_CREDVAULT_KEYFILE", tmp_.Path("key/user.key")},
             {"RAVU_EXCHANGE_URL", std::nullopt},
             {"RAVU_ISSUERS_FILE", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt},
             {"RAVU_ASSET_PREFIX", std::nullopt},
             {"RAVU_ASSET_EMBED_ENDPOINT", std::nullopt},
             {"RAVU_ASSET_API_KEY", "asset-key-0123456789"}}) {
      env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
    }
    root_.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  }

  Frame call(const std::string& fn, const std::string& payload) const {
    return lib().Call(RequestFrame(fn, {{"payload", payload}}));
  }
  // A reference action that reads the generation's SQLite databases.
  Frame search() const {
    return call("datafeed.search", R"({"files":)" + *core::json::Marshal(root_.root()) + R"(,"query":"茅台"})");
  }
  Frame calendar() const {
    return call("datafeed.calendar", R"({"files":)" + *core::json::Marshal(root_.root()) + R"(,"date":"2024-02-09"})");
  }

  testsupport::TempDir tmp_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
  testsupport::GenerationRoot root_;
};

// Securities and the bars the fake stations answer for each: prices and
// volumes that tell them apart.
constexpr const char* kSecurities[] = {"sh600000", "sz000001", "sh600519", "sz300750", "sh601398"};
constexpr int kSecurityCount = std::size(kSecurities);

// The security whose six digits the request body names; -1 for none.
int SecurityAsked(std::string_view body) {
  for (int i = 0; i < kSecurityCount; ++i) {
    if (body.find(std::string_view(kSecurities[i]).substr(2)) != std::string_view::npos) return i;
  }
  return -1;
}

std::string KlineJSON(int i) {
  const std::string price = std::to_string(1000 + 100 * i);
  return R"({"left_datas":[{"time":20240102,"open":)" + price + R"(,"close":)" + price + R"(,"low":)" + price +
         R"(,"high":)" + price + R"(,"volume":)" + std::to_string(7 + i) + R"(,"money":1}],"left_pdp":2})";
}

testsupport::Msg KlineBody(int i) {
  const int64_t price = 1000 + 100 * i;
  testsupport::Msg bar;
  bar.U(1, 20240102).I(2, price).I(3, price).I(4, price).I(5, price).U(6, 7 + i).I(7, 1);
  testsupport::Msg body;
  body.Sub(1, bar).U(2, 2);
  return body;
}

// An HTTP and a TCP station answering the bars of whichever security is
// asked, each reply a little late so that requests overlap. They serve
// from a process of their own: their threads take OpenSSL's locks, which a
// child forked from the test process would otherwise inherit held (what
// the library itself holds is its own affair; the test's fakes are not).
class BarStations {
 public:
  BarStations() {
    int up[2];
    if (::pipe(up) != 0) throw std::runtime_error("pipe");
    pid_ = testsupport::ForkChild([&] {
      ::close(up[0]);
      fakes::FakeHttpStation http;
      http.SetGuard([](const fakes::Recorded& r) -> std::optional<fakes::Reply> {
        const int i = SecurityAsked(r.body);
        if (r.path != "/dh/k" || i < 0) return fakes::Reply{.status = 400};
        return fakes::Reply{.body = KlineJSON(i), .delay = 1ms};
      });
      fakes::FakeTcpStation tcp;
      tcp.SetHandler("/dh/k", [](const fakes::TcpRequest& r) {
        const int i = SecurityAsked(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
        if (i < 0) return fakes::TcpReply{.frames = {fakes::TcpFrame{.type = market_sdk::dhproto::TypeError}}};
        return fakes::TcpReply{.frames = {fakes::TcpFrame{.body = KlineBody(i).bytes}}, .delay = 1ms};
      });
      const std::string addresses = http.BaseURL() + " tcp://" + tcp.Address() + "\n";
      if (::write(up[1], addresses.data(), addresses.size()) != static_cast<ssize_t>(addresses.size())) return 1;
      ::close(up[1]);
      for (;;) ::pause();  // until killed
    });
    ::close(up[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; got.find('\n') == std::string::npos && (n = ::read(up[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(up[0]);
    const size_t blank = got.find(' ');
    if (blank == std::string::npos || got.back() != '\n') throw std::runtime_error("stations did not start");
    all_ = {got.substr(0, blank), got.substr(blank + 1, got.size() - blank - 2)};
  }
  ~BarStations() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The HTTP station's URL and the TCP station's.
  const std::vector<std::string>& all() const { return all_; }

 private:
  pid_t pid_;
  std::vector<std::string> all_;
};

std::string barsPayload(const std::string& station, int security) {
  return R"({"stations":[")" + station + R"("],"security":")" + kSecurities[security] +
         R"(","count":50,"timeoutMs":3000})";
}

TEST_F(ForkingHost, DeadlinesFireInAChild) {
  SilentPeer silent;
  const std::string tables = R"({"endpoint":")" + silent.URL() + R"(","query":"日线","timeoutMs":1000})";
  // The parent arms deadlines (its timer runs) and opens the AI client.
  ASSERT_EQ(calendar().Code, 0);
  ASSERT_EQ(call("aiquery.tables", tables).Code, 7);

  const pid_t child = testsupport::ForkChild([&] {
    const auto start = Clock::now();
    Frame f = call("aiquery.tables", tables);
    if (f.Code != 7) {
      std::fprintf(stderr, "child: code %d %s\n", f.Code, f.Message.c_str());
      return 1;
    }
    // The call's own time-out (1 s), with the call's 5 s margin to spare.
    if (Clock::now() - start > 6s) {
      std::fprintf(stderr, "child: the deadline fired late\n");
      return 1;
    }
    return calendar().Code == 0 ? 0 : 1;
  });
  EXPECT_EQ(testsupport::ReapChild(child, Clock::now() + kChildBound), "");
}

TEST_F(ForkingHost, EachProcessGetsItsOwnBars) {
  BarStations stations;
  // What each security's bars read over each station, asked before any
  // fork; the parent's clients keep their connections open afterwards.
  std::map<std::string, std::vector<std::string>> want;
  for (const std::string& station : stations.all()) {
    for (int i = 0; i < kSecurityCount; ++i) {
      Frame f = call("datafeed.bars", barsPayload(station, i));
      ASSERT_TRUE(f.Ok) << station << " " << kSecurities[i] << ": " << f.Message;
      want[station].push_back(f.Value);
    }
    ASSERT_NE(want[station][0], want[station][1]);
  }
  // Every process asks for its own security, many times, all at once.
  auto askMany = [&](int security) {
    for (int round = 0; round < 40; ++round) {
      for (const std::string& station : stations.all()) {
        Frame f = call("datafeed.bars", barsPayload(station, security));
        if (!f.Ok || f.Value != want[station][security]) {
          std::fprintf(stderr, "process %d asked %s at %s, got code %d %s%s\n", ::getpid(), kSecurities[security],
                       station.c_str(), f.Code, f.Message.c_str(), f.Value.c_str());
          return 1;
        }
      }
    }
    return 0;
  };
  std::vector<pid_t> children;
  for (int i = 1; i < kSecurityCount; ++i) children.push_back(testsupport::ForkChild([&, i] { return askMany(i); }));
  EXPECT_EQ(askMany(0), 0);
  const auto deadline = Clock::now() + kChildBound;
  for (pid_t pid : children) EXPECT_EQ(testsupport::ReapChild(pid, deadline), "");
}

// Children forked while another thread of the parent keeps calling: the
// fork waits for the running call, so no child inherits a lock held
// inside one (SQLite's, the library's own).
TEST_F(ForkingHost, ForksWhileAnotherThreadCalls) {
  if (!kAllocatorSurvivesForks) GTEST_SKIP() << "the sanitizer's allocator keeps its locks across fork()";
  BarStations stations;
  const std::string tcpStation = stations.all()[1];
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread busy([&] {
    while (!stop.load()) {
      EXPECT_TRUE(search().Ok);
      EXPECT_TRUE(call("datafeed.bars", barsPayload(tcpStation, 0)).Ok);
      calls.fetch_add(1);
    }
  });
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);

  std::vector<pid_t> children;
  for (int n = 0; n < 30; ++n) {
    children.push_back(testsupport::ForkChild([&] {
      if (!search().Ok) return 1;
      for (const std::string& station : stations.all()) {
        if (!call("datafeed.bars", barsPayload(station, 1)).Ok) return 1;
      }
      return 0;
    }));
    std::this_thread::sleep_for(2ms);
  }
  stop.store(true);
  busy.join();
  const auto deadline = Clock::now() + kChildBound;
  for (pid_t pid : children) EXPECT_EQ(testsupport::ReapChild(pid, deadline), "");
}

// Several host threads fork at once while others call. glibc runs the fork
// handlers of concurrent forks interleaved: one fork may be done while
// another is still on its way, and neither child may inherit a lock of the
// library held (the formula engine's tables, a client's).
TEST_F(ForkingHost, SeveralThreadsForkAtOnce) {
  if (!kAllocatorSurvivesForks) GTEST_SKIP() << "the sanitizer's allocator keeps its locks across fork()";
  BarStations stations;
  const std::string station = stations.all()[0];
  // A formula compiled and freed, and bars over HTTP: what each caller and
  // each child does.
  const auto work = [&](int security) {
    Frame compiled = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:C-O;"}}));
    if (!compiled.Ok) return false;
    if (!lib().Call(R"({"fn":"revudir.free","handle":)" + std::to_string(compiled.Handle) + "}").Ok) return false;
    return call("datafeed.bars", barsPayload(station, security)).Ok;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        EXPECT_TRUE(work(0));
        calls.fetch_add(1);
      }
    });
  }
  while (calls.load() < 4) std::this_thread::sleep_for(1ms);

  std::mutex mu;
  std::vector<pid_t> children;
  std::vector<std::thread> forkers;
  for (int t = 0; t < 4; ++t) {
    forkers.emplace_back([&] {
      for (int n = 0; n < 40; ++n) {
        const pid_t pid = testsupport::ForkChild([&] { return work(1) && work(2) ? 0 : 1; });
        std::lock_guard lock(mu);
        children.push_back(pid);
      }
    });
  }
  for (std::thread& t : forkers) t.join();
  stop.store(true);
  for (std::thread& t : callers) t.join();
  const auto deadline = Clock::now() + kChildBound;
  for (pid_t pid : children) EXPECT_EQ(testsupport::ReapChild(pid, deadline), "");
}

}  // namespace
}  // namespace ai_tools::capi::testhost
