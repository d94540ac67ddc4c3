/*
 * Runs Client::Subscribe() and the Stream it returns against a scripted local WebSocket server,
 * and checks what goes over the wire and how a stream ends. A test gives the server a lambda that
 * plays the service's side, subscribes, and where it expects events drains the queue before asking
 * Err(), since the reason is settled by then. The failure tables compare whole error texts, so a
 * change of wording in the stream code shows up here.
 */
#include "market-light-sdk/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "market-light-sdk/client.h"
#include "testing/fake_websocket/fake_websocket.h"

namespace market_light_sdk::marketlight {
namespace {

namespace errors = core::errors;
using core::context::Background;
using fakes::WebSocketPeer;
using namespace std::chrono_literals;

// 130 bytes long, so as a single frame it needs the two-byte extended length.
const std::string kTick =
    R"({"type":"event","event":{"kind":"tick","tick":{"security":"sh600519","at":"2024-03-01T09:31:05+08:00","payload":{"last":1705.5}}}})";

// The reason carries i, which lets a test tell which events arrived and in what order.
std::string Event(int i) {
  return R"({"type":"event","event":{"kind":"n","reason":")" + std::to_string(i) + "\"}}";
}

Client MustClient(const std::string& base) {
  auto c = Client::New(base);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Every event until the queue closes.
std::vector<StreamEvent> Drain(Stream& s) {
  // Recv() comes back empty once the queue is closed and used up, so events queued before a
  // failure are still collected.
  std::vector<StreamEvent> out;
  while (auto ev = s.Events().Recv()) out.push_back(std::move(*ev));
  return out;
}

TEST(StreamTest, EmptySubscriptionOpensNothing) {
  fakes::FakeWebSocketServer srv([](WebSocketPeer&) {});
  auto s = MustClient(srv.BaseURL()).Subscribe(Background(), {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "data service error: a subscription needs at least one security");
  EXPECT_TRUE(errors::Is(s.error(), ErrDataService));
  // Gives a connection opened by mistake time to reach the server before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(srv.Connections(), 0u);
}

// The handshake on the wire, events before the acknowledgement dropped,
// fragments assembled around a ping, the close frame ending cleanly.
TEST(StreamTest, HandshakeEventsFragmentsAndPing) {
  fakes::FakeWebSocketServer srv([](WebSocketPeer& p) {
    fakes::UpgradeRequest req;
    if (!p.ReadUpgrade(&req)) return;
    // The acknowledgement rides in the same write as the 101 reply.
    if (!p.Accept(req, WebSocketPeer::Text(Event(0)) + WebSocketPeer::Text(R"({"type":"subscribed"})"))) return;
    fakes::ClientFrame sub;
    if (!p.ReadFrame(&sub)) return;
    // Cuts the 130 bytes into 40 and 90; neither half is valid JSON alone, so the test passes only
    // if they are joined before decoding.
    std::string half1 = kTick.substr(0, 40), half2 = kTick.substr(40);
    // 0x01 is a text frame without the final bit, 0x89 a complete ping and 0x80 the final
    // continuation.
    p.Send(WebSocketPeer::Frame(0x01, half1) + WebSocketPeer::Frame(0x89, "are you there") +
           WebSocketPeer::Frame(0x80, half2));
    fakes::ClientFrame pong;
    // Waiting for the pong before sending the close frame ensures that the client answers while
    // its stream is still open.
    if (!p.ReadFrame(&pong)) return;
    // The unknown type and the event without a body must both be skipped without ending the
    // stream; Event(1) after them shows that reading went on.
    p.Send(WebSocketPeer::Text(R"({"type":"other"})") + WebSocketPeer::Text(R"({"type":"event"})") +
           WebSocketPeer::Text(Event(1)) + WebSocketPeer::Frame(0x88, ""));
    p.WaitClosed();
  });
  // The base ends in a slash here, yet the request line checked below must have a single one
  // before v1.
  auto base = srv.BaseURL() + "/";
  auto s = MustClient(base).Subscribe(Background(), {"sh600519", "sz000001"});
  ASSERT_TRUE(s.has_value()) << s.error().text();
  auto events = Drain(**s);
  EXPECT_FALSE((*s)->Err().has_value()) << (*s)->Err()->text();
  // The tick and Event(1). Event(0) came before the acknowledgement, so Subscribe() read and
  // dropped it.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, "tick");
  ASSERT_TRUE(events[0].Tick.has_value());
  EXPECT_EQ(events[0].Tick->Security, "sh600519");
  EXPECT_EQ(events[0].Tick->Payload, R"({"last":1705.5})");
  // Raw is the joined message, without a trace of the frame boundary or the ping.
  EXPECT_EQ(events[0].Raw, kTick);
  EXPECT_EQ(events[1].Reason, "1");

  auto ups = srv.Upgrades();
  ASSERT_EQ(ups.size(), 1u);
  const std::string key = ups[0].Header("Sec-WebSocket-Key");
  EXPECT_EQ(ups[0].raw, "GET /v1/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                            key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // 16 random bytes make 24 base64 characters, padding included.
  EXPECT_EQ(key.size(), 24u);
  auto frames = srv.Frames();
  // The subscribe command and the pong; the client sends no other frames, not even in answer to
  // the close frame.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].masked && frames[0].fin);
  EXPECT_EQ(frames[0].opcode, 1);
  EXPECT_EQ(frames[0].payload, R"({"action":"subscribe","securities":["sh600519","sz000001"]})");
  EXPECT_TRUE(frames[1].masked);
  EXPECT_EQ(frames[1].opcode, 10);
  EXPECT_EQ(frames[1].payload, "are you there");
}

// How a stream ends after the acknowledgement, for each thing a service can send.
TEST(StreamTest, EndsOfTheStream) {
  const std::string mib(1 << 20, ' ');
  // The JSON text is 39 bytes, and the spaces fill the message up to exactly 1,048,576, the
  // largest size still accepted.
  const std::string big = std::string(R"({"type":"event","event":{"kind":"big"}})") +
                          std::string((1 << 20) - 39, ' ');
  struct Case {
    const char* name;
    std::string send;          // after the acknowledgement
    bool hangUp;               // drop the connection after sending
    size_t events;             // delivered before the end
    std::string error;         // empty: a clean end
  };
  // The explicit count of 10 keeps the zero bytes in the string. The eight length bytes read as
  // 2^63 + 1, which a signed length would turn negative and let past the limit.
  std::string lenTopBit = std::string("\x81\x7F\x80\x00\x00\x00\x00\x00\x00\x01", 10);
  // 614,400 bytes: one such fragment is within the limit, but two make 1,228,800, so the message
  // check must refuse what the frame check lets through.
  std::string overs = std::string(600 << 10, ' ');
  // Cases that do not hang up leave the connection open after sending, so the client itself must
  // notice the end. The cut at 20 bytes falls inside the tick's payload, while the lone two-byte
  // header promises 5 bytes that do not come; both must read as an unexpected end, unlike the end
  // between frames.
  const Case cases[] = {
      {"close frame", WebSocketPeer::Text(kTick) + WebSocketPeer::Frame(0x88, "\x03\xe8"), false, 1, ""},
      {"connection ends between frames", WebSocketPeer::Text(kTick), true, 1, ""},
      {"connection ends inside a frame", WebSocketPeer::Text(kTick).substr(0, 20), true, 0,
       "unexpected EOF"},
      {"connection ends after a header", std::string("\x81\x05", 2), true, 0, "unexpected EOF"},
      {"reserved bits", WebSocketPeer::Frame(0xC1, "{}"), false, 0,
       "data service error: server set reserved bits without an extension"},
      {"masked server frame", WebSocketPeer::Frame(0x81, "{}", true), false, 0,
       "data service error: server frames must not be masked"},
      {"binary opcode", WebSocketPeer::Frame(0x82, "{}"), false, 0,
       "data service error: unexpected websocket opcode 2"},
      {"continuation first", WebSocketPeer::Frame(0x80, "{}"), false, 0,
       "data service error: continuation without a start frame"},
      {"exactly 1 MiB", WebSocketPeer::Text(big), true, 1, ""},
      {"one byte over 1 MiB", WebSocketPeer::Frame(0x81, mib + " "), false, 0,
       "data service error: frame exceeds 1 MiB"},
      {"length with the top bit set", lenTopBit, false, 0, "data service error: frame exceeds 1 MiB"},
      {"two fragments over 1 MiB", WebSocketPeer::Frame(0x01, overs) + WebSocketPeer::Frame(0x80, overs),
       false, 0, "data service error: message exceeds 1 MiB"},
      // The service's words cannot start a line where the error is shown.
      {"service error", WebSocketPeer::Text(R"({"type":"error","error":"upstream \u001b\ngone\u2028"})"), false,
       0, "data service error: upstream \\x1b\\ngone\\u2028"},
      {"unreadable message", WebSocketPeer::Text("{nope"), false, 0,
       "data service error: unreadable stream message: invalid character 'n' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    // The script refers to c, which outlives the server made for this one case. The server is
    // declared before the stream, so the stream is destroyed first.
    fakes::FakeWebSocketServer srv([&c](WebSocketPeer& p) {
      if (!p.Handshake()) return;
      p.Send(c.send);
      if (c.hangUp) return;
      p.WaitClosed();
    });
    auto s = MustClient(srv.BaseURL()).Subscribe(Background(), {"sh600519"});
    ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().text();
    // Returns when the reader task closes the queue, after which Err() has its final value.
    auto events = Drain(**s);
    EXPECT_EQ(events.size(), c.events) << c.name;
    auto err = (*s)->Err();
    if (c.error.empty()) {
      EXPECT_FALSE(err.has_value()) << c.name << ": " << err->text();
    } else {
      ASSERT_TRUE(err.has_value()) << c.name;
      EXPECT_EQ(err->text(), c.error) << c.name;
      // Errors of the connection itself, such as "unexpected EOF", come back unwrapped and are not
      // asked to match ErrDataService.
      if (c.error.starts_with("data service error")) {
        EXPECT_TRUE(errors::Is(*err, ErrDataService)) << c.name;
      }
    }
    (void)(*s)->Close();
  }
}

// Failures before a Stream is handed out: Subscribe() must return the error itself. The cases go
// from the status line through the accept header to the wait for the acknowledgement.
TEST(StreamTest, UpgradeAndAcknowledgementFailures) {
  struct Case {
    const char* name;
    std::function<void(WebSocketPeer&)> script;
    std::string error;
  };
  auto reply = [](std::string text) {
    // Copies the text into the returned lambda, which runs on after reply() has returned.
    return [text](WebSocketPeer& p) {
      fakes::UpgradeRequest req;
      if (p.ReadUpgrade(&req)) p.Send(text);
      p.WaitClosed();
    };
  };
  const Case cases[] = {
      {"status 200", reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
       "data service error: service refused the upgrade: HTTP/1.1 200 OK"},
      {"status line with controls", reply("HTTP/1.1 403 \x1b[2J\u202eFor\rbidden\r\n\r\n"),
       "data service error: service refused the upgrade: HTTP/1.1 403 \\x1b[2J\\u202eFor\\rbidden"},
      {"no accept", reply("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"),
       "data service error: upgrade response failed the handshake check"},
      {"wrong accept", reply("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"),
       "data service error: upgrade response failed the handshake check"},
      {"closed before answering", [](WebSocketPeer& p) {
         fakes::UpgradeRequest req;
         p.ReadUpgrade(&req);
       },
       "data service error: read upgrade response: EOF"},
      {"error instead of the acknowledgement", [](WebSocketPeer& p) {
         fakes::UpgradeRequest req;
         if (!p.ReadUpgrade(&req) || !p.Accept(req)) return;
         fakes::ClientFrame f;
         p.ReadFrame(&f);
         // The event and the error without a text must both be passed over; the third message has
         // a text and ends the wait, with its line feed escaped.
         p.Send(WebSocketPeer::Text(Event(1)) + WebSocketPeer::Text(R"({"type":"error"})") +
                WebSocketPeer::Text(R"({"type":"error","error":"unknown\nsecurity"})"));
         p.WaitClosed();
       },
       "data service error: unknown\\nsecurity"},
      {"close instead of the acknowledgement", [](WebSocketPeer& p) {
         fakes::UpgradeRequest req;
         if (!p.ReadUpgrade(&req) || !p.Accept(req)) return;
         fakes::ClientFrame f;
         p.ReadFrame(&f);
         p.Send(WebSocketPeer::Frame(0x88, ""));
         p.WaitClosed();
       },
       "EOF"},
  };
  for (const auto& c : cases) {
    fakes::FakeWebSocketServer srv(c.script);
    auto s = MustClient(srv.BaseURL()).Subscribe(Background(), {"sh600519"});
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
  }

  // The header name is matched without regard to case.
  fakes::FakeWebSocketServer lower([](WebSocketPeer& p) {
    fakes::UpgradeRequest req;
    if (!p.ReadUpgrade(&req)) return;
    // The spaces around the value must be trimmed before the comparison, and the acknowledgement
    // again arrives right behind the header.
    p.Send("HTTP/1.1 101 OK\r\nsec-websocket-accept:  " + WebSocketPeer::AcceptFor(req.Header("Sec-WebSocket-Key")) +
           "  \r\n\r\n" + WebSocketPeer::Text(R"({"type":"subscribed"})"));
    p.WaitClosed();
  });
  auto ok = MustClient(lower.BaseURL()).Subscribe(Background(), {"x"});
  EXPECT_TRUE(ok.has_value()) << ok.error().text();

  // Port 1 is expected to have no listener, so the dial itself fails and its cause appears in the
  // text.
  auto refused = MustClient("http://127.0.0.1:1").Subscribe(Background(), {"x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "data service error: dial stream: dial tcp 127.0.0.1:1: connect: connection refused");
}

// A service that accepts the connection and never answers holds Subscribe
// only as long as the caller's context (or cancellation) allows. The
// cancellation comes once the service stalls; the bound leaves seconds to a
// loaded machine and stays below the 15 s Subscribe gives an upgrade (and
// the 30 s an acknowledgement): only the cancellation ends it within it.
TEST(StreamTest, StalledServiceEndsWithTheContext) {
  // The first round stalls before the 101 reply, the second after it, so both the upgrade read and
  // the acknowledgement read must give way to a cancelled context.
  for (bool stallAck : {false, true}) {
    std::atomic<bool> stalling{false};
    fakes::FakeWebSocketServer srv([stallAck, &stalling](WebSocketPeer& p) {
      fakes::UpgradeRequest req;
      const bool read = p.ReadUpgrade(&req);
      if (stallAck && read) p.Accept(req);
      // Set even if reading the request failed, so that the canceller does not wait out its 20 s
      // for nothing.
      stalling = true;
      p.WaitClosed();
    });
    auto [ctx, cancel] = core::context::WithCancel(Background());
    std::thread canceller([cancel, &stalling] {
      // A fallback: should the script never get as far as stalling, the cancellation still comes
      // and the join below returns.
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (!stalling.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto s = MustClient(srv.BaseURL()).Subscribe(ctx, {"x"});
    canceller.join();
    ASSERT_FALSE(s.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << s.error().text();
  }
}

TEST(StreamTest, FullQueueEndsTheStream) {
  fakes::FakeWebSocketServer srv([](WebSocketPeer& p) {
    if (!p.Handshake()) return;
    std::string burst;
    // 300 events against a queue of 256: numbers 0 to 255 fit, and number 256 is the one that ends
    // the stream.
    for (int i = 0; i < 300; ++i) burst += WebSocketPeer::Text(Event(i));
    p.Send(burst);
    p.WaitClosed();
  });
  auto s = MustClient(srv.BaseURL()).Subscribe(Background(), {"x"});
  ASSERT_TRUE(s.has_value()) << s.error().text();
  // Nobody reads until the reader task has given up.
  while (!(*s)->Events().Closed()) std::this_thread::sleep_for(5ms);
  auto events = Drain(**s);
  // Nothing queued before the overflow may be lost or reordered, hence the checks of size, first
  // and last.
  ASSERT_EQ(events.size(), kStreamQueue);
  EXPECT_EQ(events.front().Reason, "0");
  EXPECT_EQ(events.back().Reason, "255");
  ASSERT_TRUE((*s)->Err().has_value());
  EXPECT_EQ((*s)->Err()->text(), "data service error: consumer fell behind and events were dropped");
}

TEST(StreamTest, CloseByTheOwnerEndsCleanly) {
  fakes::FakeWebSocketServer srv([](WebSocketPeer& p) {
    if (!p.Handshake()) return;
    p.Send(WebSocketPeer::Text(kTick));
    p.WaitClosed();
  });
  auto s = MustClient(srv.BaseURL()).Subscribe(Background(), {"x"});
  ASSERT_TRUE(s.has_value());
  // Takes the one event sent, so that whatever Drain() finds later would be an event that should
  // not exist.
  auto first = (*s)->Events().Recv();
  ASSERT_TRUE(first.has_value());
  // Closes from another thread while this one waits on the queue; the reader task has to wake from
  // its read and close the queue for Drain() to return.
  std::thread closer([&] { EXPECT_TRUE((*s)->Close().has_value()); });
  auto rest = Drain(**s);
  closer.join();
  EXPECT_TRUE(rest.empty());
  EXPECT_FALSE((*s)->Err().has_value());
  // A second Close() must succeed as well, while a frame write after it must be refused.
  EXPECT_TRUE((*s)->Close().has_value());
  auto write = (*s)->writeFrame(Background(), 1, "x");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().text(), "data service error: stream is closed");
}

}  // namespace
}  // namespace market_light_sdk::marketlight
