// Fake peers of the AI research clients for tests, each an HTTP server on
// 127.0.0.1 with an ephemeral port (a FakeHttpStation underneath: replies
// scripted per case, every request recorded with its headers and body).
//
// - FakeAssetPlatform: the data-asset platform's tool calls, POST
//   <prefix>/<tool>. A request whose X-MCP-API-KEY is not the platform's key
//   gets 401 with the body "  denied <the key sent>  " (blanks included, so
//   tests see trimming and masking). Scripted replies use the envelope
//   helpers below.
// - The embedding service needs no key: a plain FakeHttpStation scripted on
//   "/embed" with EmbeddingVectors().
// - FakeSearchGateway: the web search gateway at one path. A request whose
//   authorization is not "Bearer <key>" gets 401 with
//   {"error":"invalid api key <the header sent>"}.
//
//   fakes::FakeAssetPlatform p("k-0123456789");
//   p.SetTool("search-tables", {.body = fakes::EnvelopeOK(R"({"matches":[]})")});
//   ... client with Endpoint = p.Endpoint(), APIKey = "k-0123456789" ...
//   EXPECT_EQ(p.Requests("search-tables")[0].body, R"({"query":"x"})");
//
// Thread safety: as FakeHttpStation, every method from any thread.
#ifndef TESTING_FAKE_AI_PEERS_FAKE_AI_PEERS_H_
#define TESTING_FAKE_AI_PEERS_FAKE_AI_PEERS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_http_station/fake_http_station.h"

namespace fakes {

// {"success":true,"data":<data_json>}; the data is JSON text.
std::string EnvelopeOK(std::string_view data_json);
// {"success":false,"error":{"code":..,"message":..,"suggestion":..}}.
std::string EnvelopeFailed(std::string_view code, std::string_view message,
                           std::string_view suggestion);
// An error text that echoes `key` the ways services do, encoded by hand
// here (not by the code under test): "rejected query=<Q> form=<q>
// json=\"<J>\" twice=<QQ>", where Q is the key as a query value (upper-case
// hex, "+" for a blank), q the same with lower-case hex and "%20" for a
// blank, J the key inside a JSON string as Go writes it (\u003c \u003e
// \u0026 for < > &, \" and \\, control characters and U+2028/U+2029 as
// \uXXXX), and QQ is Q encoded once more as a query value (a blank's "+"
// becomes "%2B": "my%2Bsecret%2Bkey").
// Scripted as a reply body, it makes an echoing platform or gateway.
std::string EchoedKey(std::string_view key);
// A JSON array of n vectors of dims numbers; element j of vector i is
// i + j / 4096 (exact in binary, so tests can compare printed values).
std::string EmbeddingVectors(size_t n, size_t dims);

class FakeAssetPlatform {
 public:
  explicit FakeAssetPlatform(std::string key, std::string prefix = "/api/asset/mcp/tools");

  // "http://127.0.0.1:<port>", without the prefix.
  std::string Endpoint() const { return server_.BaseURL(); }
  // The prefix and the tool: "/api/asset/mcp/tools/search-tables".
  std::string ToolPath(std::string_view tool) const;

  void SetTool(std::string_view tool, Reply reply);
  void QueueTool(std::string_view tool, Reply reply);
  // Requests of one tool (guarded ones included), in arrival order.
  std::vector<Recorded> Requests(std::string_view tool) const;

  FakeHttpStation& server() { return server_; }

 private:
  std::string prefix_;
  FakeHttpStation server_;
};

class FakeSearchGateway {
 public:
  explicit FakeSearchGateway(std::string key, std::string path = "/api/internal/ravu_search");

  // The full search address: "http://127.0.0.1:<port><path>".
  std::string URL() const { return server_.BaseURL() + path_; }

  void SetReply(Reply reply) { server_.SetReply(path_, std::move(reply)); }
  void QueueReply(Reply reply) { server_.QueueReply(path_, std::move(reply)); }
  std::vector<Recorded> Requests() const { return server_.Requests(path_); }

  FakeHttpStation& server() { return server_; }

 private:
  std::string path_;
  FakeHttpStation server_;
};

}  // namespace fakes

#endif  // TESTING_FAKE_AI_PEERS_FAKE_AI_PEERS_H_
