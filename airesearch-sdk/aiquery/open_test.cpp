/*
 * Checks how Open turns a Config into the addresses a Client will use, or into an ErrNotConfigured
 * error, without sending any request. It also pins the scheme and port of the built-in endpoints
 * and how the error kinds relate to one another.
 */
#include <gtest/gtest.h>

#include "airesearch-sdk/aiquery/aiquery.h"

namespace airesearch_sdk::aiquery {
namespace {

namespace errors = core::errors;

TEST(OpenTest, AddressesKeyAndEmbeddingBase) {
  struct Case {
    Config config;
    std::string endpoint, embed;  // on success
    std::string err;              // else the error text
  };
  // The private endpoint has a default prefix of its own, without "/api", and is recognised with
  // or without a trailing slash.
  const std::string priv = privatePlatformEndpoint();
  const std::string deflt = defaultPlatformEndpoint();
  const Case cases[] = {
      {{.Endpoint = " http://h:1/// ", .APIKey = "k"}, "http://h:1/api/asset/mcp/tools", "", ""},
      {{.Endpoint = "https://h", .APIKey = "k"}, "https://h/api/asset/mcp/tools", "", ""},
      {{.Endpoint = " \u3000", .APIKey = "k"}, deflt + "/api/asset/mcp/tools", "", ""},
      {{.Endpoint = "///", .APIKey = "k"}, deflt + "/api/asset/mcp/tools", "", ""},
      {{.Endpoint = priv, .APIKey = "k"}, priv + "/asset/mcp/tools", "", ""},
      {{.Endpoint = priv + "/", .APIKey = "k"}, priv + "/asset/mcp/tools", "", ""},
      {{.Endpoint = "http://h", .Prefix = "/", .APIKey = "k"}, "http://h/api/asset/mcp/tools", "", ""},
      {{.Endpoint = "http://h", .Prefix = " /v2/tools// ", .APIKey = "k"}, "http://h/v2/tools", "",
       ""},
      {{.Endpoint = "http://h", .APIKey = "k", .EmbeddingEndpoint = " http://e:9/ "},
       "http://h/api/asset/mcp/tools", "http://e:9", ""},
      // The embedding base is taken as given, without a check of its form.
      {{.Endpoint = "http://h", .APIKey = "k", .EmbeddingEndpoint = "not a url/"},
       "http://h/api/asset/mcp/tools", "not a url", ""},
      {{.Endpoint = "HTTP://h", .APIKey = "k"}, "", "",
       R"(aiquery: capability is not configured: endpoint must be an http(s) URL, got "HTTP://h")"},
      {{.Endpoint = "h:7776", .APIKey = "k"}, "", "",
       R"(aiquery: capability is not configured: endpoint must be an http(s) URL, got "h:7776")"},
      {{.Endpoint = "http://h", .Prefix = "tools", .APIKey = "k"}, "", "",
       R"(aiquery: capability is not configured: prefix must start with '/', got "tools")"},
      {{.Endpoint = "http://h", .APIKey = " \t\u3000"}, "", "",
       "aiquery: capability is not configured: an X-MCP-API-KEY is required"},
      // The endpoint is checked first.
      {{.Endpoint = "ftp://h", .APIKey = ""}, "", "",
       R"(aiquery: capability is not configured: endpoint must be an http(s) URL, got "ftp://h")"},
  };
  for (const auto& tc : cases) {
    auto c = Open(tc.config);
    if (tc.err.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a client that opened.
      ASSERT_TRUE(c.has_value()) << tc.config.Endpoint << ": " << c.error().text();
      EXPECT_EQ(c->Endpoint(), tc.endpoint);
      EXPECT_EQ(c->EmbeddingEndpoint(), tc.embed);
    } else {
      ASSERT_FALSE(c.has_value()) << tc.config.Endpoint;
      EXPECT_EQ(c.error().text(), tc.err);
      EXPECT_TRUE(errors::Is(c.error(), ErrNotConfigured));
    }
  }
}

// Only scheme and port are pinned, so a host can change without touching this test.
TEST(OpenTest, BuiltInEndpointsArePlainHTTPOnTheirPorts) {
  EXPECT_TRUE(defaultPlatformEndpoint().starts_with("http://"));
  EXPECT_TRUE(defaultPlatformEndpoint().ends_with(":7776"));
  EXPECT_TRUE(privatePlatformEndpoint().starts_with("http://"));
  EXPECT_TRUE(privatePlatformEndpoint().ends_with(":8080"));
}

TEST(OpenTest, KindsAreDistinctAndBackendUnavailableIsAPlatformFailure) {
  errors::Error sbu = ErrSearchBackendUnavailable;
  EXPECT_EQ(sbu.text(),
            "aiquery: platform reported failure: search backend unavailable (cannot answer, not "
            "an empty answer)");
  // The relation runs one way: an unavailable search backend is a platform failure, but a platform
  // failure in general does not say that the backend is unavailable.
  EXPECT_TRUE(errors::Is(sbu, ErrPlatform));
  EXPECT_FALSE(errors::Is(errors::Error(ErrPlatform), ErrSearchBackendUnavailable));
  // ErrSearchBackendUnavailable is left out because it also matches ErrPlatform, which would break
  // the rule below that a kind matches itself alone.
  const errors::Kind* kinds[] = {&ErrNotConfigured, &ErrBadQuery, &ErrUnauthorized, &ErrPlatform,
                                 &ErrUpstream, &ErrEmbeddingNotConfigured};
  for (const auto* a : kinds) {
    for (const auto* b : kinds) EXPECT_EQ(errors::Is(errors::Error(*a), *b), a == b) << a->text();
  }
}

}  // namespace
}  // namespace airesearch_sdk::aiquery
