// Unit tables of the pieces the subprocess tests cannot single out.
#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "trade-sdk-cmd/ravu-trade/frame.h"

namespace trade_sdk_cmd::ravu_trade {
namespace {

namespace errors = core::errors;
namespace http = core::http;
namespace trade = trade_sdk::trade;

// Calls buildPlaceRequest directly, with no client or transport, and compares whole error texts,
// so rewording a message there means changing this table too.
TEST(PlaceRequestTest, EveryArgumentIsCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string arg;
    flags f;
    std::string error;  // "" when accepted
    trade::Money price;
    trade::Shares qty;
  };
  // A valid order that most rows start from, so that a refused row differs from it only in the
  // field under test.
  const flags good{.id = "A1", .side = "buy", .price = "169000", .qty = "100"};
  // Works on a fresh copy each time, so a change made for one row cannot leak into the next.
  auto with = [&](auto change) {
    flags f = good;
    change(f);
    return f;
  };
  // The rows pin the edges of each check. A leading plus is accepted, so "+100" gives 100, and
  // 9223372036854775807 (INT64_MAX) passes while one more is refused. The side must match exactly,
  // with no trimming or case folding, whereas an id made only of blanks, the ideographic space
  // U+3000 included, counts as missing.
  const Case cases[] = {
      {"600000", good, "", 169000, 100},
      {"sh 600000", with([](flags& f) { f.side = "sell"; f.price = "+100"; f.qty = "+1"; }), "", 100, 1},
      {"600000", with([](flags& f) { f.price = "9223372036854775807"; }), "", INT64_MAX, 100},
      {"", good, "place 需要一个证券代码", 0, 0},
      {"600000", with([](flags& f) { f.id = ""; }), "place 必须给 -id（由调用方生成，幂等重试要用同一个值）", 0, 0},
      {"600000", with([](flags& f) { f.id = " \t\u3000"; }), "place 必须给 -id（由调用方生成，幂等重试要用同一个值）", 0, 0},
      {"600000", with([](flags& f) { f.side = "BUY"; }), "-side 要是 buy 或 sell，收到 \"BUY\"", 0, 0},
      {"600000", with([](flags& f) { f.side = " buy"; }), "-side 要是 buy 或 sell，收到 \" buy\"", 0, 0},
      {"600000", with([](flags& f) { f.side = ""; }), "-side 要是 buy 或 sell，收到 \"\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "16.90"; }), "-price 要是正整数（最小货币单位），收到 \"16.90\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "0"; }), "-price 要是正整数（最小货币单位），收到 \"0\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "-5"; }), "-price 要是正整数（最小货币单位），收到 \"-5\"", 0, 0},
      {"600000", with([](flags& f) { f.price = " 5"; }), "-price 要是正整数（最小货币单位），收到 \" 5\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "1_000"; }), "-price 要是正整数（最小货币单位），收到 \"1_000\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "0x10"; }), "-price 要是正整数（最小货币单位），收到 \"0x10\"", 0, 0},
      {"600000", with([](flags& f) { f.price = "9223372036854775808"; }),
       "-price 要是正整数（最小货币单位），收到 \"9223372036854775808\"", 0, 0},
      {"600000", with([](flags& f) { f.price = ""; }), "-price 要是正整数（最小货币单位），收到 \"\"", 0, 0},
      {"600000", with([](flags& f) { f.qty = "1e2"; }), "-qty 要是正整数股数，收到 \"1e2\"", 0, 0},
      {"600000", with([](flags& f) { f.qty = "100股"; }), "-qty 要是正整数股数，收到 \"100股\"", 0, 0},
      // The first fault found is the one reported.
      {"", with([](flags& f) { f.id = ""; f.side = "x"; }), "place 需要一个证券代码", 0, 0},
  };
  for (const auto& c : cases) {
    auto got = buildPlaceRequest(c.arg, c.f);
    // An empty error text marks a row that must be accepted. Refused rows stop at the continue, so
    // their zero price and quantity are never compared.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.error;
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.arg << ": " << got.error().text();
    EXPECT_EQ(got->ID, c.f.id);
    // The security keeps its inner blank: "sh 600000" arrives unchanged.
    EXPECT_EQ(got->Security, c.arg);
    EXPECT_EQ(got->Side, c.f.side);
    EXPECT_EQ(got->Price, c.price);
    EXPECT_EQ(got->Quantity, c.qty);
  }
  // The id travels as typed, blanks included.
  auto padded = buildPlaceRequest("600000", with([](flags& f) { f.id = " A1 "; }));
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->ID, " A1 ");
}

