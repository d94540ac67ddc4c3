/*
 * Exercises the station over real loopback HTTP through the project's own client. One test scripts
 * replies by path and reads back what was recorded; the other covers replies that end early or
 * come late, then a stopped station. Post carries the exchanges, and both tests count any response
 * as success, so a 404 or 502 is checked by its status and only a missing response is a failed
 * result.
 */
#include "testing/fake_http_station/fake_http_station.h"

#include <gtest/gtest.h>

#include "core/http/client.h"

namespace fakes {
namespace {

using namespace std::chrono_literals;

// The time-out is one no exchange with the station comes near.
core::errors::Result<core::http::Response> Post(const std::string& url, const std::string& body) {
  auto client = core::http::Client::New({.timeout = 30000ms});
  core::http::Request req;
  req.url = url;
  req.header.Add("Content-Type", "application/json");
  req.body = body;
  return (*client)->Do(core::context::Background(), req);
}

TEST(FakeHttpStationTest, AnswersByPathAndRecords) {
  FakeHttpStation st;
  st.SetReply("/dh/k", {.body = "{\"a\":1}"});
  // The queued 502 is used up by the first request, so the second falls through to the standing
  // 200.
  st.QueueReply("/dh/k", {.status = 502, .headers = {{"X-Err", "bad+gateway"}}});
  auto first = Post(st.BaseURL() + "/dh/k", "{\"x\":1}");
  auto second = Post(st.BaseURL() + "/dh/k", "{\"x\":2}");
  auto other = Post(st.BaseURL() + "/dh/s", "{}");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->status, 502);
  EXPECT_EQ(first->header.Get("X-Err"), "bad+gateway");
  EXPECT_EQ(first->body, "");
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "{\"a\":1}");
  EXPECT_EQ(other->status, 404);
  auto recs = st.Requests("/dh/k");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].body, "{\"x\":1}");
  EXPECT_EQ(recs[1].Header("content-type"), "application/json");
  // Unscripted paths are recorded too: two requests on /dh/k and one on /dh/s make 3.
  EXPECT_EQ(st.Hits(), 3u);
}

TEST(FakeHttpStationTest, CutOffBodyDelayAndStop) {
  FakeHttpStation st;
  st.SetReply("/cut", {.body = std::string(1000, 'x'), .cut_after = 10});
  auto cut = Post(st.BaseURL() + "/cut", "{}");
  ASSERT_TRUE(cut.has_value());  // the status arrived; the body ends early
  EXPECT_EQ(cut->body, std::string(10, 'x'));
  EXPECT_TRUE(cut->body_error.has_value());

  st.SetReply("/slow", {.body = "{}", .delay = 300ms});
  auto start = std::chrono::steady_clock::now();
  auto slow = Post(st.BaseURL() + "/slow", "{}");
  ASSERT_TRUE(slow.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // Stop comes last, as nothing after it can be answered.
  st.Stop();
  EXPECT_FALSE(Post(st.BaseURL() + "/slow", "{}").has_value());
  EXPECT_FALSE(Post(FakeHttpStation::ClosedURL() + "/x", "{}").has_value());
}

}  // namespace
}  // namespace fakes
