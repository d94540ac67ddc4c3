// Subprocess tests of watch against a fake WebSocket service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "testing/fake_websocket/fake_websocket.h"
#include "testing/subprocess/subprocess.h"
#include "testing/test_ca/test_ca.h"

namespace {

using fakes::WebSocketPeer;
using namespace std::chrono_literals;

testsupport::ProgramResult Watch(const std::string& base, testsupport::RunOptions options = {},
                                 std::map<std::string, std::string> env = {}) {
  env["RAVU_MARKET_LIGHT_URL"] = base;
  env["TZ"] = "Asia/Shanghai";
  if (options.kill_after.count() == 0) options.kill_after = 20s;
  return testsupport::RunProgram(RAVU_MARKET_LIGHT_PROGRAM, {"watch", "sh600519", "sz000001"}, env,
                                 options);
}

std::string Ev(const std::string& event) { return R"({"type":"event","event":)" + event + "}"; }

const std::string kTick =
    Ev(R"({"kind":"tick","tick":{"security":"sh600519","at":"2024-03-01T09:31:05+08:00","payload":{"last":1705.5}}})");

TEST(WatchTest, PrintsEventsUntilTheServiceCloses) {
  const std::string other = Ev(R"({"kind":"heartbeat","seq":1})");
  const std::string bare = Ev(R"({"kind":"tick"})");
  fakes::FakeWebSocketServer srv([&](WebSocketPeer& p) {
    if (!p.Handshake()) return;
    p.Send(WebSocketPeer::Text(kTick) +
           WebSocketPeer::Text(Ev(R"({"kind":"upstreamInterrupted","reason":"feed \u001b[31mdown"})")) +
           WebSocketPeer::Text(Ev(R"({"kind":"upstreamResumed","gapFrom":"2024-03-01T01:31:05Z","gapTo":"2024-03-01T09:40:00+08:00"})")) +
           WebSocketPeer::Text(other) + WebSocketPeer::Text(bare) + WebSocketPeer::Frame(0x88, ""));
    p.WaitClosed();
  });
  auto r = Watch(srv.BaseURL());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "已订阅 sh600519 sz000001，Ctrl-C 退出\n");
  EXPECT_EQ(r.out,
            "09:31:05 sh600519 {\"last\":1705.5}\n"
            "⚠ 上游中断：feed \\x1b[31mdown\n"
            "⚠ 上游恢复，缺口 01:31:05 → 09:40:00（这段要用 HTTP 自己补）\n"
            "heartbeat " + other + "\n"
            "tick " + bare + "\n");
  ASSERT_TRUE(srv.WaitFrames(1, 1s));
  EXPECT_EQ(srv.Frames()[0].payload, R"({"action":"subscribe","securities":["sh600519","sz000001"]})");
}

TEST(WatchTest, StreamFailuresEndWithStatusOne) {
  struct Case {
    std::string send;
    std::string err;
  };
  const Case cases[] = {
      {WebSocketPeer::Text(R"({"type":"error","error":"quota exceeded"})"), "data service error: quota exceeded"},
      {WebSocketPeer::Frame(0x82, "x"), "data service error: unexpected websocket opcode 2"},
  };
  for (const auto& c : cases) {
    fakes::FakeWebSocketServer srv([&c](WebSocketPeer& p) {
      if (!p.Handshake()) return;
      p.Send(c.send);
      p.WaitClosed();
    });
    auto r = Watch(srv.BaseURL());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_TRUE(r.err.ends_with("ravu-market-light: " + c.err + "\n")) << r.err;
  }
  fakes::FakeWebSocketServer refused([](WebSocketPeer& p) {
    fakes::UpgradeRequest req;
    if (p.ReadUpgrade(&req)) p.Send("HTTP/1.1 403 Forbidden\r\n\r\n");
  });
  auto r = Watch(refused.BaseURL());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ravu-market-light: data service error: service refused the upgrade: HTTP/1.1 403 Forbidden\n");
}

// What the service says when it refuses or ends the stream holds line feeds,
// carriage returns, escapes, bidirectional controls and the line and
// paragraph separators: the error stays on the program's one error line.
TEST(WatchTest, ServiceWordsStayOnTheErrorLine) {
  const std::string said =
      R"({"type":"error","error":"gone\nravu-market-light: forged\r\u001b[2J\u202e\u2066\u2028\u2029\u007f\u0085"})";
  const std::string shown =
      "gone\\nravu-market-light: forged\\r\\x1b[2J\\u202e\\u2066\\u2028\\u2029\\x7f\\u0085";
  const struct {
    const char* when;
    std::function<void(WebSocketPeer&)> script;
    std::string err;
    std::string out;
  } cases[] = {
      {"while streaming",
       [&](WebSocketPeer& p) {
         if (!p.Handshake()) return;
         p.Send(WebSocketPeer::Text(kTick) + WebSocketPeer::Text(said));
         p.WaitClosed();
       },
       "data service error: " + shown, "09:31:05 sh600519 {\"last\":1705.5}\n"},
      {"instead of the acknowledgement",
       [&](WebSocketPeer& p) {
         fakes::UpgradeRequest req;
         fakes::ClientFrame subscribe;
         if (!p.ReadUpgrade(&req) || !p.Accept(req) || !p.ReadFrame(&subscribe)) return;
         p.Send(WebSocketPeer::Text(said));
         p.WaitClosed();
       },
       "data service error: " + shown, ""},
      {"refusing the upgrade",
       [](WebSocketPeer& p) {
         fakes::UpgradeRequest req;
         if (p.ReadUpgrade(&req)) p.Send("HTTP/1.1 403 \x1b[2J\rFor\u2028bidden\u202e!\r\n\r\n");
       },
       "data service error: service refused the upgrade: HTTP/1.1 403 \\x1b[2J\\rFor\\u2028bidden\\u202e!", ""},
  };
  for (const auto& c : cases) {
    fakes::FakeWebSocketServer srv(c.script);
    auto r = Watch(srv.BaseURL());
    EXPECT_EQ(r.status, 1) << c.when;
    EXPECT_EQ(r.out, c.out) << c.when;
    // Only the subscription notice may come before the error line.
    std::string err = r.err;
    if (err.starts_with("已订阅 ")) err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err, "ravu-market-light: " + c.err + "\n") << c.when;
  }
}

// Ctrl-C ends watch at once with status 0: while streaming, and while the
// service stalls the upgrade or the acknowledgement. The bound leaves
// seconds to a loaded machine and stays below the 15 s the program gives an
// upgrade (and the 30 s an acknowledgement): only Ctrl-C ends a stall
// within it.
TEST(WatchTest, InterruptEndsPromptly) {
  constexpr auto kPrompt = 10s;
  fakes::FakeWebSocketServer streaming([](WebSocketPeer& p) {
    if (!p.Handshake()) return;
    p.Send(WebSocketPeer::Text(kTick));
    p.WaitClosed();
  });
  auto r = Watch(streaming.BaseURL(), {.interrupt_on_stderr = "Ctrl-C 退出"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.elapsed, kPrompt);

  for (bool ack : {false, true}) {
    // Ctrl-C once the program is inside its dial, so the interruption is
    // the program's to handle however slowly it started.
    std::atomic<bool> reached{false};
    fakes::FakeWebSocketServer stalled([ack, &reached](WebSocketPeer& p) {
      fakes::UpgradeRequest req;
      bool read = p.ReadUpgrade(&req);
      reached = true;
      if (ack && read) p.Accept(req);
      p.WaitClosed();
    });
    auto s = Watch(stalled.BaseURL(), {.interrupt_when = [&reached] { return reached.load(); }});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "");
    EXPECT_LT(s.elapsed, kPrompt);
  }
}

TEST(WatchTest, SecureStreamVerifiesTheService) {
  const auto& ca = testsupport::TestCA::Shared();
  fakes::FakeWebSocketServer srv(
      [](WebSocketPeer& p) {
        if (!p.Handshake()) return;
        p.Send(WebSocketPeer::Text(kTick) + WebSocketPeer::Frame(0x88, ""));
        p.WaitClosed();
      },
      ca);
  // The stream trusts the system's roots: point them at the test authority.
  auto r = Watch(srv.BaseURL(), {}, {{"SSL_CERT_FILE", ca.ca_file()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "09:31:05 sh600519 {\"last\":1705.5}\n");

  auto untrusted = Watch(srv.BaseURL(), {}, {{"SSL_CERT_FILE", "/nonexistent"}, {"SSL_CERT_DIR", "/nonexistent"}});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_TRUE(untrusted.err.starts_with(
      "ravu-market-light: data service error: dial stream: tls: failed to verify certificate: "))
      << untrusted.err;
}

}  // namespace
