// Compile: dialect, parameters, parsing, limits and compiling, stopping
// after the first stage that reports an error.
#include <algorithm>
#include <cmath>

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/dialect/tdx/frontend.h"
#include "revudir-sdk/internal/dialect/ths/frontend.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

namespace {

using diagnostic::Diagnostic;

const std::vector<std::string_view>& reservedNames(std::string_view dialect) {
  static const std::vector<std::string_view> both = {"OPEN", "O", "HIGH", "H", "LOW", "L", "CLOSE",
                                                     "C", "VOL", "VOLUME", "V", "AMOUNT", "TR"};
  static const std::vector<std::string_view> tdx = [] {
    std::vector<std::string_view> out = both;
    for (std::string_view n :
         {"DATE", "TIME", "TIME2", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "WEEKDAY", "PERIOD", "BARSTATUS",
          "ISLASTBAR", "CURRBARSCOUNT", "TOTALBARSCOUNT", "FROMOPEN", "HQCRBK", "TOTALFZNUM", "MACHINEDATE",
          "MACHINETIME", "MACHINEWEEK"}) {
      out.push_back(n);
    }
    return out;
  }();
  return dialect == "tdx" ? tdx : both;
}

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

compiler::Parameters normalizeParameters(const std::map<std::string, double>& parameters, std::string_view dialect,
                                         std::vector<Diagnostic>& diags) {
  compiler::Parameters out;
  const auto& reserved = reservedNames(dialect);
  const std::string d(dialect);
  for (const auto& [given, value] : parameters) {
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
  int64_t* fields[] = {&limits.MaxStatements, &limits.MaxExpressionNodes, &limits.MaxExpressionDepth,
                       &limits.MaxBars,       &limits.MaxPeriod,          &limits.MaxSeriesCells};
  const int64_t fallback[] = {defaults.MaxStatements, defaults.MaxExpressionNodes, defaults.MaxExpressionDepth,
                              defaults.MaxBars,       defaults.MaxPeriod,          defaults.MaxSeriesCells};
  for (size_t i = 0; i < 6; ++i) {
    if (*fields[i] < 0) {
      diags.push_back(diagnostic::Error("CFG004", "resource limits cannot be negative", std::string(dialect), {}));
      limits = Limits{};
      return false;
    }
    if (*fields[i] == 0) *fields[i] = fallback[i];
  }
  return true;
}

}  // namespace

Limits DefaultLimits() { return Limits{512, 10000, 128, 200000, 100000, 50000000}; }

CompileResult Compile(std::string_view source, const CompileOptions& options) {
  CompileResult out;
  const std::string& dialect = options.Dialect;
  static const dialect::tdx::Frontend tdxFrontend;
  static const dialect::ths::Frontend thsFrontend;
  const dialect::Frontend* frontend = nullptr;
  if (dialect == "tdx") frontend = &tdxFrontend;
  if (dialect == "ths") frontend = &thsFrontend;
  if (frontend == nullptr) {
    out.Diagnostics.push_back(diagnostic::Error("CFG001", "unsupported dialect " + dialect, "", {}));
    return out;
  }

  compiler::Parameters parameters = normalizeParameters(options.Parameters, dialect, out.Diagnostics);
  if (diagnostic::HasErrors(out.Diagnostics)) return out;

  dialect::ParseResult parsed = frontend->Parse(source);
  if (diagnostic::HasErrors(parsed.Diagnostics)) {
    out.Diagnostics = std::move(parsed.Diagnostics);
    return out;
  }

  Limits limits = options.Limits;
  if (!normalizeLimits(limits, dialect, out.Diagnostics)) return out;

  compiler::CompileResult compiled =
      compiler::Compile(parsed.Program, parameters,
                        compiler::Limits{limits.MaxStatements, limits.MaxExpressionNodes, limits.MaxExpressionDepth,
                                         limits.MaxPeriod});
  out.Diagnostics = std::move(parsed.Diagnostics);
  out.Diagnostics.insert(out.Diagnostics.end(), std::make_move_iterator(compiled.Diagnostics.begin()),
                         std::make_move_iterator(compiled.Diagnostics.end()));
  if (diagnostic::HasErrors(out.Diagnostics)) return out;
  out.Program = std::make_shared<const revudir::Program>(std::move(parsed.Program), std::move(compiled.Program),
                                                         limits);
  return out;
}

}  // namespace revudir_sdk::revudir
