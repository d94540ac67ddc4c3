// Coded compile-time diagnostics of formulas.
//
// Every producer in the system reports with severity "error"; a list holding
// any error makes compilation fail. Codes come in families (LEX lexer, PAR
// parser, RES resource limits, SEM semantics, TDX_ dialect flags, CFG
// configuration); the Part that raises a code fixes its message.
//
// JSON form, keys in this order:
//   {"code":..,"message":..,"severity":"error","dialect":..,"span":..,"hint":..}
// with "dialect" and "hint" left out when empty; "span" is always written.
//
// Plain values; safe to copy and share between threads.
#ifndef REVUDIR_SDK_DIAGNOSTIC_DIAGNOSTIC_H_
#define REVUDIR_SDK_DIAGNOSTIC_DIAGNOSTIC_H_

#include <span>
#include <string>
#include <string_view>

#include "core/json/writer.h"
#include "revudir-sdk/span/span.h"

namespace revudir_sdk::diagnostic {

using Severity = std::string;
inline constexpr std::string_view kSeverityError = "error";

struct Diagnostic {
  std::string Code;
  std::string Message;
  diagnostic::Severity Severity;
  std::string Dialect;  // empty for problems outside any dialect (CFG001)
  span::Span Span;
  std::string Hint;  // no producer sets it

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// A diagnostic with severity "error" and no hint.
Diagnostic Error(std::string code, std::string message, std::string dialect, const span::Span& at);

// True when any item has severity "error".
bool HasErrors(std::span<const Diagnostic> items);

}  // namespace revudir_sdk::diagnostic

#endif  // REVUDIR_SDK_DIAGNOSTIC_DIAGNOSTIC_H_
