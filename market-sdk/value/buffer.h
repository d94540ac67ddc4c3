// Buffer<T>: a list of plain numbers in storage that copies share.
//
// Copying a Buffer is cheap: both copies refer to one block. A copy never
// sees another copy change: writing through a Buffer whose block is shared
// (mutableData, the non-const operator[], resize, ...) first gives the
// writer a block of its own. Appending is the exception that keeps sharing:
// each Buffer holds its own length, and push_back on a Buffer that ends at
// the block's written end extends the block in place, so older copies still
// see exactly their own prefix while the longer one sees the new entry.
//
// Large blocks are kept by a process-wide cache when freed and handed out
// again, so a program evaluated again and again does not fault its working
// set in afresh each run. Uninitialized() leaves the entries unwritten for
// routines that write every entry themselves.
//
// Thread-safety: distinct Buffers, also copies sharing one block, may be used
// from different threads at once; one Buffer object is not synchronised.
#ifndef MARKET_SDK_VALUE_BUFFER_H_
#define MARKET_SDK_VALUE_BUFFER_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace market_sdk::value {

namespace internal {

// The shared part: reference count, the end of what any copy has written,
// and the room for `capacity` entries right after the header.
struct Block {
  std::atomic<int64_t> refs;
  std::atomic<size_t> written;
  size_t capacity;
  size_t bytes;  // of the whole allocation
};

// Blocks are 64-byte aligned; entries start after a 64-byte header.
inline constexpr size_t kHeader = 64;
static_assert(sizeof(Block) <= kHeader);

Block* allocateBlock(size_t capacity, size_t elementSize);
void releaseBlock(Block* b);

}  // namespace internal

template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;

  Buffer() = default;
  Buffer(size_t n, T v) : Buffer(Uninitialized(n)) { std::fill_n(raw(), n, v); }
  Buffer(std::initializer_list<T> xs) : Buffer(xs.begin(), xs.size()) {}
  Buffer(const std::vector<T>& xs) : Buffer(xs.data(), xs.size()) {}  // NOLINT: lists convert implicitly
  Buffer(const T* xs, size_t n) : Buffer(Uninitialized(n)) {
    if (n > 0) std::memcpy(raw(), xs, n * sizeof(T));
  }
  // n entries whose numbers are unspecified until written.
  static Buffer Uninitialized(size_t n) {
    Buffer b;
    if (n > 0) {
      b.block_ = internal::allocateBlock(n, sizeof(T));
      b.block_->written.store(n, std::memory_order_relaxed);
      b.size_ = n;
    }
    return b;
  }

  Buffer(const Buffer& o) : block_(o.block_), size_(o.size_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Buffer(Buffer&& o) noexcept : block_(o.block_), size_(o.size_) {
    o.block_ = nullptr;
    o.size_ = 0;
  }
  Buffer& operator=(const Buffer& o) {
    if (this != &o) {
      Buffer copy(o);
      swap(copy);
    }
    return *this;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      drop();
      block_ = o.block_;
      size_ = o.size_;
      o.block_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  Buffer& operator=(std::initializer_list<T> xs) { return *this = Buffer(xs); }
  ~Buffer() { drop(); }

  void swap(Buffer& o) noexcept {
    std::swap(block_, o.block_);
    std::swap(size_, o.size_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return block_ ? raw() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  const T& operator[](size_t i) const { return raw()[i]; }
  const T& front() const { return raw()[0]; }
  const T& back() const { return raw()[size_ - 1]; }

  // True when no other Buffer refers to this one's block.
  bool unique() const { return block_ == nullptr || block_->refs.load(std::memory_order_acquire) == 1; }
  // Both refer to one block (copies of one another).
  bool sharesWith(const Buffer& o) const { return block_ != nullptr && block_ == o.block_; }

  // The entries for writing; a shared block is copied first.
  T* mutableData() {
    if (!unique()) detach(size_);
    return block_ ? raw() : nullptr;
  }
  T& operator[](size_t i) { return mutableData()[i]; }

  void push_back(T v) {
    if (block_ != nullptr && size_ < block_->capacity) {
      if (unique()) {
        raw()[size_++] = v;
        block_->written.store(size_, std::memory_order_release);
        return;
      }
      // Shared: extend in place only from the block's written end.
      size_t expected = size_;
      if (block_->written.compare_exchange_strong(expected, size_ + 1, std::memory_order_acq_rel)) {
        raw()[size_++] = v;
        return;
      }
    }
    detach(std::max<size_t>(16, size_ * 2));
    raw()[size_++] = v;
    block_->written.store(size_, std::memory_order_release);
  }
  void reserve(size_t n) {
    if (n > capacity()) detach(n);
  }
  void resize(size_t n, T v = T()) {
    if (n <= size_) {
      if (!unique()) detach(n);
      size_ = n;
      if (block_) block_->written.store(n, std::memory_order_release);
      return;
    }
    T* d = mutableDataWithRoom(n);
    std::fill(d + size_, d + n, v);
    size_ = n;
    block_->written.store(n, std::memory_order_release);
  }
  void assign(size_t n, T v) { *this = Buffer(n, v); }
  void clear() { *this = Buffer(); }
  size_t capacity() const { return block_ ? block_->capacity : 0; }

  friend bool operator==(const Buffer& a, const Buffer& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const Buffer& a, const std::vector<T>& b) {
    return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  // The entries as a plain list.
  std::vector<T> vector() const { return std::vector<T>(begin(), end()); }

 private:
  T* raw() const { return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block_) + internal::kHeader); }
  void drop() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) internal::releaseBlock(block_);
    block_ = nullptr;
    size_ = 0;
  }
  // A block of its own with room for `capacity` entries, keeping the first
  // size_ entries.
  void detach(size_t capacity) {
    capacity = std::max(capacity, size_);
    if (capacity == 0) {
      drop();
      return;
    }
    internal::Block* b = internal::allocateBlock(capacity, sizeof(T));
    const size_t keep = size_;
    if (keep > 0) std::memcpy(reinterpret_cast<unsigned char*>(b) + internal::kHeader, raw(), keep * sizeof(T));
    drop();
    block_ = b;
    size_ = keep;
    block_->written.store(keep, std::memory_order_relaxed);
  }
  T* mutableDataWithRoom(size_t n) {
    if (!unique() || n > capacity()) detach(std::max(n, unique() ? capacity() : 0));
    return raw();
  }

  internal::Block* block_ = nullptr;
  size_t size_ = 0;
};

}  // namespace market_sdk::value

#endif  // MARKET_SDK_VALUE_BUFFER_H_
