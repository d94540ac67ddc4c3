// Decompress and the process-wide pool of Zstandard decoders.
// ZSTD_decompressBound (exported by the shared library as well).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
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

ZSTD_DCtx* NewDecoder() {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (d != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLogMax))) {
    ZSTD_freeDCtx(d);
    return nullptr;
  }
  return d;
}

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
        ZSTD_DCtx* d = NewDecoder();
        if (d == nullptr) {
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

// How far a declared content size is trusted to size the output at once: a
// multiple of the frame's compressed bytes. Past it, and for frames that do
// not declare a size, the output buffer starts small and doubles only when
// the decoder has filled it, so a small body that claims a huge size, or a
// huge window, costs nothing until it actually decodes. (The streaming
// decoder is not used: it allocates the whole window a frame asks for up
// front.)
constexpr std::size_t kTrustedRatio = 32;
constexpr std::size_t kFirstOutput = 64 << 10;

// Decodes `src` (one or more frames) with at most `limit` bytes of output.
Result<Bytes> DecodeAll(ZSTD_DCtx* d, ByteView src, std::size_t limit) {
  Bytes out;
  std::size_t pos = 0;
  while (pos < src.size()) {
    const std::uint8_t* frame = src.data() + pos;
    std::size_t frame_size = ZSTD_findFrameCompressedSize(frame, src.size() - pos);
    if (ZSTD_isError(frame_size)) return Fail(ZstdError(frame_size));
    pos += frame_size;
    const std::size_t room = limit - out.size();
    unsigned long long declared = ZSTD_getFrameContentSize(frame, frame_size);
    if (declared == ZSTD_CONTENTSIZE_ERROR) declared = ZSTD_CONTENTSIZE_UNKNOWN;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > room) {
      return Fail(ErrDecompressedTooLarge);
    }
    // What the frame's blocks can hold at the most (its declared size when
    // it has one): a frame still short of room past it is damaged, however
    // large a limit would allow the output to grow.
    const unsigned long long bound = ZSTD_decompressBound(frame, frame_size);
    if (bound == ZSTD_CONTENTSIZE_ERROR) {
      return Fail(Error::New(ZSTD_getErrorString(ZSTD_error_corruption_detected)));
    }
    const std::size_t proportional = std::max(kFirstOutput, frame_size * kTrustedRatio);
    std::size_t cap = declared <= proportional ? static_cast<std::size_t>(declared)
                                               : std::min(room, proportional);
    for (;;) {
      const std::size_t at = out.size();
      // One spare byte tells "exactly full" from "needs more".
      const std::size_t give = std::min(room, cap) + (cap < room ? 1 : 0);
      out.resize(at + give);
      std::size_t n = ZSTD_decompressDCtx(d, out.data() + at, give, frame, frame_size);
      if (!ZSTD_isError(n)) {
        out.resize(at + n);
        break;
      }
      out.resize(at);
      if (ZSTD_getErrorCode(n) != ZSTD_error_dstSize_tooSmall) return Fail(ZstdError(n));
      // A frame that needs more room than it declared, or than its blocks
      // can hold, is damaged.
      if (cap >= bound) {
        return Fail(Error::New(ZSTD_getErrorString(ZSTD_error_corruption_detected)));
      }
      if (cap >= room) return Fail(ErrDecompressedTooLarge);
      cap = std::min<unsigned long long>({room, std::max<std::size_t>(cap, 1) * 2ull, bound});
    }
  }
  return out;
}

}  // namespace

Result<Bytes> Decompress(std::uint8_t compression, ByteView body) {
  switch (compression) {
    case 0x00:
      return Bytes(body.begin(), body.end());
    case FlagCompressZstd: {
      auto pool = DecoderPool::Get();
      RETURN_IF_ERROR(pool);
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
