// History<T>: the newest entries of a list that only grows at its end, kept
// up to a limit, in storage that copies share.
//
// The one-bar evaluator copies its whole state before every bar, and the
// streaming sessions keep older states as checkpoints; copying a History
// costs a reference count, not its entries. Each copy holds its own start
// and length over a market_sdk::value::Buffer, so appending to the newest
// copy extends the shared block in place while older copies keep seeing
// exactly their own entries; appending to an older copy gives it a block of
// its own. Dropped entries are released by copying the kept ones to a fresh
// block once as many have been dropped as are kept (amortised constant time
// per append).
//
// Thread-safety: as Buffer's: distinct Histories, also copies of one
// another, may be used from different threads; one object is not
// synchronised.
#ifndef REVUDIR_SDK_RECORDS_HISTORY_H_
#define REVUDIR_SDK_RECORDS_HISTORY_H_

#include <algorithm>
#include <cstddef>
#include <span>

#include "market-sdk/value/buffer.h"

namespace revudir_sdk::records {

template <class T>
class History {
 public:
  size_t size() const { return data_.size() - start_; }
  bool empty() const { return size() == 0; }
  // Entry i, oldest first.
  const T& operator[](size_t i) const { return data_[start_ + i]; }
  // Entry i counted from the newest (0 is the newest).
  const T& fromBack(size_t i) const { return data_[data_.size() - 1 - i]; }
  const T& back() const { return data_.back(); }
  // The newest n entries (n ≤ size()), oldest first.
  std::span<const T> newest(size_t n) const { return {data_.data() + data_.size() - n, n}; }

  // Appends v, then drops the oldest entries beyond `limit` (at least 1).
  void push(T v, size_t limit) {
    data_.push_back(v);
    if (size() > limit) start_ = data_.size() - limit;
    if (start_ >= kCompactFrom && start_ >= size()) compact();
  }
  void clear() {
    data_ = market_sdk::value::Buffer<T>();
    start_ = 0;
  }

 private:
  // Below this many dropped entries the copy would cost more than it frees.
  static constexpr size_t kCompactFrom = 32;

  void compact() {
    const size_t n = size();
    market_sdk::value::Buffer<T> fresh;
    fresh.reserve(std::max<size_t>(2 * n, kCompactFrom));
    for (size_t i = 0; i < n; ++i) fresh.push_back((*this)[i]);
    data_ = std::move(fresh);
    start_ = 0;
  }

  market_sdk::value::Buffer<T> data_;
  size_t start_ = 0;
};

}  // namespace revudir_sdk::records

#endif  // REVUDIR_SDK_RECORDS_HISTORY_H_
