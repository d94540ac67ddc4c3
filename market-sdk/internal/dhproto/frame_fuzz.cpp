// libFuzzer entry over the frame layer: a stream of frames as a station could
// send them, each split into option section and body, error bodies read,
// bodies decompressed, and the whole reply reassembled and decompressed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "market-sdk/internal/dhproto/frame.h"

using namespace market_sdk::dhproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySource in(ByteView(data, size));
  std::vector<Frame> frames;
  for (int i = 0; i < 16; i++) {
    auto wire = ReadWireFrame(in);
    if (!wire) break;
    if (wire->OptionLength > wire->Payload.size()) continue;
    Frame f;
    f.Type = wire->Type;
    f.Flags = wire->Flags;
    f.Sequence = wire->Sequence;
    ByteView payload(wire->Payload);
    f.Options = DecodeOptionSection(payload.subspan(0, wire->OptionLength));
    auto body = payload.subspan(wire->OptionLength);
    f.Body.assign(body.begin(), body.end());
    if (f.Type == TypeError) (void)ParseErrorBody(f.Body);
    auto one = Decompress(f.Compression(), f.Body);
    if (one && one->size() > MaxDecompressedSize) std::abort();
    frames.push_back(std::move(f));
  }
  if (frames.empty()) return 0;
  auto joined = Reassemble(frames);
  if (!joined) return 0;
  std::size_t total = 0;
  for (const Frame& f : frames) total += f.Body.size();
  if (joined->size() != total) std::abort();
  auto body = Decompress(frames.front().Compression(), *joined);
  if (body && body->size() > MaxDecompressedSize) std::abort();
  return 0;
}
