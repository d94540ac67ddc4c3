// Compile: dialect, parameters, parsing, limits and compiling, stopping
// after the first stage that reports an error.
#include <algorithm>
#include <cmath>

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/revudir/compiled.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

namespace {

using diagnostic::Diagnostic;

// Works on runes, not bytes, so letters outside ASCII count too. The first rune must be a letter
// or underscore and later ones may also be digits: "MA1" passes, "1MA" does not. The empty name is
// refused up front because the walk would never clear ok.
bool validParameterName(std::string_view name) {
  if (name.empty()) return false;
  bool first = true;
  bool ok = true;
  core::text::ForEachRune(name, [&](char32_t r, size_t, int, bool) {
    const bool letter = core::text::IsLetter(r) || r == U'_';
    if (!(first ? letter : (letter || core::text::IsDigit(r)))) ok = false;
    first = false;
  });
  return ok;
}

// Reports every bad parameter, with one diagnostic each, instead of stopping at the first. Bad
// ones are left out of the map, so the caller must check the diagnostics before using it.
compiler::Parameters normalizeParameters(const std::map<std::string, double>& parameters,
                                         const dialect::Dialect& dialect, std::vector<Diagnostic>& diags) {
  compiler::Parameters out;
  const auto& reserved = dialect.ReservedNames;
  const std::string d(dialect.Name);
  for (const auto& [given, value] : parameters) {
    // Trimming and upper-casing come first so that the checks see the final name. Two spellings
    // may meet in one name, and the later key in map order wins: {"N": 5, "n": 9} gives N = 9.
    const std::string name = core::text::ToUpper(core::text::TrimSpace(given));
    if (!validParameterName(name)) {
      diags.push_back(diagnostic::Error("CFG002", "invalid parameter name " + given, d, {}));
    } else if (std::find(reserved.begin(), reserved.end(), name) != reserved.end()) {
      diags.push_back(diagnostic::Error("CFG005", "parameter name conflicts with market field " + name, d, {}));
    } else if (!std::isfinite(value)) {
      diags.push_back(diagnostic::Error("CFG003", "parameter " + name + " must be finite", d, {}));
    } else {
      out[name] = value;
    }
  }
  return out;
}

bool normalizeLimits(Limits& limits, std::string_view dialect, std::vector<Diagnostic>& diags) {
  const Limits defaults = DefaultLimits();
  // Both arrays are paired by index, so they must list the six limits in the same order.
  int64_t* fields[] = {&limits.MaxStatements, &limits.MaxExpressionNodes, &limits.MaxExpressionDepth,
                       &limits.MaxBars,       &limits.MaxPeriod,          &limits.MaxSeriesCells};
  const int64_t fallback[] = {defaults.MaxStatements, defaults.MaxExpressionNodes, defaults.MaxExpressionDepth,
                              defaults.MaxBars,       defaults.MaxPeriod,          defaults.MaxSeriesCells};
  for (size_t i = 0; i < 6; ++i) {
    if (*fields[i] < 0) {
      diags.push_back(diagnostic::Error("CFG004", "resource limits cannot be negative", std::string(dialect), {}));
      // Earlier fields may already hold defaults, so the whole set is cleared rather than left
      // half filled.
      limits = Limits{};
      return false;
    }
    if (*fields[i] == 0) *fields[i] = fallback[i];
  }
  return true;
}

}  // namespace

// The values follow the declaration order of Limits. At the full 200000 bars the cell limit leaves
// room for 50000000 / 200000 = 250 expression nodes.
Limits DefaultLimits() { return Limits{512, 10000, 128, 200000, 100000, 50000000}; }

CompileResult Compile(std::string_view source, const CompileOptions& options) {
  CompileResult out;
  const dialect::Dialect* dialect = dialect::Find(options.Dialect);
  if (dialect == nullptr) {
    out.Diagnostics.push_back(diagnostic::Error("CFG001", "unsupported dialect " + options.Dialect, "", {}));
    return out;
  }

  compiler::Parameters parameters = normalizeParameters(options.Parameters, *dialect, out.Diagnostics);
  // Parameter errors end the call before the source is parsed, so the two kinds are never reported
  // together.
  if (diagnostic::HasErrors(out.Diagnostics)) return out;

  dialect::ParseResult parsed = dialect->Frontend.Parse(source);
  if (diagnostic::HasErrors(parsed.Diagnostics)) {
    out.Diagnostics = std::move(parsed.Diagnostics);
    return out;
  }

  Limits limits = options.Limits;
  // Runs after parsing, so a syntax error is reported ahead of a negative limit. It fills in a
  // copy, and the caller's options stay as given.
  if (!normalizeLimits(limits, dialect->Name, out.Diagnostics)) return out;

  // The compiler gets four of the limits. MaxBars and MaxSeriesCells depend on the data and are
  // checked at each execution.
  compiler::CompileResult compiled =
      compiler::Compile(parsed.Program, *dialect, parameters,
                        compiler::Limits{limits.MaxStatements, limits.MaxExpressionNodes, limits.MaxExpressionDepth,
                                         limits.MaxPeriod});
  // Nothing is lost by assigning here, because parameter and limit checks add only errors and
  // those have already returned. Parser messages come before the compiler's, and both are kept on
  // success.
  out.Diagnostics = std::move(parsed.Diagnostics);
  out.Diagnostics.insert(out.Diagnostics.end(), std::make_move_iterator(compiled.Diagnostics.begin()),
                         std::make_move_iterator(compiled.Diagnostics.end()));
  if (diagnostic::HasErrors(out.Diagnostics)) return out;
  out.Program = std::make_shared<const revudir::Program>(
      std::make_unique<const Program::Compiled>(std::move(compiled.Program)), limits);
  return out;
}

}  // namespace revudir_sdk::revudir
