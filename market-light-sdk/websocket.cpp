/*
 * Holds the parts of the stream's protocol that need no connection: the dial target, the upgrade
 * request and its check value, client frames, and the JSON commands and messages. The stream code
 * calls them in about that order and does the reading and writing itself. Messages are decoded in
 * two steps, first into wire types that mirror the JSON, then into the types given to callers.
 */
#include "market-light-sdk/websocket.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64/base64.h"
#include "core/json/json.h"
#include "core/json/raw_value.h"
#include "core/json/time_value.h"
#include "core/url/url.h"

namespace market_light_sdk::marketlight {

namespace errors = core::errors;
namespace json = core::json;
using errors::Fail;

errors::Result<streamTarget> targetOf(std::string_view baseURL) {
  auto u = core::url::Parse(std::string(baseURL) + "/v1" + "/stream");
  RETURN_IF_ERROR(u);
  streamTarget t;
  t.secure = u->scheme == "https";
  t.host = u->host;
  t.address = u->host;
  if (u->Port().empty()) t.address += t.secure ? ":443" : ":80";
  t.serverName = u->Hostname();
  t.requestURI = u->RequestURI();
  return t;
}

errors::Result<std::string> secureRandom(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes returns 1 on success. Any other result becomes an error, so no key is made from the
  // zero-filled buffer.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail(errors::Error::New("crypto/rand: the secure random source failed"));
  }
  return out;
}

std::string base64(std::string_view bytes) { return core::base64::Encode(bytes); }

// The protocol hashes the key's base64 text as sent, not the 16 bytes behind it, joined with a
// fixed string. SHA-1 gives 20 bytes, which encode to 28 characters.
std::string acceptFor(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string upgradeRequest(const streamTarget& t, std::string_view key) {
  std::string req = "GET " + t.requestURI + " HTTP/1.1\r\n";
  req += "Host: " + t.host + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  req += "Sec-WebSocket-Key: ";
  req += key;
  req += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return req;
}

// Builds one complete, masked frame; the caller supplies a new mask for each. An empty payload
// still gives 6 bytes: two of header and four of mask.
std::string encodeFrame(uint8_t opcode, std::string_view payload, const uint8_t mask[4]) {
  std::string out;
  // 14 is the longest prefix: 2 header bytes, 8 of length and 4 of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 65535) {
    // 0xFE is the mask bit with 126, announcing a two-byte length, high byte first: 300 is sent as
    // 01 2C. Below, 0xFF is the mask bit with 127, for eight bytes.
    out.push_back(static_cast<char>(0xFE));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0xFF));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  size_t start = out.size();
  out.append(payload);
  // The mask bytes themselves stay readable in front, and the payload is combined with them in
  // turn from its own first byte, so i counts from start.
  for (size_t i = 0; i < n; ++i) out[start + i] = static_cast<char>(out[start + i] ^ mask[i % 4]);
  return out;
}

errors::Result<std::string> subscribeCommand(const std::vector<std::string>& securities) {
  json::Writer w(json::WriterOptions{.indent = false});
  w.BeginObject();
  w.Field("action", "subscribe");
  w.Field("securities", securities);
  w.EndObject();
  return w.Finish();
}

namespace {

// The message as it arrives. The payload is kept as a view into the parsed
// text until the message is whole, then copied out as that text.
struct wireTick {
  std::string Security;
  core::time::Time At;
  json::RawValue Payload;
  static const json::Fields<wireTick>& JSONFields() {
    static const json::Fields<wireTick> fields{
        {"security", &wireTick::Security},
        {"at", &wireTick::At},
        {"payload", &wireTick::Payload},
    };
    return fields;
  }
};

struct wireEvent {
  std::string Kind;
  std::optional<wireTick> Tick;
  std::string Reason;
  core::time::Time GapFrom;
  core::time::Time GapTo;
  static const json::Fields<wireEvent>& JSONFields() {
    static const json::Fields<wireEvent> fields{
        {"kind", &wireEvent::Kind},
        {"tick", &wireEvent::Tick},
        {"reason", &wireEvent::Reason},
        {"gapFrom", &wireEvent::GapFrom},
        {"gapTo", &wireEvent::GapTo},
    };
    return fields;
  }
};

// The optional members keep "absent" apart from "empty"; the stream code relies on this to pass
// over an error message without a text.
struct wireMessage {
  std::string Type;
  std::vector<std::string> Securities;
  std::optional<wireEvent> Event;
  std::optional<std::string> Error;
  static const json::Fields<wireMessage>& JSONFields() {
    static const json::Fields<wireMessage> fields{
        {"type", &wireMessage::Type},
        {"securities", &wireMessage::Securities},
        {"event", &wireMessage::Event},
        {"error", &wireMessage::Error},
    };
    return fields;
  }
};

}  // namespace

errors::Result<streamMessage> decodeStreamMessage(std::string_view text) {
  auto doc = json::Parse(text);
  RETURN_IF_ERROR(doc);
  wireMessage w;
  if (auto st = json::DecodeValue(doc->root(), &w, json::Mode::kLenient, ""); !st) {
    return Fail(st.error());
  }
  streamMessage m{std::move(w.Type), std::move(w.Securities), std::nullopt, std::move(w.Error)};
  if (w.Event) {
    wireEvent& e = *w.Event;
    m.Event.emplace();
    m.Event->Kind = std::move(e.Kind);
    if (e.Tick) {
      std::string payload;
      // The view points into doc, so its text must be copied before doc goes away at the end of
      // this function. The copy keeps the service's own spelling, such as {"last":1705.5}.
      if (e.Tick->Payload.present) payload = doc->RawText(e.Tick->Payload.value);
      m.Event->Tick = StreamTick{std::move(e.Tick->Security), e.Tick->At, std::move(payload)};
    }
    m.Event->Reason = std::move(e.Reason);
    m.Event->GapFrom = e.GapFrom;
    m.Event->GapTo = e.GapTo;
  }
  return m;
}

}  // namespace market_light_sdk::marketlight