// Checks that describe puts the retry advice and request id after the text of a refusal, and
// passes errors of other kinds through as they are.
TEST(DescribeTest, RefusalsTellWhetherToRetry) {
  // The TradeError is attached as a detail, so its Retryable and RequestID fields travel with the
  // error beside the plain text.
  auto refusal = [](int status, bool retryable, std::string id) {
    auto te = std::make_shared<trade::TradeError>();
    te->Status = status;
    te->Code = "c";
    te->Message = "m";
    te->Retryable = retryable;
    te->RequestID = std::move(id);
    return errors::WithDetail(te->Error(), te);
  };
  const errors::Kind other{"other"};
  struct Case {
    errors::Error err;
    std::string text;
  };
  // In the wrapped row the "outer: " prefix survives and the advice still comes once, at the very
  // end. An empty request id is shown as "requestId=" and not dropped.
  const Case cases[] = {
      {refusal(409, false, "req-7"), "trade surface 409 c: m（不可重试，requestId=req-7）"},
      {refusal(503, true, ""), "trade surface 503 c: m（可重试，requestId=）"},
      {core::fmt::Errorf("outer: %w", refusal(500, true, "r")), "outer: trade surface 500 c: m（可重试，requestId=r）"},
      {errors::Error(trade::ErrModeRefused), "server mode is not the one this client requires"},
      {errors::Error(other), "other"},
  };
  // Each kind is compared with what the original error answers, not with a fixed true, because the
  // table mixes errors that match a kind with errors that do not.
  for (const auto& c : cases) {
    errors::Error got = describe(c.err);
    EXPECT_EQ(got.text(), c.text);
    // The kinds of the cause stay testable.
    EXPECT_EQ(errors::Is(got, trade::ErrTrade), errors::Is(c.err, trade::ErrTrade)) << c.text;
    EXPECT_EQ(errors::Is(got, trade::ErrModeRefused), errors::Is(c.err, trade::ErrModeRefused)) << c.text;
  }

  // A refusal that may have been acted on (a 5xx to an order) keeps its
  // retry advice, and the note follows on a line of its own.
  errors::Error acted = errors::Join(refusal(502, false, "r-2").text(), &trade::ErrMayHaveActed,
                                     refusal(502, false, "r-2"));
  errors::Error got = describe(acted, "note");
  EXPECT_EQ(got.text(), "trade surface 502 c: m（不可重试，requestId=r-2）\nnote");
  // Both kinds must survive the added text, since callers test the kind and not the wording.
  EXPECT_TRUE(errors::Is(got, trade::ErrTrade));
  EXPECT_TRUE(errors::Is(got, trade::ErrMayHaveActed));
  EXPECT_EQ(describe(acted).text(), "trade surface 502 c: m（不可重试，requestId=r-2）") << "no note given";
}

// Stands in for the network: it keeps a copy of each request and answers 204, so the test can
// inspect what headerTransport passed on.
struct Recorder : http::Transport {
  std::vector<http::Request> seen;
  errors::Result<http::Response> Do(const core::context::Context&, const http::Request& r) override {
    seen.push_back(r);
    return http::Response{.status = 204};
  }
};

TEST(HeaderTransportTest, SetsEveryHeaderOnACopyReplacingSameNames) {
  auto base = std::make_shared<Recorder>();
  headerTransport t({{"X-Ravu-Account", "acct-1"}, {"Authorization", "Bearer tok"}}, base);
  http::Request req;
  req.method = "GET";
  req.url = "https://relay.invalid/v1/health";
  req.header.Add("Accept", "application/json");
  // Two spellings of one header name, neither matching the case of "Authorization", show that
  // replacement ignores case and removes every earlier value, not just the first.
  req.header.Add("authorization", "Basic old");
  req.header.Add("AUTHORIZATION", "Basic older");
  req.at_most_once = true;
  // A snapshot taken before the call, compared at the end to prove that the caller's own headers
  // were left alone.
  const http::Request before = req;
  auto res = t.Do(core::context::Background(), req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 204);
  ASSERT_EQ(base->seen.size(), 1u);
  const auto& sent = base->seen[0].header.fields();
  // The comparison is sensitive to order and count: three fields went in, the two old
  // authorization values are gone, and the two set headers follow Accept in the key order of the
  // map.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Accept", "application/json"}, {"Authorization", "Bearer tok"}, {"X-Ravu-Account", "acct-1"}};
  EXPECT_EQ(sent, want);
  EXPECT_EQ(base->seen[0].url, req.url);
  EXPECT_TRUE(base->seen[0].at_most_once);  // the copy is never sent twice either
  EXPECT_EQ(req.header.fields(), before.header.fields());
}

}  // namespace
}  // namespace trade_sdk_cmd::ravu_trade
