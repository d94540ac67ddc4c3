// WebSocket client pieces of the quote stream that need no connection:
// where a base URL's stream lives, the opening handshake's texts, the
// client frame encoding, and reading a service message. Used by stream.cpp;
// pure functions apart from the secure random source, safe from any thread.
#ifndef MARKET_LIGHT_SDK_WEBSOCKET_H_
#define MARKET_LIGHT_SDK_WEBSOCKET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "market-light-sdk/stream.h"

namespace market_light_sdk::marketlight {

inline constexpr uint8_t wsContinuation = 0;
inline constexpr uint8_t wsText = 1;
inline constexpr uint8_t wsClose = 8;
inline constexpr uint8_t wsPing = 9;
inline constexpr uint8_t wsPong = 10;

// Where the stream of a base URL is reached.
struct streamTarget {
  bool secure = false;
  std::string address{};     // host:port dialled (":443" or ":80" added when none)
  std::string serverName{};  // host name checked against the certificate
  std::string host{};        // the Host header: the URL's host as written
  std::string requestURI{};  // path and query
};
// base + "/v1/stream"; a URL that does not parse fails with the parser's error.
core::errors::Result<streamTarget> targetOf(std::string_view baseURL);

// n bytes from the secure random source.
core::errors::Result<std::string> secureRandom(size_t n);
// Base64 (standard alphabet, padded).
std::string base64(std::string_view bytes);
// The Sec-WebSocket-Accept value that answers a key.
std::string acceptFor(std::string_view key);
// The upgrade request, sent in one write.
std::string upgradeRequest(const streamTarget& t, std::string_view key);

// A final, masked client frame: header, the 4-byte key, the masked payload.
std::string encodeFrame(uint8_t opcode, std::string_view payload, const uint8_t mask[4]);

// {"action":"subscribe","securities":[...]}
core::errors::Result<std::string> subscribeCommand(const std::vector<std::string>& securities);

// A text message of the service: {"type","securities"?,"event"?,"error"?}.
struct streamMessage {
  std::string Type;
  std::vector<std::string> Securities;
  std::optional<StreamEvent> Event;
  std::optional<std::string> Error;
};
// Reads a message; undeclared members are ignored, keys match without
// regard to case. The event's Raw is not set here.
core::errors::Result<streamMessage> decodeStreamMessage(std::string_view text);

}  // namespace market_light_sdk::marketlight

#endif  // MARKET_LIGHT_SDK_WEBSOCKET_H_
