/*
 * Builds the text of a capability error and packs the record into a general error value. New makes
 * a temporary record and converts it through ToError, which takes its message from Text.
 */
#include "market-sdk/datacapability/datacapability.h"

#include <memory>

namespace market_sdk::datacapability {

const core::errors::Kind ErrUnavailable{"data capability is unavailable"};

std::string Error::Text() const {
  std::string text = Capability + " capability unavailable";
  if (!Operation.empty()) text += " for " + Operation;
  if (!Reason.empty()) text += ": " + Reason;
  return text;
}

core::errors::Error Error::ToError() const {
  // Copies the record to the heap, so the error stays valid after New's temporary is gone.
  return core::errors::WithDetail(Text(), std::make_shared<const Error>(*this));
}

core::errors::Error New(std::string capability, std::string operation, std::string reason) {
  return Error(std::move(capability), std::move(operation), std::move(reason)).ToError();
}

}  // namespace market_sdk::datacapability
