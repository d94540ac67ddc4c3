// Decompress and the process-wide pool of Zstandard decoders.
#include <zstd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/frame.h"

namespace market_sdk::dhproto {

using core::errors::Error;
using core::errors::Fail;
using core::fmt::Errorf;

namespace {

// A frame may not ask for a window larger than the largest legal reply.
constexpr int kWindowLogMax = 28;
static_assert((1ull << kWindowLogMax) == MaxDecompressedSize);

// One decoder per processor; a caller waits while all are busy.
class DecoderPool {
 public:
  static Result<DecoderPool*> Get() {
    static std::once_flag once;
    static DecoderPool* pool = nullptr;
    static std::optional<Error> failure;
    std::call_once(once, [] {
      auto* p = new DecoderPool();
      unsigned n = std::max(1u, std::thread::hardware_concurrency());
      for (unsigned i = 0; i < n; i++) {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d == nullptr ||
            ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLogMax))) {
          ZSTD_freeDCtx(d);
          for (ZSTD_DCtx* x : p->free_) ZSTD_freeDCtx(x);
          delete p;
          failure = Error::New("zstd: cannot create decoder");
          return;
        }
        p->free_.push_back(d);
      }
      // Lives for the whole process, like the decoders it holds.
      pool = p;
    });
    if (pool == nullptr) return Fail(*failure);
    return pool;
  }

  ZSTD_DCtx* Take() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return !free_.empty(); });
    ZSTD_DCtx* d = free_.back();
    free_.pop_back();
    return d;
  }

  void Give(ZSTD_DCtx* d) {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    {
      std::lock_guard<std::mutex> l(mu_);
      free_.push_back(d);
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ZSTD_DCtx*> free_;
};

Error ZstdError(std::size_t code) { return Error::New(ZSTD_getErrorName(code)); }

// The total content size the frames of `src` declare, or
// ZSTD_CONTENTSIZE_UNKNOWN when a frame does not say (or cannot be parsed:
// the streaming decoder then reports the damage).
unsigned long long DeclaredSize(ByteView src) {
  unsigned long long total = 0;
  std::size_t pos = 0;
  while (pos < src.size()) {
    const void* p = src.data() + pos;
    std::size_t left = src.size() - pos;
    unsigned long long n = ZSTD_getFrameContentSize(p, left);
    if (n == ZSTD_CONTENTSIZE_UNKNOWN || n == ZSTD_CONTENTSIZE_ERROR) return ZSTD_CONTENTSIZE_UNKNOWN;
    std::size_t frame = ZSTD_findFrameCompressedSize(p, left);
    if (ZSTD_isError(frame)) return ZSTD_CONTENTSIZE_UNKNOWN;
    total += n;
    if (total > MaxDecompressedSize) return total;
    pos += frame;
  }
  return total;
}

// Decodes `src` (one or more frames) with at most `limit` bytes of output.
Result<Bytes> DecodeAll(ZSTD_DCtx* d, ByteView src, std::size_t limit) {
  if (src.empty()) return Bytes{};
  unsigned long long declared = DeclaredSize(src);
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // Trust a declared size only to refuse, or to size the buffer within the limit.
    if (declared > limit) return Fail(ErrDecompressedTooLarge);
    Bytes out(static_cast<std::size_t>(declared));
    std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), src.data(), src.size());
    if (ZSTD_isError(n)) return Fail(ZstdError(n));
    out.resize(n);
    return out;
  }
  // Unknown size: stream into a buffer that grows up to the limit.
  Bytes out(std::min<std::size_t>(limit, std::max<std::size_t>(src.size() * 4, 64 << 10)));
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  std::size_t last = 1;
  for (;;) {
    last = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(last)) return Fail(ZstdError(last));
    if (in.pos == in.size && last == 0) break;
    if (ob.pos < ob.size) {
      if (in.pos == in.size) {
        // Input used up inside a frame.
        return Fail(Error::New("unexpected EOF"));
      }
      continue;
    }
    if (ob.size >= limit) {
      // Full at the limit: one more byte of output would pass it.
      std::uint8_t probe;
      ZSTD_outBuffer pb{&probe, 1, 0};
      std::size_t r = ZSTD_decompressStream(d, &pb, &in);
      if (ZSTD_isError(r)) return Fail(ZstdError(r));
      if (pb.pos > 0) return Fail(ErrDecompressedTooLarge);
      if (in.pos == in.size && r == 0) break;
      if (in.pos == in.size) return Fail(Error::New("unexpected EOF"));
      continue;
    }
    out.resize(std::min(limit, out.size() * 2));
    ob.dst = out.data();
    ob.size = out.size();
  }
  out.resize(ob.pos);
  return out;
}

}  // namespace

Result<Bytes> Decompress(std::uint8_t compression, ByteView body) {
  switch (compression) {
    case 0x00:
      return Bytes(body.begin(), body.end());
    case FlagCompressZstd: {
      auto pool = DecoderPool::Get();
      if (!pool) return Fail(pool.error());
      ZSTD_DCtx* d = (*pool)->Take();
      auto out = DecodeAll(d, body, static_cast<std::size_t>(MaxDecompressedSize));
      (*pool)->Give(d);
      if (!out) return Fail(Errorf("decompress zstd frame: %w", out.error()));
      return out;
    }
    default:
      return Fail(Errorf("frame uses compression %#x, which this build does not implement",
                         compression));
  }
}

}  // namespace market_sdk::dhproto
