/*
 * Builds error diagnostics, looks for errors in a list and writes a diagnostic as JSON.
 */
#include "revudir-sdk/diagnostic/diagnostic.h"

#include <utility>

namespace revudir_sdk::diagnostic {

Diagnostic Error(std::string code, std::string message, std::string dialect, const span::Span& at) {
  return Diagnostic{std::move(code), std::move(message), std::string(kSeverityError),
                    std::move(dialect), at, ""};
}

bool HasErrors(std::span<const Diagnostic> items) {
  // Compares the severity text exactly, so "warning" does not count and an empty list has no
  // errors.
  for (const Diagnostic& d : items) {
    if (d.Severity == kSeverityError) return true;
  }
  return false;
}

void Diagnostic::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Key("code").String(Code);
  w.Key("message").String(Message);
  w.Key("severity").String(Severity);
  // An empty dialect drops the key altogether instead of writing an empty string.
  if (!Dialect.empty()) w.Key("dialect").String(Dialect);
  w.Key("span");
  Span.WriteJSON(w);
  if (!Hint.empty()) w.Key("hint").String(Hint);
  w.EndObject();
}

}  // namespace revudir_sdk::diagnostic
