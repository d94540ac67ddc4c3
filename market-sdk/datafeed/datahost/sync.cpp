/*
 * Builds a coordinator from a station descriptor and a cache directory, and describes the
 * generation stored in that cache. Construction runs in stages, each returning its error at once:
 * inputs, HTTP client, file source, store, syncer, then the settings. The descriptor's transport
 * decides both which file source is made and whether a trading-day source is attached. Later calls
 * read the store and not the station.
 */
#include "market-sdk/datafeed/datahost/sync.h"

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/datahost/tcp_session.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::chrono::seconds kDefaultTimeout{10};
constexpr std::chrono::seconds kDefaultPoll{30};
constexpr std::chrono::seconds kDefaultDebounce{2};

errors::Result<std::shared_ptr<filesync::FileSource>> buildFileSource(
    std::string_view transport, const std::string& address,
    std::shared_ptr<core::http::Client> client, const Options& options) {
  if (transport == source::TransportTCP) {
    // An injected invoker wins over a new session. The session receives the timeout as given,
    // since the ten-second default applies only to the HTTP client.
    std::shared_ptr<filesync::Invoker> invoker = options.invoker;
    if (!invoker) invoker = std::make_shared<tcpSession>(address, options.Timeout);
    auto src = filesync::NewTCPSource(address, std::move(invoker));
    RETURN_IF_ERROR(src);
    return std::shared_ptr<filesync::FileSource>(std::move(*src));
  }
  if (transport == source::TransportHTTP || transport == source::TransportHTTPS) {
    auto src = filesync::NewHTTPSource(address, std::move(client));
    RETURN_IF_ERROR(src);
    return std::shared_ptr<filesync::FileSource>(std::move(*src));
  }
  return errors::Fail(fmt::Errorf("datahost cannot be reached over %q", transport));
}

}  // namespace

errors::Result<std::unique_ptr<SyncCoordinator>> NewSyncCoordinator(
    const source::Descriptor& descriptor, std::string_view cache_dir,
    const CoordinatorOptions& options) {
  const std::string cache(core::text::TrimSpace(cache_dir));
  if (cache.empty()) return errors::Fail(errors::Error::New("a cache directory is required"));
  const std::string address(core::text::TrimSpace(descriptor.Address));
  if (address.empty()) {
    return errors::Fail(errors::Error::New("datahost sync coordinator requires a station address"));
  }
  // A supplied client is used as it is, and Timeout then has no effect on HTTP requests.
  std::shared_ptr<core::http::Client> client = options.Options.HTTPClient;
  if (!client) {
    auto timeout = options.Options.Timeout > std::chrono::nanoseconds::zero()
                       ? options.Options.Timeout
                       : std::chrono::nanoseconds(kDefaultTimeout);
    auto made = core::http::Client::New(
        {.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout)});
    RETURN_IF_ERROR(made);
    client = std::move(*made);
  }
  auto files = buildFileSource(descriptor.Transport, address, client, options.Options);
  RETURN_IF_ERROR(files);
  auto store = filesync::NewStore(cache);
  RETURN_IF_ERROR(store);
  auto sync = filesync::NewSyncer(&*store, *files);
  RETURN_IF_ERROR(sync);

  // The constructor is private and open to this function as a friend, which std::make_unique is
  // not, hence the plain new.
  std::unique_ptr<SyncCoordinator> c(
      new SyncCoordinator(*files, std::move(*store), std::move(*sync)));
  // Taken from the file source and not from the descriptor, so it is the normalised form, without
  // trailing slashes for instance.
  c->station_ = (*files)->Station();
  c->poll_ = options.PollInterval > std::chrono::nanoseconds::zero()
                 ? options.PollInterval
                 : std::chrono::nanoseconds(kDefaultPoll);
  // Zero means unset and gives 2 s, so a negative value is the way to ask for no debounce. The
  // poll interval has no such form: zero and negative both give 30 s.
  if (options.Debounce < std::chrono::nanoseconds::zero()) {
    c->debounce_ = std::chrono::nanoseconds::zero();
  } else if (options.Debounce == std::chrono::nanoseconds::zero()) {
    c->debounce_ = kDefaultDebounce;
  } else {
    c->debounce_ = options.Debounce;
  }
  c->status_ = std::string(CoordinatorStopped);
  if (descriptor.Transport == source::TransportHTTP ||
      descriptor.Transport == source::TransportHTTPS) {
    auto dh = NewClient({address}, client);
    RETURN_IF_ERROR(dh);
    // The function holds its own client pointer, which keeps the client alive with the
    // coordinator. A request is made only when the function is called.
    c->tradingDays_ = [dh = *dh](const core::context::Context& ctx) { return dh->Status(ctx); };
  }
  return c;
}

CoordinatorStatus SyncCoordinator::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

errors::Result<source::GenerationStatus> SyncCoordinator::Generation(
    const core::context::Context&) const {
  auto d = store_.Describe();
  // Wrapping with %w lets callers match ErrNoGeneration; the store's own error is added as text
  // only.
  if (!d) return errors::Fail(fmt::Errorf("%w: %s", source::ErrNoGeneration, d.error()));
  source::GenerationStatus st;
  st.ID = d->id;
  st.Station = station_;
  st.Files = d->files;
  st.Bytes = d->bytes;
  st.PublishedAt = d->publishedAt;
  return st;
}

}  // namespace market_sdk::datahost
