#include "market-sdk/value/buffer.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace market_sdk::value::internal {

namespace {

// Blocks of at least this size are cached when freed; smaller ones go back
// to malloc, which keeps them resident anyway.
constexpr size_t kCachedFrom = 256 * 1024;
// What the cache may hold in all. Beyond it, freed blocks go back to the
// system.
constexpr size_t kCacheLimit = 512ull * 1024 * 1024;
// Cached sizes are rounded up to this granularity so blocks for series of
// one length are interchangeable.
constexpr size_t kGranule = 64 * 1024;

class Cache {
 public:
  void* take(size_t bytes) {
    std::lock_guard lock(mu_);
    // The smallest cached block that fits and wastes at most a quarter.
    auto it = free_.lower_bound(bytes);
    if (it == free_.end() || it->first > bytes + bytes / 4) return nullptr;
    void* p = it->second;
    held_ -= it->first;
    free_.erase(it);
    return p;
  }
  // False when the cache is full: the caller frees the block.
  bool put(void* p, size_t bytes) {
    std::lock_guard lock(mu_);
    if (held_ + bytes > kCacheLimit) return false;
    free_.emplace(bytes, p);
    held_ += bytes;
    return true;
  }

 private:
  std::mutex mu_;
  std::multimap<size_t, void*> free_;
  size_t held_ = 0;
};

Cache& cache() {
  // Never destroyed: blocks may be released during static destruction.
  static Cache* c = new Cache;
  return *c;
}

}  // namespace

Block* allocateBlock(size_t capacity, size_t elementSize) {
  size_t bytes = kHeader + capacity * elementSize;
  void* p = nullptr;
  if (bytes >= kCachedFrom) {
    bytes = (bytes + kGranule - 1) / kGranule * kGranule;
    p = cache().take(bytes);
    if (p != nullptr) {
      // A cached block may be larger than asked; its size travels with it.
      bytes = static_cast<Block*>(p)->bytes;
    }
  }
  if (p == nullptr) {
    p = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (p == nullptr) throw std::bad_alloc();
  }
  Block* b = new (p) Block;
  b->refs.store(1, std::memory_order_relaxed);
  b->written.store(0, std::memory_order_relaxed);
  b->capacity = (bytes - kHeader) / elementSize;
  b->bytes = bytes;
  return b;
}

void releaseBlock(Block* b) {
  const size_t bytes = b->bytes;
  if (bytes >= kCachedFrom && cache().put(b, bytes)) return;
  std::free(b);
}

}  // namespace market_sdk::value::internal
