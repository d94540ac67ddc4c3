/*
 * Turns configured base URLs into a ready DataHost client and reports the state of its stations.
 * Input from the environment or a plain URL list is reduced to StationSpec values, and these all
 * pass through NewClientFromStations, which validates addresses, builds the station pool and hands
 * it to the Client. The normalized address is the key throughout: it detects duplicates, enables
 * stations in the pool and marks the active one. Failures come back as error results with
 * passwords masked.
 */
#include <cstdlib>
#include <set>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/url/url.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/default_stations.h"
#include "market-sdk/datafeed/datahost/lifecycle.h"
#include "market-sdk/datafeed/datahost/road.h"

namespace market_sdk::datahost {

namespace errors = core::errors;
namespace fmt = core::fmt;

// The list is built on the first call and then shared, so the returned reference stays valid for
// later callers.
const std::vector<std::string>& defaultBaseURLs() {
  static const std::vector<std::string> urls = {RAVU_DATAHOST_DEFAULT_BASE_URLS};
  return urls;
}

void StationSpec::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  if (!Name.empty()) w.Field("name", Name);
  w.Field("address", Address);
  // Tests whether the optional is set, not its value: an explicit false is written as "enabled":
  // false, while an unset one leaves the key out.
  if (Enabled) w.Field("enabled", *Enabled);
  if (Default) w.Field("default", Default);
  w.EndObject();
}

// The wrapped error keeps the cause's text unchanged; the QueryError travels as a detail beside
// it.
errors::Error QueryError::Wrap(const errors::Error& cause) {
  return errors::WithDetail(cause.text(), std::make_shared<QueryError>(cause), &cause);
}

namespace {

std::string trimAddress(std::string_view value) {
  std::string_view s = core::text::TrimSpace(value);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// Echoed addresses never show a password.
std::string shown(std::string_view address) {
  return core::url::MaskPassword(address, address);
}

errors::Result<std::string> normalizeStationAddress(std::string_view value) {
  std::string trimmed = trimAddress(value);
  if (trimmed.empty()) return errors::Fail(errors::Error::New("station address must not be empty"));
  auto u = core::url::Parse(trimmed);
  // The host check precedes the scheme check, so "h:7795" is reported as not being a URL rather
  // than as having an unsupported scheme.
  if (!u || u->Hostname().empty()) {
    return errors::Fail(
        fmt::Errorf("DataHost station must be an http(s):// or tcp:// URL: %q", shown(trimmed)));
  }
  if (u->scheme != "tcp" && u->scheme != "http" && u->scheme != "https") {
    return errors::Fail(
        fmt::Errorf("DataHost station must use http, https or tcp, got %q", shown(trimmed)));
  }
  return trimmed;
}

}  // namespace

// The request road takes the pool by reference from the member, as the parameter has already been
// moved from. pool_ and http_ must therefore stay declared before road_ in the class.
Client::Client(std::unique_ptr<station::Pool> pool, std::shared_ptr<core::http::Client> http)
    : pool_(std::move(pool)),
      http_(std::move(http)),
      road_(std::make_unique<requestRoad>(*pool_, http_)),
      lifecycle_(std::make_unique<lifecycle>()) {}

// Returns nullopt only when both variables are unset or blank. A value made of separators alone
// gives an empty list instead, which NewClient rejects rather than falling back to the defaults.
std::optional<std::vector<std::string>> BaseURLsFromEnv() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(core::text::TrimSpace(v == nullptr ? "" : v));
  };
  std::string value = env("REVUDIR_DATAHOST_BASE_URLS");
  if (value.empty()) value = env("REVUDIR_DATAHOST_BASE_URL");
  if (value.empty()) return std::nullopt;
  std::vector<std::string> urls;
  std::string piece;
  for (char c : value) {
    if (c == ',' || c == ';') {
      // Drops empty pieces, as in "a,,b". Pieces are not trimmed here; NewClient does that.
      if (!piece.empty()) urls.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) urls.push_back(piece);
  return urls;
}

