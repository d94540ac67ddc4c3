/*
 * Builds the reply texts that tests script into the fake peers, and puts a key check in front of
 * each peer's station. The constructors install a guard that runs before a scripted reply is
 * picked, so a refused request gets 401 and leaves queued replies in place. Scripting a tool and
 * reading its requests both go through ToolPath, which keeps them on the same path.
 */
#include "testing/fake_ai_peers/fake_ai_peers.h"

#include <cstdio>
#include <utility>

namespace fakes {

namespace {

// A JSON string literal of plain test texts (quotes and backslashes escaped).
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// The caller picks the digit case through hex and the text for a space through blank. Encoding
// goes byte by byte, so a two-byte character such as C3 A9 becomes %C3%A9 with upper-case digits.
std::string percent(std::string_view s, const char* hex, const char* blank) {
  std::string out;
  // The bytes are taken as unsigned because a negative char would index before the start of hex.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += blank;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string goJSON(std::string_view s) {
  std::string out;
  auto u = [&](unsigned code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      u(c);
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // In UTF-8 these two characters are E2 80 A8 and E2 80 A9. One escape replaces all three
      // bytes, hence the extra step of two; other bytes from 0x80 up are copied unchanged.
      u(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string EchoedKey(std::string_view key) {
  const std::string query = percent(key, "0123456789ABCDEF", "+");
  // The last part encodes the finished query text, so its percent signs are escaped again: "<"
  // gives %3C, then %253C.
  return "rejected query=" + query + " form=" + percent(key, "0123456789abcdef", "%20") + " json=\"" +
         goJSON(key) + "\" twice=" + percent(query, "0123456789ABCDEF", "+");
}

std::string EnvelopeOK(std::string_view data_json) {
  return R"({"success":true,"data":)" + std::string(data_json) + "}";
}

std::string EnvelopeFailed(std::string_view code, std::string_view message,
                           std::string_view suggestion) {
  return R"({"success":false,"error":{"code":)" + quoted(code) + R"(,"message":)" +
         quoted(message) + R"(,"suggestion":)" + quoted(suggestion) + "}}";
}

std::string EmbeddingVectors(size_t n, size_t dims) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '[';
    for (size_t j = 0; j < dims; ++j) {
      if (j > 0) out += ',';
      char num[32];
      // Seventeen significant digits let a double survive printing and parsing; i = 1, j = 1
      // prints 1.000244140625.
      std::snprintf(num, sizeof num, "%.17g", static_cast<double>(i) + static_cast<double>(j) / 4096.0);
      out += num;
    }
    out += ']';
  }
  return out + "]";
}

FakeAssetPlatform::FakeAssetPlatform(std::string key, std::string prefix)
    : prefix_(std::move(prefix)) {
  server_.SetGuard([key = std::move(key)](const Recorded& r) -> std::optional<Reply> {
    std::string sent = r.Header("X-MCP-API-KEY");
    // A missing header reads as an empty string, so such a request is refused too unless the key
    // itself is empty.
    if (sent == key) return std::nullopt;
    return Reply{.status = 401, .body = "  denied " + sent + "  ", .content_type = "text/plain"};
  });
}

std::string FakeAssetPlatform::ToolPath(std::string_view tool) const {
  return prefix_ + "/" + std::string(tool);
}

void FakeAssetPlatform::SetTool(std::string_view tool, Reply reply) {
  server_.SetReply(ToolPath(tool), std::move(reply));
}

void FakeAssetPlatform::QueueTool(std::string_view tool, Reply reply) {
  server_.QueueReply(ToolPath(tool), std::move(reply));
}

std::vector<Recorded> FakeAssetPlatform::Requests(std::string_view tool) const {
  return server_.Requests(ToolPath(tool));
}

FakeSearchGateway::FakeSearchGateway(std::string key, std::string path) : path_(std::move(path)) {
  server_.SetGuard([key = std::move(key)](const Recorded& r) -> std::optional<Reply> {
    std::string sent = r.Header("Authorization");
    // The whole header value is compared, case and the single space included, so "bearer" in lower
    // case is refused even with the right key.
    if (sent == "Bearer " + key) return std::nullopt;
    return Reply{.status = 401, .body = R"({"error":"invalid api key )" + sent + R"("})"};
  });
}

}  // namespace fakes
