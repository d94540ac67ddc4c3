// The C boundary: copy text in, dispatch, copy the answer out onto the C
// heap. No C++ exception leaves these functions.
#include <malloc.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ai-tools/capi/ravunative.h"
#include "ai-tools/hostapi/engine.h"
#include "ai-tools/hostapi/hostapi.h"
#include "core/forking/forking.h"
#include "core/http/client.h"
#include "core/json/marshal.h"
#include "core/json/writer.h"

#define RAVU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace hostapi = ai_tools::hostapi;

constexpr std::string_view kEmitFailed = R"({"ok":false,"code":1,"message":"应答帧序列化失败"})";

// Large blocks the host released, kept for the next answers. A frame of a
// formula result runs to megabytes, and a fresh C heap block that large is
// mapped anew and unmapped again when the host frees it, every page of it
// faulting in on each call (hundreds per push on a 10,000-bar session):
// reusing a released block reuses warm pages. This is the library's own
// affair; tuning the C heap instead (mallopt of its mmap and trim
// thresholds) would change the allocator of the whole host process, which
// is the host's to decide. Every block stays an ordinary C heap block: a
// host that calls free() on one still works, the block is just not kept.
// Thread-safe: blocks are taken and kept under one short lock.
class BlockCache {
 public:
  // Smaller blocks come from the heap's free lists without faulting.
  static constexpr size_t kMin = size_t{128} << 10;

  // A kept block with room for `need` bytes and at most four times that
  // (a short answer takes no huge block), the smallest such; else null.
  char* take(size_t need) {
    std::lock_guard lock(mu_);
    Block* best = nullptr;
    for (Block& b : blocks_) {
      if (b.p == nullptr || b.size < need || b.size / 4 > need) continue;
      if (best == nullptr || b.size < best->size) best = &b;
    }
    if (best == nullptr) return nullptr;
    char* p = best->p;
    bytes_ -= best->size;
    *best = {};
    return p;
  }

  // Keeps a released block, making room by dropping the oldest kept ones;
  // frees what is not kept (the block itself when it is too small or too
  // large to keep).
  void keep(char* p) {
    const size_t size = malloc_usable_size(p);
    if (size < kMin || size > kMaxBlock) {
      std::free(p);
      return;
    }
    std::array<char*, kSlots> dropped{};
    {
      std::lock_guard lock(mu_);
      for (size_t n = 0;; ++n) {
        Block* empty = nullptr;
        Block* oldest = nullptr;
        for (Block& b : blocks_) {
          if (b.p == nullptr) {
            empty = &b;
          } else if (oldest == nullptr || b.age < oldest->age) {
            oldest = &b;
          }
        }
        if (empty != nullptr && bytes_ + size <= kBudget) {
          *empty = {p, size, ++ages_};
          bytes_ += size;
          break;
        }
        dropped[n] = oldest->p;
        bytes_ -= oldest->size;
        *oldest = {};
      }
    }
    for (char* d : dropped) std::free(d);
  }

 private:
  // A few, for answers held by several host threads at once, within some
  // tens of MiB: one huge answer does not pin its memory for good.
  static constexpr size_t kSlots = 4;
  static constexpr size_t kMaxBlock = size_t{32} << 20;
  static constexpr size_t kBudget = size_t{64} << 20;
  struct Block {
    char* p = nullptr;
    size_t size = 0;
    uint64_t age = 0;
  };
  std::mutex mu_;
  std::array<Block, kSlots> blocks_{};
  size_t bytes_ = 0;
  uint64_t ages_ = 0;
};
// Built before any code runs and never destroyed, so a block released late
// (by a host's exit handler) still finds it.
static_assert(std::is_trivially_destructible_v<BlockCache>);
constinit BlockCache released_blocks;

// A C heap copy of the text. The interface cannot report an exhausted heap,
// and a host handed a null pointer would crash later anyway: stop here.
char* cString(std::string_view text) {
  const size_t need = text.size() + 1;
  char* out = need >= BlockCache::kMin ? released_blocks.take(need) : nullptr;
  if (out == nullptr && need >= BlockCache::kMin) {
    // A large block gets an eighth more, so that the next answer, a little
    // longer (a session one bar longer), fits it still.
    const size_t size = need + need / 8;
    out = static_cast<char*>(std::malloc(size));
    // glibc maps a block above its mmap threshold anew on every malloc and
    // raises that threshold (to at most 32 MiB) when such a block is freed.
    // Kept answers are never freed, so it would stay low and the host's own
    // copies of each answer (a few MiB a call) would be mapped and unmapped,
    // faulting, on every call. One mapped block of twice the answer's size,
    // freed untouched, raises it as freeing the answers would have; a host
    // that set the thresholds itself (mallopt) keeps them.
    // (The empty asm keeps the compiler from dropping the unused pair.)
    void* teach = std::malloc(2 * size);
    asm volatile("" : : "r"(teach) : "memory");
    std::free(teach);
  } else if (out == nullptr) {
    out = static_cast<char*>(std::malloc(need));
  }
  if (out == nullptr) std::abort();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// The frame of a response as a C string. The frame text and the response's
// value (a formula result's text) go back to the thread's spare buffers,
// for the next call's texts.
char* emit(hostapi::Response response) {
  auto text = hostapi::EncodeResponse(response);
  char* out = text ? cString(*text) : cString(kEmitFailed);
  if (text) core::json::GiveBackBuffer(std::move(*text));
  core::json::GiveBackBuffer(std::move(response.Value));
  return out;
}

std::string actionsText() {
  auto text = core::json::Marshal(hostapi::Actions());
  return text ? std::move(*text) : std::string("[]");
}

// Everything the exports rely on is built while the library loads, so the
// first calls of many threads find it ready.
[[gnu::constructor]] void buildAtLoad() {
  try {
    core::http::InitNow();
    (void)hostapi::Actions();
    (void)hostapi::ProcessEngine();
  } catch (...) {
    // Built again (and failing as a frame) on first use.
  }
}

}  // namespace

// Every export runs as a forking::Call: a host that forks while another of
// its threads is inside one waits until it has returned, so the child finds
// no lock of the library held.

RAVU_EXPORT char* RavuNativeVersion(void) {
  const core::forking::Call call;
  return cString(hostapi::kVersion);
}

RAVU_EXPORT char* RavuNativeActions(void) {
  const core::forking::Call call;
  try {
    return cString(actionsText());
  } catch (...) {
    return cString("[]");
  }
}

RAVU_EXPORT char* RavuNativeCall(const char* request) {
  const core::forking::Call call;
  try {
    std::string text = request == nullptr ? std::string() : std::string(request);
    auto frame = hostapi::DecodeRequest(text);
    if (!frame) return emit(hostapi::Answer(hostapi::kBadRequest, "请求帧不是合法 JSON：" + frame.error().text()));
    return emit(hostapi::ProcessEngine().Call(*frame));
  } catch (...) {
    // An unexpected failure inside a component never unwinds into the host:
    // it gets the library's fixed error frame.
    return cString(kEmitFailed);
  }
}

RAVU_EXPORT void RavuNativeFreeString(char* s) {
  const core::forking::Call call;
  if (s != nullptr) released_blocks.keep(s);
}