errors::Result<ClientPtr> NewClientFromEnv() {
  auto urls = BaseURLsFromEnv();
  if (!urls) return NewClient(defaultBaseURLs());
  return NewClient(*urls);
}

errors::Result<ClientPtr> NewClient(const std::vector<std::string>& base_urls,
                                    std::shared_ptr<core::http::Client> http) {
  std::vector<StationSpec> specs;
  for (const auto& raw : base_urls) {
    std::string url = trimAddress(raw);
    // Blank entries are skipped here, whereas NewClientFromStations treats a blank address as an
    // error.
    if (url.empty()) continue;
    StationSpec spec;
    spec.Address = std::move(url);
    // Evaluated before the push, so the first URL that survives trimming becomes the default even
    // if blank entries came before it.
    spec.Default = specs.empty();
    specs.push_back(std::move(spec));
  }
  if (specs.empty()) {
    return errors::Fail(errors::Error::New("at least one DataHost HTTP URL is required"));
  }
  return NewClientFromStations(specs, std::move(http));
}

errors::Result<ClientPtr> NewClientFromStations(const std::vector<StationSpec>& specs,
                                                std::shared_ptr<core::http::Client> http) {
  if (specs.empty()) return errors::Fail(errors::Error::New("at least one station is required"));
  std::vector<std::string> addresses;
  std::set<std::string, std::less<>> seen;
  for (const auto& spec : specs) {
    auto addr = normalizeStationAddress(spec.Address);
    RETURN_IF_ERROR(addr);
    if (!seen.insert(*addr).second) {
      return errors::Fail(
          fmt::Errorf("station address %q is configured more than once", shown(*addr)));
    }
    // Keeps addresses index-aligned with specs; the later loops read both with the same i.
    addresses.push_back(*addr);
  }
  if (!http) {
    auto made = core::http::Client::New({.timeout = defaultClientTimeout});
    RETURN_IF_ERROR(made);
    http = *made;
  }
  bool any_default = false;
  for (const auto& spec : specs) any_default = any_default || spec.Default;
  std::vector<station::Station> stations;
  for (size_t i = 0; i < specs.size(); ++i) {
    // With no spec marked, the first station becomes the default. Once one is marked, the flags
    // are taken as given, including several defaults.
    bool is_default = any_default ? specs[i].Default : i == 0;
    std::string name = specs[i].Name.empty() ? addresses[i] : specs[i].Name;
    auto st = station::NewStation(std::move(name), addresses[i], is_default);
    if (!st) {
      auto err = fmt::Errorf("station %q: %w", shown(addresses[i]), st.error());
      return errors::Fail(err);
    }
    stations.push_back(std::move(*st));
  }
  auto pool = std::make_unique<station::Pool>(std::move(stations), std::string(station::kSticky));
  // Enabled flags are applied by address once the pool owns the stations, so these must be the
  // same normalized strings the stations were built with.
  for (size_t i = 0; i < specs.size(); ++i) {
    if (auto st = pool->SetEnabled(addresses[i], specs[i].enabled()); !st) {
      return errors::Fail(fmt::Errorf("station %q: %w", shown(addresses[i]), st.error()));
    }
  }
  return std::make_shared<Client>(std::move(pool), std::move(http));
}

std::vector<source::StationStatus> Client::Stations() const {
  auto stations = pool_->Stations();
  auto active = pool_->Active();
  std::vector<source::StationStatus> out;
  out.reserve(stations.size());
  for (const auto& s : stations) {
    source::StationStatus st;
    st.Name = s.Name;
    st.Address = s.Address;
    st.Transport = s.Transport;
    st.Enabled = s.Enabled;
    st.Default = s.Default;
    st.State = std::string(station::StateName(s.State));
    st.LastRoundTrip = core::time::Duration::Nanoseconds(s.Duration.count());
    st.Measured = s.Measured;
    st.Failures = s.Failures;
    // With no active station, every entry reports false. Matching by address is unambiguous
    // because duplicates are refused at construction.
    st.Active = active.has_value() && active->Address == s.Address;
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace market_sdk::datahost
