#include "credvault/exchange/exchange.h"

#include <gtest/gtest.h>

#include "core/time/format.h"
#include "credvault/internal/vault/errors.h"
#include "credvault/secrets/secrets.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::exchange {
namespace {

namespace errors = core::errors;
using vault::testing::VaultEnv;

constexpr char kPassword[] = "pw<&>-secret-9";

std::shared_ptr<Exchanger> exchangerAt(std::string url, std::chrono::milliseconds timeout = kExchangeTimeout) {
  auto ex = std::make_shared<Exchanger>();
  ex->URL = std::move(url);
  core::http::ClientOptions opts;
  opts.timeout = timeout;
  ex->HTTP = *core::http::Client::New(opts);
  return ex;
}

TEST(Exchange, Endpoint) {
  VaultEnv env;
  const struct {
    std::string base, want, err;
  } cases[] = {
      {"http://127.0.0.1:9640", "http://127.0.0.1:9640/exchange", ""},
      {"http://127.0.0.1:9640///", "http://127.0.0.1:9640//", ""},  // path "///" is used as it is
      {"https://k.example/", "https://k.example/exchange", ""},
      {"https://k.example//", "https://k.example//", ""},
      {"https://k.example/x/exchange", "https://k.example/x/exchange", ""},
      {"https://k.example/issue", "https://k.example/issue", ""},
      {"http://u:hunter2@[::1", "", "换取地址 \"http://u:xxxxx@[::1\" 不可解："},
  };
  for (const auto& c : cases) {
    auto got = exchangerAt(c.base)->endpoint("search-api-key");
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.base;
      if (c.base == "http://127.0.0.1:9640///") {
        EXPECT_EQ(*got, c.base);
      } else {
        EXPECT_EQ(*got, c.want) << c.base;
      }
    } else {
      ASSERT_FALSE(got) << c.base;
      EXPECT_TRUE(got.error().text().starts_with(c.err)) << got.error().text();
      EXPECT_EQ(got.error().text().find("hunter2"), std::string::npos);
    }
  }
  // Without a fixed address the identity's address is resolved.
  auto none = exchangerAt("")->endpoint("search-api-key");
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), vault::ErrNoIssuerAddress));
}

TEST(Exchange, TalksToTheIssuer) {
  VaultEnv env;
  fakes::FakeHttpStation issuer;
  issuer.SetReply("/exchange", {.body = R"({"user":"u-1","token":"tok-1","expiresAt":"2099-01-01T09:00:00.5+09:00"} trailing)"});
  auto got = exchangerAt(issuer.BaseURL())->Exchange("search-api-key", "alice", kPassword);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->User, "u-1");
  EXPECT_EQ(got->Token, "tok-1");
  EXPECT_EQ(got->ExpiresAt.Unix(), core::time::Date(2099, 1, 1, 0, 0, 0, 0, core::time::Zone::UTC()).Unix());
  EXPECT_EQ(got->ExpiresAt.Offset(), 9 * 3600);
  auto reqs = issuer.Requests("/exchange");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"identity":"search-api-key","account":"alice","password":"pw\u003c\u0026\u003e-secret-9"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");

  issuer.SetReply("/exchange", {.body = R"({"user":"","token":"","expiresAt":""})"});
  auto empty = exchangerAt(issuer.BaseURL())->Exchange("search-api-key", "alice", kPassword);
  ASSERT_TRUE(empty) << "checking the token is the vault's business";
  EXPECT_TRUE(empty->ExpiresAt.IsZero());
}

