// Reference data from the current generation of published files: the
// trading calendar (notrade_day.txt), corporate actions and share changes
// (xrxd.db3) and security search (the code table and, when present, the
// name-history database).
//
//   auto gen = reference::OpenGenerations("/srv/ravu");   // creates generations/
//   auto store = reference::NewFileStore(*gen);
//   auto day = store->TradingDay(ctx, "2024-06-15");
//
// Every operation asks the resolver for the current generation once, opens
// its files read-only, reads them and closes them before it returns: a
// generation published between two calls is seen by the second, and no call
// mixes two generations. Failures carry the kinds of records.h; causes from
// the file system and the databases travel as text inside them.
//
// A FileStore is immutable after construction and serves concurrent calls
// from any number of threads; each call opens its own files.
#ifndef MARKET_SDK_DATAFEED_REFERENCE_REFERENCE_H_
#define MARKET_SDK_DATAFEED_REFERENCE_REFERENCE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk/datafeed/reference/records.h"
#include "market-sdk/internal/filesync/generation.h"

namespace market_sdk::reference {

// The resolver of the current generation (one operation, Current).
using Generation = filesync::Generation;

// An extra source of search candidates, merged in front of the code table's.
// Kind() is a fixed, non-empty kind name; Match gets the trimmed query and
// either answers or fails the whole search. Must be safe for concurrent calls.
class CandidateSource {
 public:
  virtual ~CandidateSource() = default;
  virtual std::string Kind() const = 0;
  virtual core::errors::Result<std::vector<Candidate>> Match(const core::context::Context& ctx,
                                                             std::string_view query) const = 0;
};

// Opens the generations root (creating its generations directory, mode
// 0750). A blank root, or a store that cannot be opened, is ErrNoGeneration.
// Nothing about the published generation is checked yet.
core::errors::Result<std::shared_ptr<const Generation>> OpenGenerations(std::string_view root);

class FileStore {
 public:
  // The listed non-trading days within Anchor ± Days. Both calendar queries
  // read notrade_day.txt within ctx (its end fails the read with its error:
  // "read notrade_day.txt: context deadline exceeded") and refuse a file
  // over 16 MiB.
  core::errors::Result<reference::TradingCalendar> TradingCalendar(
      const core::context::Context& ctx, const CalendarQuery& query) const;
  // Whether the date is a trading day, and the nearest ones around it.
  core::errors::Result<reference::TradingDay> TradingDay(const core::context::Context& ctx,
                                                         std::string_view date) const;
  // The security's ex-rights and ex-dividend events within From..To.
  core::errors::Result<reference::CorporateActions> CorporateActions(
      const core::context::Context& ctx, const CorporateActionQuery& query) const;
  // The share structure in force on AsOf's date.
  core::errors::Result<reference::ShareChange> ShareChange(const core::context::Context& ctx,
                                                           const ShareChangeQuery& query) const;
  // One page of securities whose code, names, pinyin, aliases or former
  // names contain the query.
  core::errors::Result<SearchResult> SearchSecurities(const core::context::Context& ctx,
                                                      const SearchQuery& query) const;

 private:
  friend core::errors::Result<FileStore> NewFileStore(
      std::shared_ptr<const Generation> generation,
      std::vector<std::shared_ptr<const CandidateSource>> sources);
  FileStore(std::shared_ptr<const Generation> generation,
            std::vector<std::shared_ptr<const CandidateSource>> sources)
      : generation_(std::move(generation)), sources_(std::move(sources)) {}

  std::shared_ptr<const Generation> generation_;
  std::vector<std::shared_ptr<const CandidateSource>> sources_;
};

// "reference store requires a generation resolver" without one. Null
// entries among the sources are skipped.
core::errors::Result<FileStore> NewFileStore(
    std::shared_ptr<const Generation> generation,
    std::vector<std::shared_ptr<const CandidateSource>> sources = {});

}  // namespace market_sdk::reference

#endif  // MARKET_SDK_DATAFEED_REFERENCE_REFERENCE_H_
