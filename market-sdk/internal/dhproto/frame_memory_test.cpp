// Memory follows the bytes a station actually sends: a header or a zstd
// frame that only promises a large size must not make the reader commit it.
// This executable replaces the global allocator to see the largest request.
#include <zstd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "market-sdk/internal/dhproto/frame.h"

namespace {
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// g++ takes the replacement pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace market_sdk::dhproto {
namespace {

constexpr std::size_t kMiB = 1 << 20;

Bytes Hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Compress(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1));
  return out;
}

TEST(FrameMemoryTest, PromisedSizesAreNotCommittedAhead) {
  const Bytes zeros(8 * kMiB, 0);
  Bytes text;
  for (int i = 0; i < 300000; i++) text.push_back(static_cast<std::uint8_t>("quotes "[i % 7]));
  struct Case {
    const char* name;
    Bytes body;              // a zstd body, or a whole frame for ReadWireFrame
    bool frame;              // read with ReadWireFrame instead of Decompress
    std::string want_error;  // empty: must succeed and give `want`
    const Bytes* want;
    std::size_t max_alloc;
  };
  const Case cases[] = {
      // Single-segment frame declaring 256 MiB, then one empty last raw block.
      {"12-byte zstd body declaring 256 MiB", Hex("28b52ffda000000010010000"), false,
       "decompress zstd frame: Data corruption detected", nullptr, kMiB},
      // Declares 104 bytes, then holds a block that needs more room.
      {"frame outgrowing its declared size",
       Hex("28b52ffd24689d0000606d61726b6574206461746120010051b95f92e3c401fb"), false,
       "decompress zstd frame: Data corruption detected", nullptr, kMiB},
      // The same block in a frame that declares no size and a 1 KiB window:
      // no output can be large enough, so none may grow to the limit.
      {"frame outgrowing what its blocks can hold",
       Hex("28b52ffd00009d0000606d61726b6574206461746120010051b95f92e3c401fb"), false,
       "decompress zstd frame: Data corruption detected", nullptr, kMiB},
      // Flags, type, sequence 1, no options, a payload of 64 MiB, then nothing.
      {"header promising a 64 MiB payload", Hex("0005010080808020"), true,
       "frame ended early", nullptr, kMiB},
      // Real data still decodes, along the streaming road (ratio over 32) and
      // the one-shot road; the buffer stays within twice the output.
      {"8 MiB of zeros", Compress(zeros), false, "", &zeros, 2 * zeros.size() + kMiB},
      {"text", Compress(text), false, "", &text, 2 * text.size() + kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largest = 0;
    std::string err;
    Bytes got;
    if (c.frame) {
      MemorySource in(c.body);
      auto f = ReadWireFrame(in);
      if (f) got = std::move(f->Payload); else err = f.error().text();
    } else {
      auto d = Decompress(FlagCompressZstd, c.body);
      if (d) got = std::move(*d); else err = d.error().text();
    }
    const std::size_t largest = g_largest;
    if (c.want_error.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(got == *c.want);
    } else {
      EXPECT_TRUE(err.starts_with(c.want_error)) << "[" << err << "] size " << got.size();
    }
    EXPECT_LE(largest, c.max_alloc);
  }
}

TEST(FrameMemoryTest, LargePayloadArrivesWhole) {
  // A payload of several chunks reads back byte for byte.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                           3 * kMiB + 5}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; i++) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    Bytes wire = EncodeFrame(0, TypeInvoke, 9, 0, payload);
    MemorySource in(wire);
    auto f = ReadWireFrame(in);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_TRUE(f->Payload == payload);
    EXPECT_EQ(in.Remaining(), 0u);
  }
}

}  // namespace
}  // namespace market_sdk::dhproto
