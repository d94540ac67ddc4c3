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

}  // namespace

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
    if (sent == "Bearer " + key) return std::nullopt;
    return Reply{.status = 401, .body = R"({"error":"invalid api key )" + sent + R"("})"};
  });
}

}  // namespace fakes
