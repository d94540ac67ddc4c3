/*
 * Turns the address text of a configured station into the form the pool uses as its key, together
 * with the transport, and builds stations from it. NewStation passes on whatever error
 * NormalizeAddress gives.
 */
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "core/url/url.h"
#include "market-sdk/internal/station/station.h"

namespace market_sdk::station {

namespace errors = core::errors;
namespace fmt = core::fmt;

errors::Result<NormalizedAddress> NormalizeAddress(std::string_view address) {
  std::string trimmed(core::text::TrimSpace(address));
  if (trimmed.empty()) return errors::Fail(errors::Error::New("station address is required"));
  if (trimmed.find("://") == std::string::npos) {
    return NormalizedAddress{"tcp://" + trimmed, std::string(kTransportTCP)};
  }
  auto parsed = core::url::Parse(trimmed);
  if (!parsed) {
    auto err = fmt::Errorf("parse station address %q: %w", trimmed, parsed.error());
    // The message quotes the address, so its text goes through MaskPassword first: "u:pw@" comes
    // out as "u:xxxxx@".
    return errors::Fail(errors::Join(core::url::MaskPassword(err.text(), trimmed), nullptr, parsed.error()));
  }
  if (parsed->user.has_value()) {
    return errors::Fail(errors::Error::New("station address must not carry credentials"));
  }
  const std::string& scheme = parsed->scheme;
  if (scheme != kTransportTCP && scheme != kTransportHTTP && scheme != kTransportHTTPS) {
    return errors::Fail(fmt::Errorf("unsupported station transport %q", scheme));
  }
  return NormalizedAddress{trimmed, scheme};
}

errors::Result<Station> NewStation(std::string name, std::string_view address, bool is_default) {
  auto norm = NormalizeAddress(address);
  RETURN_IF_ERROR(norm);
  Station s;
  s.Name = std::move(name);
  s.Address = std::move(norm->address);
  s.Transport = std::move(norm->transport);
  // A new station takes no part in ordering until Pool::SetEnabled turns it on.
  s.Enabled = false;
  s.Default = is_default;
  s.State = State::kDisabled;
  return s;
}

}  // namespace market_sdk::station
