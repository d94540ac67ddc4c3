/*
 * Builds the HTTP and TCP sources and the Syncer that joins one to a Store. Each factory checks
 * its arguments in a fixed order and returns the first failure, so an object that exists has
 * passed them all. Both sources then refuse every Open.
 */
#include "market-sdk/internal/filesync/source.h"

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/url/url.h"

namespace market_sdk::filesync {

namespace errors = core::errors;
namespace fmt = core::fmt;

errors::Result<std::shared_ptr<HTTPSource>> NewHTTPSource(
    std::string_view base_url, std::shared_ptr<core::http::Client> client) {
  // White space goes first, then the slashes, so " / " ends up empty and counts as blank.
  std::string_view trimmed = core::text::TrimSpace(base_url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return errors::Fail(errors::Error::New("station base URL is required"));
  auto u = core::url::Parse(trimmed);
  if (!u) return errors::Fail(fmt::Errorf("parse station base URL: %w", u.error()));
  if (u->scheme != "http" && u->scheme != "https") {
    return errors::Fail(
        fmt::Errorf("HTTP source needs an http or https station, got %q", u->scheme));
  }
  // User information is refused whatever it holds, and the message does not repeat it.
  if (u->user.has_value()) {
    return errors::Fail(errors::Error::New("station base URL must not carry credentials"));
  }
  // Made last, so a refused URL never costs a client.
  if (!client) {
    auto made = core::http::Client::New({});
    RETURN_IF_ERROR(made);
    client = std::move(*made);
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<HTTPSource>(new HTTPSource(std::string(trimmed), std::move(client)));
}

errors::Result<std::unique_ptr<ReadCloser>> HTTPSource::Open(const core::context::Context&,
                                                             std::string_view path) {
  // %w keeps ErrNotSupported findable by errors::Is behind the added path.
  return errors::Fail(fmt::Errorf("%w: %s", ErrNotSupported, path));
}

errors::Result<std::shared_ptr<TCPSource>> NewTCPSource(std::string_view station,
                                                        std::shared_ptr<Invoker> invoker) {
  // Trimming only decides whether the station is blank; the untrimmed text is stored.
  if (core::text::TrimSpace(station).empty()) {
    return errors::Fail(errors::Error::New("station address is required"));
  }
  if (!invoker) return errors::Fail(errors::Error::New("a session invoker is required"));
  return std::shared_ptr<TCPSource>(new TCPSource(std::string(station), std::move(invoker)));
}

errors::Result<std::unique_ptr<ReadCloser>> TCPSource::Open(const core::context::Context&,
                                                            std::string_view path) {
  return errors::Fail(fmt::Errorf("%w: %s", ErrNotSupported, path));
}

// The Store is copied, so the caller's may go away afterwards; the source stays shared.
errors::Result<Syncer> NewSyncer(const Store* store, std::shared_ptr<FileSource> source) {
  if (store == nullptr) return errors::Fail(errors::Error::New("a store is required"));
  if (!source) return errors::Fail(errors::Error::New("a source is required"));
  return Syncer(*store, std::move(source));
}

}  // namespace market_sdk::filesync