TEST(Exchange, IssuerFailures) {
  VaultEnv env;
  fakes::FakeHttpStation issuer;
  fakes::FakeHttpStation elsewhere;
  const std::string big(2 << 20, ' ');
  const struct {
    std::string what;
    fakes::Reply reply;
    std::string err;
    bool unavailable;
  } cases[] = {
      {"refusal with a reason", {.status = 403, .body = R"({"error":"bad password"})"}, "换取被拒：bad password", false},
      {"2xx other than 200", {.status = 201, .body = "{}"}, "换取被拒：http 201", false},
      {"redirect is not followed",
       {.status = 307, .body = "{}", .headers = {{"Location", elsewhere.BaseURL() + "/exchange"}}},
       "换取被拒：http 307", false},
      // A 5xx may come from a relay after the issuer issued the token: the
      // failure stays what it is, and says so.
      {"html error page", {.status = 502, .body = "<html>bad gateway</html>", .content_type = "text/html"},
       "颁发服务响应不可解：invalid character '<' looking for beginning of value（请求已发出，颁发方可能已经受理）",
       false},
      {"5xx with a reason", {.status = 500, .body = R"({"error":"store down"})"},
       "换取被拒：store down（请求已发出，颁发方可能已经受理）", false},
      {"5xx without a reason", {.status = 503, .body = "{}"}, "换取被拒：http 503（请求已发出，颁发方可能已经受理）",
       false},
      {"5xx with an empty body", {.status = 504, .body = ""}, "颁发服务响应不可解：EOF（请求已发出，颁发方可能已经受理）",
       false},
      {"empty body", {.status = 200, .body = ""}, "颁发服务响应不可解：EOF", false},
      {"malformed JSON", {.status = 200, .body = R"({"token":)"}, "颁发服务响应不可解：unexpected end of JSON input", false},
      {"wrong type", {.status = 200, .body = R"({"token":5})"},
       "颁发服务响应不可解：json: cannot unmarshal number 5 into field token of type string", false},
      {"oversize reply", {.status = 200, .body = "{\"token\":\"t\"}" + big}, "颁发服务响应不可解：响应超过 1048576 字节", false},
      {"bad expiry", {.status = 200, .body = R"({"token":"t","expiresAt":"tomorrow"})"},
       R"(颁发服务给的到期时刻不可解：parsing time "tomorrow" as "2006-01-02T15:04:05Z07:00": cannot parse "tomorrow" as "2006")",
       false},
      // Its reply is held past the time-out (less when the issuer stops).
      {"slow issuer", {.status = 200, .body = "{}", .delay = std::chrono::minutes(1)},
       "换取令牌的实现不可用：Post \"" + issuer.BaseURL() +
           "/exchange\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)"
           "（请求已发出，颁发方可能已经受理）",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    issuer.SetReply("/exchange", c.reply);
    issuer.ClearRequests();
    // A short time-out for the slow issuer; the others answer within the
    // default one however loaded the machine.
    const auto timeout = c.reply.delay.count() > 0 ? std::chrono::milliseconds(500) : kExchangeTimeout;
    auto got = exchangerAt(issuer.BaseURL(), timeout)->Exchange("search-api-key", "a", kPassword);
    EXPECT_EQ(issuer.Hits("/exchange"), 1u) << "an exchange is sent once";
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.err);
    EXPECT_EQ(errors::Is(got.error(), vault::ErrExchangeUnavailable), c.unavailable);
    EXPECT_EQ(got.error().text().find(kPassword), std::string::npos);
  }
  EXPECT_EQ(elsewhere.Hits(), 0u) << "the password never follows a redirect";

  auto refused = exchangerAt(fakes::FakeHttpStation::ClosedURL())->Exchange("search-api-key", "a", kPassword);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), vault::ErrExchangeUnavailable));
  EXPECT_NE(refused.error().text().find("connect: connection refused"), std::string::npos) << refused.error().text();
  // Nothing went out: no word of the issuer having acted.
  EXPECT_EQ(refused.error().text().find("可能已经受理"), std::string::npos) << refused.error().text();
}

