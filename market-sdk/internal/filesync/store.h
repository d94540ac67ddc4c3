// The local store of published reference-file generations.
//
// Layout under a root directory:
//   <root>/generations/           created (mode 0750, with missing parents)
//                                 when a store is opened
//   <root>/generations/CURRENT    the current generation's identifier,
//                                 surrounded by white space or not
//   <root>/generations/<id>/      that generation's files
// Nothing in this system writes generations or the pointer: they are
// published from outside. The identifier must be one directory name; a
// pointer naming a path ("../x", "a/b"), longer than 4 KiB or that is no
// regular file (a FIFO, a device, a directory) is refused like a missing
// one, without blocking.
//
// A Store keeps nothing but its root: every Current and Describe reads the
// disk anew. Safe to use from any number of threads.
#ifndef MARKET_SDK_INTERNAL_FILESYNC_STORE_H_
#define MARKET_SDK_INTERNAL_FILESYNC_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/time/time.h"
#include "market-sdk/internal/filesync/generation.h"

namespace market_sdk::filesync {

// What Describe reports of the current generation.
struct Description {
  std::string id;
  int64_t files = 0;             // every entry below the directory that is not a directory
  int64_t bytes = 0;             // their sizes (a symbolic link counts with its own size)
  core::time::Time publishedAt;  // modification time of CURRENT
};

class Store : public Generation {
 public:
  // The root as passed in.
  const std::string& root() const { return root_; }

  // The identifier and directory of the generation CURRENT names:
  //   "no generation published: <file error>"
  //   "the CURRENT pointer is empty"
  //   "published generation <id> is missing: <cause>"
  core::errors::Result<CurrentGeneration> Current() const override;
  // Current, then the file count and size of the generation and the time
  // CURRENT was written ("stat CURRENT pointer: ...", "walk generation <id>: ...").
  core::errors::Result<Description> Describe() const;

 private:
  friend core::errors::Result<Store> NewStore(std::string_view root);
  explicit Store(std::string root) : root_(std::move(root)) {}
  std::string generationsDir() const;

  std::string root_;
};

// Opens a store, creating <root>/generations when missing. A blank root fails
// with "live directory is required"; a directory that cannot be created
// fails with the file system's error.
core::errors::Result<Store> NewStore(std::string_view root);

}  // namespace market_sdk::filesync

#endif  // MARKET_SDK_INTERNAL_FILESYNC_STORE_H_
