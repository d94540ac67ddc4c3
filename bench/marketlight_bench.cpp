// Quote stream throughput from a local fake service: messages decoded by a
// Stream and formatted as watch prints them, against the yardstick of the
// same bytes merely read off the socket in the same process.
//
// The stream ends when its consumer falls 256 events behind, so the fake
// paces its messages at the rate given as the argument (messages per
// second, in batches of 16): a run that completes without that error
// sustained the rate end to end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/net/net.h"
#include "market-light-sdk/client.h"
#include "market-light-sdk/stream.h"
#include "market-light-sdk/websocket.h"
#include "testing/fake_websocket/fake_websocket.h"

namespace {

namespace ml = market_light_sdk::marketlight;
using fakes::WebSocketPeer;

constexpr int kMessages = 20000;

std::vector<std::string> Burst() {
  std::vector<std::string> out;
  for (int i = 0; i < kMessages; ++i) {
    out.push_back(WebSocketPeer::Text(core::fmt::Sprintf(
        R"({"type":"event","event":{"kind":"tick","tick":{"security":"sh600519","at":"2024-03-01T09:31:05+08:00","payload":{"last":%d.5,"volume":123456,"amount":2.1e10,"bid":[1705.1,1705.0],"ask":[1705.6,1705.7]}}}})",
        1700 + i % 10)));
  }
  return out;
}

const std::vector<std::string>& Messages() {
  static const std::vector<std::string> m = Burst();
  return m;
}

// Sends every message at `rate` per second (0: as fast as possible), then a close frame.
void SendPaced(WebSocketPeer& p, int64_t rate) {
  constexpr size_t kBatch = 16;
  const auto& msgs = Messages();
  // A late batch is not made up for: bursts beyond the queue would end the
  // stream whatever the sustained rate.
  const auto gap = std::chrono::nanoseconds(rate > 0 ? int64_t(1e9) * int64_t(kBatch) / rate : 0);
  auto next = std::chrono::steady_clock::now();
  for (size_t i = 0; i < msgs.size(); i += kBatch) {
    std::string batch;
    for (size_t j = i; j < std::min(msgs.size(), i + kBatch); ++j) batch += msgs[j];
    if (rate > 0) {
      std::this_thread::sleep_until(next);
      next = std::max(next + gap, std::chrono::steady_clock::now());
    }
    if (!p.Send(batch)) return;
  }
  p.Send(WebSocketPeer::Frame(0x88, ""));
}

void BM_StreamDecodeAndPrint(benchmark::State& state) {
  const int64_t rate = state.range(0);
  fakes::FakeWebSocketServer srv([rate](WebSocketPeer& p) {
    if (!p.Handshake()) return;
    SendPaced(p, rate);
    p.WaitClosed();
  });
  auto client = ml::Client::New(srv.BaseURL());
  FILE* sink = std::fopen("/dev/null", "w");
  int64_t events = 0;
  for (auto _ : state) {
    auto s = client->Subscribe(core::context::Background(), {"sh600519"});
    if (!s) {
      state.SkipWithError(s.error().text().c_str());
      break;
    }
    auto& q = (*s)->Events();
    while (auto ev = q.Recv()) {
      std::string line = core::fmt::Sprintf("%s %s %s\n", ev->Tick->At.Format("15:04:05"),
                                            ev->Tick->Security, ev->Tick->Payload);
      std::fwrite(line.data(), 1, line.size(), sink);
      ++events;
    }
    if ((*s)->Err()) state.SkipWithError((*s)->Err()->text().c_str());
  }
  std::fclose(sink);
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamDecodeAndPrint)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same work without the network and the hand-over: each message
// decoded as the reader task does and printed as watch does.
void BM_DecodeAndPrintOnly(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) {
    const std::string& frame = Messages()[static_cast<size_t>(i)];
    texts.push_back(frame.substr(frame.find('{')));
  }
  FILE* sink = std::fopen("/dev/null", "w");
  int64_t n = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto m = ml::decodeStreamMessage(t);
      std::string line = core::fmt::Sprintf("%s %s %s\n", m->Event->Tick->At.Format("15:04:05"),
                                            m->Event->Tick->Security, m->Event->Tick->Payload);
      std::fwrite(line.data(), 1, line.size(), sink);
      ++n;
    }
  }
  std::fclose(sink);
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndPrintOnly)->Unit(benchmark::kMillisecond);

// Yardstick: the same bytes read off a loopback socket, nothing decoded.
void BM_RawSocketRead(benchmark::State& state) {
  fakes::FakeWebSocketServer srv([](WebSocketPeer& p) {
    fakes::UpgradeRequest req;
    if (!p.ReadUpgrade(&req)) return;
    SendPaced(p, 0);
  });
  for (auto _ : state) {
    auto c = core::net::Dial(core::context::Background(), "127.0.0.1:" + std::to_string(srv.port()),
                             std::chrono::seconds(5));
    std::string req = "GET / HTTP/1.1\r\n\r\n";
    (void)(*c)->Write(core::context::Background(),
                      {reinterpret_cast<const uint8_t*>(req.data()), req.size()});
    uint8_t buf[65536];
    size_t total = 0;
    while (auto n = (*c)->Read(core::context::Background(), buf)) total += *n;
    benchmark::DoNotOptimize(total);
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kMessages,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawSocketRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
