/*
 * Checks Embed against a fake HTTP station: what it sends, which batches it refuses by itself, and
 * how replies that do not fit become errors. Clients come from OpenWithEmbedding, and the
 * station's canned reply for "/embed" decides the outcome of a call.
 */
#include <gtest/gtest.h>

#include "airesearch-sdk/aiquery/aiquery.h"
#include "testing/fake_ai_peers/fake_ai_peers.h"

namespace airesearch_sdk::aiquery {
namespace {

namespace errors = core::errors;
using core::context::Background;
using fakes::FakeHttpStation;
using fakes::Reply;

constexpr char kEmbedKey[] = "mcp-key-0123456789";

// The platform address only has to pass Open's check of its form, because these tests call nothing
// but Embed. EXPECT is used since ASSERT works only in functions that return void.
Client OpenWithEmbedding(const std::string& embed) {
  auto c = Open({.Endpoint = "http://127.0.0.1:1", .APIKey = kEmbedKey, .EmbeddingEndpoint = embed});
  EXPECT_TRUE(c.has_value()) << c.error().text();
  return *c;
}

TEST(EmbedTest, SendsTheTextsUntrimmedAndNoKey) {
  FakeHttpStation svc;
  svc.SetReply("/embed", {.body = fakes::EmbeddingVectors(2, EmbeddingDimensions)});
  // The added slash must not lead to "//embed"; the request is looked up under "/embed" below.
  Client c = OpenWithEmbedding(svc.BaseURL() + "/");
  auto r = c.Embed(Background(), {" a b ", "<c>"});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].size(), EmbeddingDimensions);
  EXPECT_EQ((*r)[1][0], 1.0);
  // 1023/4096 has a power of two below the line, so the sum is exact in a double and plain
  // equality holds.
  EXPECT_EQ((*r)[1][1023], 1.0 + 1023.0 / 4096.0);
  auto reqs = svc.Requests("/embed");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"inputs":[" a b ","\u003cc\u003e"]})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The platform key must not reach the embedding service.
  EXPECT_EQ(reqs[0].Header("X-MCP-API-KEY"), "");
}

TEST(EmbedTest, ChecksBeforeSending) {
  FakeHttpStation svc;
  Client c = OpenWithEmbedding(svc.BaseURL());
  // The input list is empty too, so this also shows that the missing backend is reported before
  // the batch is looked at.
  auto missing = OpenWithEmbedding(" ").Embed(Background(), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "aiquery: embedding backend is not configured");
  EXPECT_TRUE(errors::Is(missing.error(), ErrEmbeddingNotConfigured));

  struct Case {
    std::vector<std::string> inputs;
    std::string want;
  };
  const Case cases[] = {
      {{}, "aiquery: invalid request: at least one input text is required"},
      {std::vector<std::string>(33, "x"), "aiquery: invalid request: batch size must be at most 32, got 33"},
      {{"a", " \u3000", ""}, "aiquery: invalid request: input 1 is empty"},
  };
  for (const auto& tc : cases) {
    auto r = c.Embed(Background(), tc.inputs);
    ASSERT_FALSE(r.has_value()) << tc.want;
    EXPECT_EQ(r.error().text(), tc.want);
    EXPECT_TRUE(errors::Is(r.error(), ErrBadQuery));
  }
  EXPECT_EQ(svc.Hits(), 0u);
  // 32 texts is the largest batch.
  svc.SetReply("/embed", {.body = fakes::EmbeddingVectors(32, EmbeddingDimensions)});
  EXPECT_TRUE(c.Embed(Background(), std::vector<std::string>(32, "x")).has_value());
}

TEST(EmbedTest, RepliesThatDoNotFitAreUpstreamFailures) {
  FakeHttpStation svc;
  Client c = OpenWithEmbedding(svc.BaseURL());
  const std::string up = "aiquery: upstream failure: ";
  struct Case {
    Reply reply;
    std::string want;
  };
  // Every case sends three inputs. The number of vectors is checked before their lengths, so two
  // good vectors fail on the count. In the spliced case substr(1) drops the opening bracket,
  // giving [1] and two full vectors: the count fits and vector 0 fails on its length. A 401 here
  // is an upstream failure, not ErrUnauthorized, and an echoed platform key is masked.
  const Case cases[] = {
      {{.body = fakes::EmbeddingVectors(2, 1024)}, up + "embed returned 2 vectors for 3 inputs"},
      {{.body = "null"}, up + "embed returned 0 vectors for 3 inputs"},
      {{.body = "[" + std::string("[1],") + fakes::EmbeddingVectors(2, 1024).substr(1)},
       up + "vector 0 has 1 dimensions, expected 1024"},
      {{.body = fakes::EmbeddingVectors(3, 1023)}, up + "vector 0 has 1023 dimensions, expected 1024"},
      {{.body = R"([[1,"x"]])"},
       up + "invalid embed response: json: cannot unmarshal string into value of type float64"},
      {{.body = "{}"},
       up + "invalid embed response: json: cannot unmarshal object into value of type [][]float64"},
      {{.status = 401, .body = " no "}, up + "embed status 401: no"},
      {{.status = 500, .body = std::string("echo ") + kEmbedKey}, up + "embed status 500: echo ***"},
      {{.body = "[[1,2]]", .cut_after = 3}, up + "read embed response: unexpected EOF"},
  };
  for (const auto& tc : cases) {
    svc.SetReply("/embed", tc.reply);
    auto r = c.Embed(Background(), {"a", "b", "c"});
    ASSERT_FALSE(r.has_value()) << tc.want;
    EXPECT_EQ(r.error().text(), tc.want);
    EXPECT_TRUE(errors::Is(r.error(), ErrUpstream));
  }

  const std::string closed = FakeHttpStation::ClosedURL();
  auto r = OpenWithEmbedding(closed).Embed(Background(), {"a"});
  ASSERT_FALSE(r.has_value());
  // Only the start is compared; what follows "dial tcp" is left open.
  EXPECT_TRUE(r.error().text().starts_with(up + "embed: Post \"" + closed + "/embed\": dial tcp"))
      << r.error().text();
}

}  // namespace
}  // namespace airesearch_sdk::aiquery
