// The sync coordinator: a station's cached generation of reference files.
//
// A SyncCoordinator pairs the local generation store under a cache
// directory with the file source of one station (HTTP(S) or TCP) and
// describes the cached generation (Generation). Construction contacts no
// station and reads no file; the coordinator stays in the status "stopped"
// (no file synchronisation runs in this system). An HTTP(S) coordinator
// also holds a DataHost client over its one station as its trading-day
// source.
//
//   source::Descriptor d{"datahost", "ravu-datafeed", "http://h:7795", "http", true};
//   auto c = datahost::NewSyncCoordinator(d, "/var/cache/ravu", {});
//   auto status = (*c)->Generation(ctx);   // source::GenerationStatus
//
// Thread safety: every method may be called from any thread.
#ifndef MARKET_SDK_DATAFEED_DATAHOST_SYNC_H_
#define MARKET_SDK_DATAFEED_DATAHOST_SYNC_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/internal/filesync/source.h"
#include "market-sdk/internal/filesync/store.h"
#include "market-sdk/source/source.h"

namespace market_sdk::datahost {

struct Options {
  std::shared_ptr<core::http::Client> HTTPClient;  // none: one with Timeout (10 s when <= 0)
  std::chrono::nanoseconds Timeout{0};
  // The request channel of a TCP station; none: a new session (tests inject one).
  std::shared_ptr<filesync::Invoker> invoker;
};

struct CoordinatorOptions {
  datahost::Options Options;
  std::chrono::nanoseconds PollInterval{0};  // <= 0: 30 s
  std::chrono::nanoseconds Debounce{0};      // < 0: 0; 0: 2 s
};

// "stopped" for every coordinator of this system.
using CoordinatorStatus = std::string;
inline constexpr std::string_view CoordinatorStopped = "stopped";

struct TradingDayChange {
  std::string Market;
  int64_t Previous = 0;
  int64_t Current = 0;
};

class SyncCoordinator {
 public:
  // The station's cached generation; any failure is source::ErrNoGeneration
  // followed by ": " and the failure's text. The context is not used.
  core::errors::Result<source::GenerationStatus> Generation(
      const core::context::Context& ctx) const;

  // The file source's station.
  const std::string& Station() const { return station_; }
  std::chrono::nanoseconds PollInterval() const { return poll_; }
  std::chrono::nanoseconds Debounce() const { return debounce_; }
  CoordinatorStatus Status() const;
  bool HasTradingDaySource() const { return static_cast<bool>(tradingDays_); }
  const filesync::FileSource& Files() const { return *files_; }

 private:
  friend core::errors::Result<std::unique_ptr<SyncCoordinator>> NewSyncCoordinator(
      const source::Descriptor& descriptor, std::string_view cache_dir,
      const CoordinatorOptions& options);
  SyncCoordinator(std::shared_ptr<filesync::FileSource> files, filesync::Store store,
                  filesync::Syncer sync)
      : files_(std::move(files)), store_(std::move(store)), sync_(std::move(sync)) {}

  std::shared_ptr<filesync::FileSource> files_;
  filesync::Store store_;
  filesync::Syncer sync_;
  std::string station_;
  std::chrono::nanoseconds poll_{0};
  std::chrono::nanoseconds debounce_{0};
  std::function<core::errors::Result<std::vector<MarketStatus>>(const core::context::Context&)>
      tradingDays_;  // HTTP(S) only: Status of a client over the station
  mutable std::mutex mu_;
  CoordinatorStatus status_;  // guarded by mu_
};

// Checks, in this order: a blank cache directory ("a cache directory is
// required"), a blank address ("datahost sync coordinator requires a station
// address"), the file source of the descriptor's transport ("datahost cannot
// be reached over %q" for one that is not tcp, http or https), the store
// under the cache directory, and for HTTP(S) the client over the address.
core::errors::Result<std::unique_ptr<SyncCoordinator>> NewSyncCoordinator(
    const source::Descriptor& descriptor, std::string_view cache_dir,
    const CoordinatorOptions& options);

}  // namespace market_sdk::datahost

#endif  // MARKET_SDK_DATAFEED_DATAHOST_SYNC_H_
