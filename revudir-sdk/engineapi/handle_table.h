// One table of the engine: objects filed under integer handles.
//
// The table holds a shared reference to each object. Removing an entry does
// not disturb a caller that looked it up before: that caller keeps its own
// reference and the object goes away when the last holder lets go. Handles
// themselves come from the engine's counter, not from the table.
//
// Thread-safe: lookups share the table's lock, inserts and removals take it
// alone, and none of them calls out while holding it.
#ifndef REVUDIR_SDK_ENGINEAPI_HANDLE_TABLE_H_
#define REVUDIR_SDK_ENGINEAPI_HANDLE_TABLE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace revudir_sdk::engineapi {

template <class T>
class handleTable {
 public:
  // The object filed under id, or null.
  std::shared_ptr<T> find(int64_t id) const {
    std::shared_lock lock(mu_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  void insert(int64_t id, std::shared_ptr<T> item) {
    std::unique_lock lock(mu_);
    items_[id] = std::move(item);
  }

  // Unknown ids are ignored. The reference is dropped outside the lock, so
  // destroying the last one never holds up the table.
  void erase(int64_t id) {
    std::shared_ptr<T> last;
    std::unique_lock lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return;
    last = std::move(it->second);
    items_.erase(it);
    lock.unlock();
  }

  size_t size() const {
    std::shared_lock lock(mu_);
    return items_.size();
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<int64_t, std::shared_ptr<T>> items_;
};

}  // namespace revudir_sdk::engineapi

#endif  // REVUDIR_SDK_ENGINEAPI_HANDLE_TABLE_H_
