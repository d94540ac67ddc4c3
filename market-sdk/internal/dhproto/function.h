// The 24 DataHost function names and the name a request carries on the wire.
// Constants and pure functions; safe from any thread.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_FUNCTION_H_
#define MARKET_SDK_INTERNAL_DHPROTO_FUNCTION_H_

#include <string>
#include <string_view>
#include <vector>

#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

// A DataHost function name such as "k" (bars) or "tradingday".
class Function {
 public:
  Function() = default;
  explicit Function(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string String() const { return name_; }
  // True for one of the 24 names.
  bool Known() const;
  // "/dh/" followed by the name.
  std::string URI() const { return "/dh/" + name_; }

  bool operator==(const Function&) const = default;

 private:
  std::string name_;
};

// A new list of the 24 names in ascending byte order.
std::vector<Function> Functions();

// Trims white space, removes one leading "/dh/" (lower case only) and takes
// the rest if it is one of the 24 names exactly; else
// "unknown DH function %q" around the value as passed in.
Result<Function> ParseFunction(std::string_view text);

// The function name written into a request frame: "/dh/<name>", or "fc/f"
// itself. Refusals come from ParseFunction.
Result<std::string> wireFunctionName(std::string_view text);

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_FUNCTION_H_
