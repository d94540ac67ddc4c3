#include "market-light-sdk/websocket.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64/base64.h"
#include "core/json/json.h"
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
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail(errors::Error::New("crypto/rand: the secure random source failed"));
  }
  return out;
}

std::string base64(std::string_view bytes) { return core::base64::Encode(bytes); }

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

std::string encodeFrame(uint8_t opcode, std::string_view payload, const uint8_t mask[4]) {
  std::string out;
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 65535) {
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

errors::Status decodeTick(const json::Document& doc, const json::Value& v, StreamTick* out) {
  json::ObjectDecoder d(v, json::Mode::kLenient);
  d.Field("security", &out->Security);
  d.Field("at", &out->At);
  d.Custom("payload", [&doc, out](const json::Value& p) -> errors::Status {
    out->Payload = std::string(doc.RawText(p));
    return {};
  });
  return d.Finish();
}

errors::Status decodeEvent(const json::Document& doc, const json::Value& v, StreamEvent* out) {
  json::ObjectDecoder d(v, json::Mode::kLenient);
  d.Field("kind", &out->Kind);
  d.Custom("tick", [&doc, out](const json::Value& t) -> errors::Status {
    if (t.is_null()) {
      out->Tick.reset();
      return {};
    }
    if (!t.is_object()) return Fail(json::TypeError(t, "tick", "object"));
    if (!out->Tick) out->Tick.emplace();
    return decodeTick(doc, t, &*out->Tick);
  });
  d.Field("reason", &out->Reason);
  d.Field("gapFrom", &out->GapFrom);
  d.Field("gapTo", &out->GapTo);
  return d.Finish();
}

}  // namespace

errors::Result<streamMessage> decodeStreamMessage(std::string_view text) {
  auto doc = json::Parse(text);
  RETURN_IF_ERROR(doc);
  streamMessage m;
  json::ObjectDecoder d(doc->root(), json::Mode::kLenient);
  d.Field("type", &m.Type);
  d.Field("securities", &m.Securities);
  d.Custom("event", [&doc, &m](const json::Value& e) -> errors::Status {
    if (e.is_null()) {
      m.Event.reset();
      return {};
    }
    if (!e.is_object()) return Fail(json::TypeError(e, "event", "object"));
    if (!m.Event) m.Event.emplace();
    return decodeEvent(*doc, e, &*m.Event);
  });
  d.Field("error", &m.Error);
  if (auto st = d.Finish(); !st) return Fail(st.error());
  return m;
}

}  // namespace market_light_sdk::marketlight
