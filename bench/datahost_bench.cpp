// A bar fetch of 1,024 bars from a local fake station over HTTP (request,
// JSON reply of ~120 KiB, conversion), beside a bare libcurl POST of the
// same body that only receives the reply: the difference is our own cost.
// Items per second are requests per second; the time column is the time
// per request. Two break-downs: our HTTP layer alone (BM_CoreHttpPost) and
// the reply's parse + conversion without any network (BM_DecodeBars).
// Target: BM_FetchBarsHTTP at most 3 x BM_BareCurlPost of the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "core/context/context.h"
#include "core/http/client.h"
#include "core/json/json.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/kline.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace {

using market_sdk::datahost::ClientPtr;
using market_sdk::datahost::NewClient;

// Builds the JSON text the fake station serves, with one object per bar in left_datas, one minute
// apart. Zero bars give an empty array, still well formed. The content depends only on the count,
// so benchmarks asking for 1024 bars handle identical bytes.
std::string KlineReply(int bars) {
  std::string s = R"({"left_pdp":2,"left_datas":[)";
  long long price = 105234;
  for (int i = 0; i < bars; ++i) {
    if (i) s += ',';
    // The step runs from -3 to 3 and sums to zero over seven bars: the price dips from 105234 to
    // 105228 and is back at 105234 after bar 6, so it never drifts or turns negative.
    price += (i % 7) - 3;
    // money is written as a quoted string while the other fields are bare numbers, so decoding
    // this reply has to cope with both forms.
    s += "{\"time\":" + std::to_string(1700000000LL + i * 60) + ",\"open\":" +
         std::to_string(price) + ",\"close\":" + std::to_string(price + 12) +
         ",\"low\":" + std::to_string(price - 40) + ",\"high\":" + std::to_string(price + 55) +
         ",\"volume\":" + std::to_string(1234567 + i) + ",\"money\":\"" +
         std::to_string(price * 12345) + "\"}";
  }
  return s + "]}";
}

market_sdk::datahost::Query BarQuery() {
  market_sdk::datahost::Query q;
  q.Security = "600000";
  q.Period = "1m";
  // Has to agree with the KlineReply(1024) reply and the size test in BM_FetchBarsHTTP.
  q.Count = 1024;
  return q;
}

void BM_FetchBarsHTTP(benchmark::State& state) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/k", {.body = KlineReply(1024)});
  auto client = NewClient({st.BaseURL()});
  if (!client) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  auto q = BarQuery();
  for (auto _ : state) {
    auto snap = (*client)->FetchBars(core::context::Background(), q);
    if (!snap || snap->Bars.size() != 1024) {
      state.SkipWithError("fetch failed");
      return;
    }
    benchmark::DoNotOptimize(snap->Bars.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchBarsHTTP)->Unit(benchmark::kMicrosecond);

// libcurl's write callback. It may run several times per reply, so it adds to the total behind
// user. It must return size * n, since another count makes curl_easy_perform fail with a write
// error.
size_t Sink(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

void BM_BareCurlPost(benchmark::State& state) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/k", {.body = KlineReply(1024)});
  const std::string body =
      R"({"adjust":0,"adjust_time":0,"freq_multiple":1,"frequency":1,"left_count":1024,"left_time":0,"right_count":0,"right_end":10596207065000,"right_time":0,"sec":"sh600000"})";
  const std::string url = st.BaseURL() + "/dh/k";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // A header with no value removes libcurl's own Expect header, so no request pauses for a 100
  // Continue.
  headers = curl_slist_append(headers, "Expect:");
  size_t received = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the bytes, so body must outlive the transfers in
  // the loop.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    received = 0;
    // A transfer with an empty reply can still return CURLE_OK, hence the byte count, which is
    // reset before each request.
    if (curl_easy_perform(easy) != CURLE_OK || received == 0) {
      state.SkipWithError("POST failed");
      // Leaves the loop but not the function, so the header list and the handle are still freed
      // below.
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond);

// Sends only {} as its body but gets the same 1024-bar reply as the two benchmarks above, and
// leaves that reply undecoded.
void BM_CoreHttpPost(benchmark::State& state) {
  fakes::FakeHttpStation st;
  st.SetReply("/dh/k", {.body = KlineReply(1024)});
  auto client = core::http::Client::New({.timeout = std::chrono::milliseconds(5000)});
  core::http::Request req;
  req.url = st.BaseURL() + "/dh/k";
  req.header.Add("Content-Type", "application/json");
  req.body = "{}";
  for (auto _ : state) {
    auto res = (*client)->Do(core::context::Background(), req);
    if (!res) {
      state.SkipWithError(res.error().text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreHttpPost)->Unit(benchmark::kMicrosecond);

void BM_DecodeBars(benchmark::State& state) {
  const std::string body = KlineReply(1024);
  for (auto _ : state) {
    // Declared inside the loop so that each pass decodes into a fresh object; building and
    // destroying it is part of the measured time.
    market_sdk::datahost::klineResponse reply;
    auto st = core::json::DecodeTextFields(body, market_sdk::datahost::klineResponseFields(),
                                           &reply, core::json::Mode::kLenient, true);
    auto bars = market_sdk::datahost::barsFromResponse(reply);
    if (!st || !bars) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(bars->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_DecodeBars)->Unit(benchmark::kMicrosecond);

}  // namespace
