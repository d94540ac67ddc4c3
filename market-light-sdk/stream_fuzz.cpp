// libFuzzer entry over the quote stream as the service could send it: the
// bytes after the upgrade are read as WebSocket frames into messages, and
// each message is decoded, until the stream fails or ends. What the client
// writes back (pongs) goes nowhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/context/context.h"
#include "core/net/net.h"
#include "market-light-sdk/stream.h"
#include "market-light-sdk/websocket.h"

namespace marketlight = market_light_sdk::marketlight;
namespace errors = core::errors;

namespace {

// The service's bytes, handed out in reads of at most 7 bytes so that
// frames arrive split.
class replay : public core::net::Stream {
 public:
  replay(const uint8_t* data, size_t size) : data_(data, size) {}
  errors::Result<size_t> Read(const core::context::Context&, std::span<uint8_t> buf) override {
    if (closed_) return errors::Fail(errors::ErrClosed);
    if (data_.empty()) return errors::Fail(errors::ErrEOF);
    const size_t n = std::min({buf.size(), data_.size(), size_t{7}});
    std::copy_n(data_.begin(), n, buf.begin());
    data_ = data_.subspan(n);
    return n;
  }
  errors::Status Write(const core::context::Context&, std::span<const uint8_t>,
                       size_t*) override {
    if (closed_) return errors::Fail(errors::ErrClosed);
    return {};
  }
  void Close() override { closed_ = true; }

 private:
  std::span<const uint8_t> data_;
  bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto conn = std::make_unique<replay>(data, size);
  auto reader = std::make_unique<core::net::BufferedReader>(*conn, 4096);
  marketlight::Stream stream(std::move(conn), std::move(reader));
  const core::context::Context bg = core::context::Background();
  for (int i = 0; i < 64; ++i) {
    auto msg = stream.readMessage(bg);
    if (!msg) break;
    (void)marketlight::decodeStreamMessage(*msg);
  }
  return 0;
}
