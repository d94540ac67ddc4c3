// The resolver of the current reference-file generation.
//
// Reference queries and the block loader ask a Generation for the published
// generation once per operation and never keep the answer: a generation
// published between two calls is seen by the second. Store (store.h) is the
// implementation over a generations root on disk.
//
// Implementations must be safe to call from any thread.
#ifndef MARKET_SDK_INTERNAL_FILESYNC_GENERATION_H_
#define MARKET_SDK_INTERNAL_FILESYNC_GENERATION_H_

#include <string>

#include "core/errors/errors.h"

namespace market_sdk::filesync {

// The published generation: its identifier and the directory of its files.
struct CurrentGeneration {
  std::string id;
  std::string dir;
};

class Generation {
 public:
  virtual ~Generation() = default;
  virtual core::errors::Result<CurrentGeneration> Current() const = 0;
};

}  // namespace market_sdk::filesync

#endif  // MARKET_SDK_INTERNAL_FILESYNC_GENERATION_H_