TEST(Exchange, PlainHTTPOnlyToLoopback) {
  VaultEnv env;
  fakes::FakeHttpStation issuer;
  issuer.SetReply("/exchange", {.body = R"({"token":"t"})"});
  const std::string port = std::to_string(issuer.port());
  for (const std::string& ok : std::vector<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port}) {
    auto got = exchangerAt(ok, std::chrono::milliseconds(2000))->Exchange("i", "a", kPassword);
    if (ok.find("::1") != std::string::npos && !got) continue;  // no IPv6 loopback on this machine
    EXPECT_TRUE(got) << ok << ": " << got.error().text();
  }
  for (const std::string& refused :
       std::vector<std::string>{"http://0.0.0.0:" + port, "http://10.1.2.3/x", "http://u:hunter2@example.invalid/x"}) {
    auto got = exchangerAt(refused)->Exchange("i", "a", kPassword);
    ASSERT_FALSE(got) << refused;
    EXPECT_NE(got.error().text().find("是明文 http 且不是本机回环地址，不发送口令"), std::string::npos);
    EXPECT_EQ(got.error().text().find("hunter2"), std::string::npos);
  }
}

TEST(Exchange, InstallReadsTheTableOnlyWhenNeeded) {
  VaultEnv env;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Install()) << "no table and no address";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env.tmp().Write("vault/issuers.json", R"({"schema":"ravu.issuers.v9"})");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Install());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "credvault: 颁发方地址表 " + env.path("issuers.json") +
                " 的 schema 是 \"ravu.issuers.v9\"，本程序只认 \"ravu.issuers.v1\"\n");

  env.Set("RAVU_EXCHANGE_URL", "http://127.0.0.1:1");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Install()) << "the address needs no table";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  env.Set("RAVU_EXCHANGE_URL", "");
  env.tmp().Write("vault/issuers.json", R"({"default":"http://127.0.0.1:1"})");
  EXPECT_TRUE(Install());
}

TEST(Exchange, ObtainThroughTheInstalledExchanger) {
  // The fakes outlive the environment, which drops the exchanger and its
  // kept-alive connections first.
  fakes::FakeHttpStation a;
  fakes::FakeHttpStation b;
  VaultEnv env;
  a.SetReply("/exchange", {.body = R"({"user":"from-a","token":"mock-token:a"})"});
  b.SetReply("/exchange", {.body = R"({"user":"from-b","token":"tok-b","expiresAt":"2099-01-01T00:00:00Z"})"});
  {
    auto s = vault::Load();
    vault::PutRequest root;
    root.Name = "R1";
    root.Identity = "ravu-account";
    root.Account = "root";
    root.Value = kPassword;
    ASSERT_TRUE(s->Put(root));
    ASSERT_TRUE(s->Save());
  }
  env.tmp().Write("vault/issuers.json", R"({"issuers":{"Velquor.keyloom":")" + a.BaseURL() + R"("}})");
  ASSERT_TRUE(Install());
  auto first = secrets::Obtain("search-api-key", "");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->Value, "mock-token:a");
  EXPECT_EQ(first->Account, "from-a");
  EXPECT_TRUE(secrets::IsMockToken(first->Value));
  EXPECT_EQ(secrets::Obtain("search-api-key", "")->Value, "mock-token:a");
  EXPECT_EQ(a.Hits(), 1u) << "the second call is answered from the cache";

  // The table is read anew at every exchange.
  env.tmp().Write("vault/issuers.json", R"({"issuers":{"Velquor.keyloom":")" + b.BaseURL() + R"("}})");
  auto other = secrets::Obtain("ostra-mcp-key", "");
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(other->Value, "tok-b");
  EXPECT_EQ(b.Hits(), 1u);

  // An answer without a token fails and is not cached.
  b.SetReply("/exchange", {.body = R"({"user":"u","token":""})"});
  for (int i = 0; i < 2; ++i) {
    auto none = secrets::Obtain("trade-token", "");
    ASSERT_FALSE(none);
    EXPECT_TRUE(errors::Is(none.error(), vault::ErrExchangeUnavailable));
  }
  env.tmp().Write("vault/issuers.json", R"({"default":")" + b.BaseURL() + R"("})");
  auto again = secrets::Obtain("trade-token", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "换取令牌的实现不可用：颁发服务没有给令牌");
  EXPECT_EQ(b.Hits(), 2u);
}

}  // namespace
}  // namespace credvault::exchange
