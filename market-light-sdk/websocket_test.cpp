/*
 * Pins the connection-free half of the quote stream to exact texts and bytes: the base URL split,
 * the handshake, client frames, and the commands and messages in JSON. Results that can fail are
 * asserted before they are dereferenced, so a failure ends the test instead of reading an empty
 * result. Fixed keys and masks keep the handshake and frame expectations literal; the random
 * source can only be checked by size and difference.
 */
#include "market-light-sdk/websocket.h"

#include <gtest/gtest.h>

namespace market_light_sdk::marketlight {
namespace {

TEST(WebSocketTest, StreamTargetOfABaseURL) {
  struct Case {
    std::string base;
    bool secure;
    std::string address, serverName, host, uri;
  };
  // The rows separate fields that are easy to confuse: host keeps the port and brackets as
  // written, address gains a default port, and serverName drops both, so [::1]:9000 is checked as
  // ::1. A base path stays in front of /v1/stream.
  const Case cases[] = {
      {"https://svc.example", true, "svc.example:443", "svc.example", "svc.example", "/v1/stream"},
      {"https://svc.example:8443/api", true, "svc.example:8443", "svc.example", "svc.example:8443",
       "/api/v1/stream"},
      {"http://127.0.0.1", false, "127.0.0.1:80", "127.0.0.1", "127.0.0.1", "/v1/stream"},
      {"http://[::1]:9000", false, "[::1]:9000", "::1", "[::1]:9000", "/v1/stream"},
  };
  for (const auto& c : cases) {
    auto t = targetOf(c.base);
    ASSERT_TRUE(t.has_value()) << c.base;
    EXPECT_EQ(t->secure, c.secure) << c.base;
    EXPECT_EQ(t->address, c.address) << c.base;
    EXPECT_EQ(t->serverName, c.serverName) << c.base;
    EXPECT_EQ(t->host, c.host) << c.base;
    EXPECT_EQ(t->requestURI, c.uri) << c.base;
  }
  // The request text needs just these two fields, and the key is inserted as given, without
  // encoding.
  streamTarget t{.host = "h:1", .requestURI = "/v1/stream"};
  EXPECT_EQ(upgradeRequest(t, "KEY=="),
            "GET /v1/stream HTTP/1.1\r\nHost: h:1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: KEY==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WebSocketTest, AcceptValueAndKeys) {
  // The example of RFC 6455 section 1.3.
  EXPECT_EQ(acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  auto a = secureRandom(16);
  auto b = secureRandom(16);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // 16 bytes make five groups of three plus one left over: 20 characters, then 4 more including
  // the padding, so 24.
  EXPECT_EQ(base64(*a).size(), 24u);
  // The bits split into 63, 63 and 56, giving two slashes and a 4; the URL-safe alphabet would
  // give underscores.
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

TEST(WebSocketTest, ClientFramesAreFinalMaskedAndSizedByLength) {
  const uint8_t mask[4] = {0x01, 0x02, 0x03, 0x04};
  struct Case {
    size_t n;
    std::string head;  // bytes before the key
  };
  // The sizes sit on both sides of each change in length encoding. Up to 125 the length shares the
  // mask-bit byte (0x80 + 125 = 0xFD); 126 announces two length bytes and 127 eight, high byte
  // first. Heads with zero bytes need an explicit size, or the string would stop at the first
  // zero.
  const Case cases[] = {
      {0, "\x81\x80"},
      {125, "\x81\xFD"},
      {126, std::string("\x81\xFE\x00\x7E", 4)},
      {65535, "\x81\xFE\xFF\xFF"},
      {65536, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string payload(c.n, 'a');
    std::string f = encodeFrame(wsText, payload, mask);
    ASSERT_EQ(f.size(), c.head.size() + 4 + c.n) << c.n;
    EXPECT_EQ(f.substr(0, c.head.size()), c.head) << c.n;
    EXPECT_EQ(f.substr(c.head.size(), 4), "\x01\x02\x03\x04");
    for (size_t i = 0; i < c.n; ++i) {
      // The key index starts at the payload's first byte, not the frame's: byte 0 is 0x61 ^ 0x01 =
      // 0x60, and byte 4 uses mask[0] again.
      ASSERT_EQ(static_cast<uint8_t>(f[c.head.size() + 4 + i]), 'a' ^ mask[i % 4]) << i;
    }
  }
  // The final bit 0x80 plus opcode 10 gives 0x8A, even with an empty payload.
  EXPECT_EQ(static_cast<uint8_t>(encodeFrame(wsPong, "", mask)[0]), 0x8A);
}

TEST(WebSocketTest, SubscribeCommandAndServiceMessages) {
  auto cmd = subscribeCommand({"sh600519", "a<b"});
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(*cmd, R"({"action":"subscribe","securities":["sh600519","a\u003cb"]})");

  auto m = decodeStreamMessage(
      R"({"TYPE":"event","event":{"kind":"tick","tick":{"security":"sh600519",)"
      R"("at":"2024-03-01T09:31:05+08:00","payload":{ "last" : 1705.5,"v":[1, 2]}}},"x":1})");
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Type, "event");
  ASSERT_TRUE(m->Event && m->Event->Tick);
  // The payload is kept as the raw text received, inner blanks included, not written out again
  // from parsed values.
  EXPECT_EQ(m->Event->Tick->Payload, R"({ "last" : 1705.5,"v":[1, 2]})");
  EXPECT_EQ(m->Event->Tick->At.Offset(), 8 * 3600);
  EXPECT_FALSE(m->Error.has_value());

  auto gap = decodeStreamMessage(
      R"({"type":"event","event":{"kind":"upstreamResumed","gapFrom":"2024-03-01T09:31:05Z","gapTo":"2024-03-01T09:32:00Z","tick":null}})");
  ASSERT_TRUE(gap.has_value());
  EXPECT_FALSE(gap->Event->Tick.has_value());
  EXPECT_EQ(gap->Event->GapTo.Unix() - gap->Event->GapFrom.Unix(), 55);

  // A null member reads like an absent one, but an empty error string below still counts as
  // present, so callers must test for presence rather than for text.
  auto noEvent = decodeStreamMessage(R"({"type":"event","event":null,"error":null})");
  ASSERT_TRUE(noEvent.has_value());
  EXPECT_FALSE(noEvent->Event.has_value());
  EXPECT_FALSE(noEvent->Error.has_value());
  auto emptyError = decodeStreamMessage(R"({"type":"error","error":""})");
  ASSERT_TRUE(emptyError && emptyError->Error);
  EXPECT_EQ(*emptyError->Error, "");

  // The texts are compared whole. A nested mismatch names just the innermost field, as with tick
  // inside event.
  const std::pair<std::string, std::string> bad[] = {
      {"", "unexpected end of JSON input"},
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {R"({"type":1})", "json: cannot unmarshal number 1 into field type of type string"},
      {R"({"event":"x"})", "json: cannot unmarshal string into field event of type object"},
      {R"({"event":{"tick":[]}})", "json: cannot unmarshal array into field tick of type object"},
      {R"({"event":{"tick":{"at":1}}})", "Time.UnmarshalJSON: input is not a JSON string"},
      {"{\"type\":\"event\"} x", "invalid character 'x' after top-level value"},
  };
  for (const auto& [text, want] : bad) {
    auto got = decodeStreamMessage(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), want) << text;
  }
}

}  // namespace
}  // namespace market_light_sdk::marketlight
