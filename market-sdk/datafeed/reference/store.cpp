/*
 * Finds the current generation under a root directory and opens its databases read-only.
 * OpenGenerations wraps the root's filesync store as a Generation, NewFileStore builds a FileStore
 * around that resolver, and open asks the resolver again on each call instead of keeping an
 * earlier answer. Failures to create the store or resolve a generation wrap ErrNoGeneration.
 */
#include "market-sdk/internal/filesync/store.h"

#include <cstdlib>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "market-sdk/datafeed/reference/internal.h"
#include "market-sdk/datafeed/reference/reference.h"

namespace market_sdk::reference {

namespace errors = core::errors;
namespace fmt = core::fmt;

const core::time::Zone& calendarZone() {
  static const core::time::Zone zone = core::time::Zone::Fixed(8 * 3600, "CST");
  return zone;
}

errors::Result<std::shared_ptr<const Generation>> OpenGenerations(std::string_view root) {
  if (core::text::TrimSpace(root).empty()) {
    return errors::Fail(fmt::Errorf("%w: a generations root is required", ErrNoGeneration));
  }
  auto store = filesync::NewStore(root);
  if (!store) return errors::Fail(fmt::Errorf("%w: %s", ErrNoGeneration, store.error()));
  return std::shared_ptr<const Generation>(std::make_shared<filesync::Store>(std::move(*store)));
}

errors::Result<FileStore> NewFileStore(
    std::shared_ptr<const Generation> generation,
    std::vector<std::shared_ptr<const CandidateSource>> sources) {
  if (!generation) {
    return errors::Fail(errors::Error::New("reference store requires a generation resolver"));
  }
  // Null sources are dropped, not rejected, so FileStore receives none; an empty list is accepted.
  std::erase(sources, nullptr);
  return FileStore(std::move(generation), std::move(sources));
}

errors::Result<filesync::CurrentGeneration> currentGeneration(const Generation& g) {
  auto cur = g.Current();
  if (!cur) return errors::Fail(fmt::Errorf("%w: %s", ErrNoGeneration, cur.error()));
  return cur;
}

// Directory and id come from one Current() result, so the id names the generation the handle was
// opened on.
errors::Result<openedDatabase> open(const Generation& g, std::string_view file) {
  auto cur = currentGeneration(g);
  RETURN_IF_ERROR(cur);
  // Opening only prepares the handle; it cannot fail before the first statement.
  return openedDatabase{filesync::Database::OpenReadOnly(cur->dir, file), cur->id};
}

// Packs the date as decimal digits: 2024-01-02 gives 20240000 + 100 + 2 = 20240102.
int64_t compactDate(const core::time::Time& t) {
  core::time::Civil c = t.Fields();
  return c.year * 10000 + c.month * 100 + c.day;
}

errors::Result<core::time::Time> parseCompactDate(int64_t v) {
  // Zero and negatives stop here; other malformed numbers are left to the parser.
  if (v <= 0) return errors::Fail(errors::Error::New("date must be positive"));
  return core::time::ParseInLocation(core::time::kCompactDate, std::to_string(v),
                                     core::time::Zone::UTC());
}

}  // namespace market_sdk::reference
