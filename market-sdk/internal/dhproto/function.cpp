/*
 * Checks function names against one sorted table and turns an accepted name into its wire form.
 * Function::Known and ParseFunction share the same lookup, and wireFunctionName relies on
 * ParseFunction for everything but one special name.
 */
#include "market-sdk/internal/dhproto/function.h"

#include <algorithm>
#include <array>

#include "core/fmt/fmt.h"
#include "core/text/unicode.h"

namespace market_sdk::dhproto {

using core::errors::Fail;

namespace {

// Kept sorted so lookups need no per-request sort or allocation.
constexpr std::array<std::string_view, 24> kNames = {
    "a",   "bd",  "cf",  "cg",  "i",      "k",  "kcm", "m",      "p",          "r",          "rcm", "rd",
    "rr",  "rrk", "s",   "scf", "scm",    "secset", "si", "ss", "status", "t", "tradingday", "tradingtime"};

// Binary search needs ascending order; a name added out of place stops the build instead of being
// missed at run time.
static_assert(std::is_sorted(kNames.begin(), kNames.end()));

bool IsName(std::string_view s) { return std::binary_search(kNames.begin(), kNames.end(), s); }

}  // namespace

bool Function::Known() const { return IsName(name_); }

std::vector<Function> Functions() {
  std::vector<Function> out;
  out.reserve(kNames.size());
  for (std::string_view n : kNames) out.emplace_back(std::string(n));
  return out;
}

Result<Function> ParseFunction(std::string_view text) {
  std::string_view s = core::text::TrimSpace(text);
  if (s.starts_with("/dh/")) s.remove_prefix(4);
  if (!IsName(s)) return Fail(core::fmt::Errorf("unknown DH function %q", text));
  return Function(std::string(s));
}

Result<std::string> wireFunctionName(std::string_view text) {
  // This name is not in the table, so ParseFunction would refuse it, and it goes out without the
  // "/dh/" prefix.
  if (core::text::TrimSpace(text) == "fc/f") return std::string("fc/f");
  auto fn = ParseFunction(text);
  RETURN_IF_ERROR(fn);
  return fn->URI();
}

}  // namespace market_sdk::dhproto
