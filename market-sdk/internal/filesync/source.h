// File sources: where a station's generation files would be fetched from,
// and the Syncer that pairs a source with a local Store.
//
// An HTTPSource serves an "http" or "https" station, a TCPSource a "tcp"
// station through an Invoker (the client's per-station binary-protocol
// session). No operation of this system transfers files: Open refuses with
// ErrNotSupported, and the Syncer only records its pair. The types exist so
// that a sync coordinator can be described and built for any station.
//
// Sources and Syncers are immutable after construction; safe from any thread.
#ifndef MARKET_SDK_INTERNAL_FILESYNC_SOURCE_H_
#define MARKET_SDK_INTERNAL_FILESYNC_SOURCE_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/http/client.h"
#include "market-sdk/internal/dhproto/frame.h"
#include "market-sdk/internal/dhproto/reader.h"
#include "market-sdk/internal/filesync/store.h"

namespace market_sdk::filesync {

inline const core::errors::Kind ErrNotSupported{"filesync: file transfer is not supported"};

// A stream that must be closed.
class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Bytes read into `out`; 0 at the end.
  virtual core::errors::Result<size_t> Read(std::span<char> out) = 0;
  virtual core::errors::Status Close() = 0;
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  virtual core::errors::Result<std::unique_ptr<ReadCloser>> Open(const core::context::Context& ctx,
                                                                 std::string_view path) = 0;
  virtual std::string Station() const = 0;
};

// A request channel to a station: one request, its reply frames.
class Invoker {
 public:
  virtual ~Invoker() = default;
  virtual core::errors::Result<std::vector<dhproto::Frame>> Invoke(
      const core::context::Context& ctx, std::string_view path, dhproto::ByteView payload) = 0;
};

class HTTPSource : public FileSource {
 public:
  core::errors::Result<std::unique_ptr<ReadCloser>> Open(const core::context::Context& ctx,
                                                         std::string_view path) override;
  // The base URL, trimmed and without trailing slashes.
  std::string Station() const override { return baseURL_; }
  const std::shared_ptr<core::http::Client>& client() const { return client_; }

 private:
  friend core::errors::Result<std::shared_ptr<HTTPSource>> NewHTTPSource(
      std::string_view base_url, std::shared_ptr<core::http::Client> client);
  HTTPSource(std::string base_url, std::shared_ptr<core::http::Client> client)
      : baseURL_(std::move(base_url)), client_(std::move(client)) {}
  std::string baseURL_;
  std::shared_ptr<core::http::Client> client_;
};

class TCPSource : public FileSource {
 public:
  core::errors::Result<std::unique_ptr<ReadCloser>> Open(const core::context::Context& ctx,
                                                         std::string_view path) override;
  // The station as passed in.
  std::string Station() const override { return station_; }
  const std::shared_ptr<Invoker>& invoker() const { return invoker_; }

 private:
  friend core::errors::Result<std::shared_ptr<TCPSource>> NewTCPSource(
      std::string_view station, std::shared_ptr<Invoker> invoker);
  TCPSource(std::string station, std::shared_ptr<Invoker> invoker)
      : station_(std::move(station)), invoker_(std::move(invoker)) {}
  std::string station_;
  std::shared_ptr<Invoker> invoker_;
};

// Refuses a blank URL ("station base URL is required"), one that does not
// parse ("parse station base URL: ..."), a scheme other than http or https
// ("HTTP source needs an http or https station, got %q") and user
// information ("station base URL must not carry credentials"). Without a
// client a default one is made.
core::errors::Result<std::shared_ptr<HTTPSource>> NewHTTPSource(
    std::string_view base_url, std::shared_ptr<core::http::Client> client);
// "station address is required", "a session invoker is required".
core::errors::Result<std::shared_ptr<TCPSource>> NewTCPSource(std::string_view station,
                                                              std::shared_ptr<Invoker> invoker);

class Syncer {
 public:
  const Store& store() const { return store_; }
  const std::shared_ptr<FileSource>& source() const { return source_; }

 private:
  friend core::errors::Result<Syncer> NewSyncer(const Store* store,
                                                std::shared_ptr<FileSource> source);
  Syncer(Store store, std::shared_ptr<FileSource> source)
      : store_(std::move(store)), source_(std::move(source)) {}
  Store store_;
  std::shared_ptr<FileSource> source_;
};

// "a store is required", "a source is required".
core::errors::Result<Syncer> NewSyncer(const Store* store, std::shared_ptr<FileSource> source);

}  // namespace market_sdk::filesync

#endif  // MARKET_SDK_INTERNAL_FILESYNC_SOURCE_H_
