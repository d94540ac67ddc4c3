// The shared error of a data capability that cannot serve a request.
//
// An Error record names the capability, the operation and the reason; it is
// handed out inside a core::errors::Error (ToError, or New). Every such error
// matches the process-wide kind ErrUnavailable ("data capability is
// unavailable"), and the record can be taken back out of any chain that
// wraps it with core::errors::As<datacapability::Error>. Callers decide by
// kind, never by the text. ErrUnavailable on its own carries no record.
//
// Records are immutable once made; errors are safe to share between threads.
#ifndef MARKET_SDK_DATACAPABILITY_DATACAPABILITY_H_
#define MARKET_SDK_DATACAPABILITY_DATACAPABILITY_H_

#include <string>

#include "core/errors/errors.h"

namespace market_sdk::datacapability {

extern const core::errors::Kind ErrUnavailable;

struct Error : core::errors::Detail {
  Error(std::string capability, std::string operation, std::string reason)
      : Capability(std::move(capability)),
        Operation(std::move(operation)),
        Reason(std::move(reason)) {}

  std::string Capability;  // e.g. "DC-BLOCKS"
  std::string Operation;   // may be empty
  std::string Reason;      // may be empty

  // "<capability> capability unavailable[ for <operation>][: <reason>]".
  std::string Text() const;
  // The record as an error value matching ErrUnavailable.
  core::errors::Error ToError() const;

  bool Matches(const core::errors::Kind& kind) const override { return &kind == &ErrUnavailable; }
};

// Shorthand for Error{capability, operation, reason}.ToError().
core::errors::Error New(std::string capability, std::string operation = "",
                        std::string reason = "");

}  // namespace market_sdk::datacapability

#endif  // MARKET_SDK_DATACAPABILITY_DATACAPABILITY_H_
