// Compile, Execute, FunctionCatalog and Free of the engine.
#include "core/context/context.h"
#include "revudir-sdk/engineapi/engineapi.h"
#include "revudir-sdk/engineapi/internal.h"

namespace revudir_sdk::engineapi {

using diagnostic::Diagnostic;

namespace {

// Always a JSON array: "[]" also when the list cannot be written.
std::string encodeDiagnostics(const std::vector<Diagnostic>& diagnostics) {
  // A failed write is dropped here, so it never turns a compile into an error.
  auto text = core::json::Marshal(diagnostics);
  return text ? std::move(*text) : "[]";
}

// "CODE: message" of every error, joined with "; ".
std::string summarize(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (const Diagnostic& d : diagnostics) {
    // Diagnostics of other severities stay out of the message but remain in the JSON list.
    if (d.Severity != diagnostic::kSeverityError) continue;
    if (!out.empty()) out += "; ";
    out += d.Code + ": " + d.Message;
  }
  return out.empty() ? "compilation failed" : out;
}

// Looks for the code at any severity; one match is enough to make the whole compile Unsupported
// instead of CompileFailed.
bool unsupportedDialect(const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics) {
    if (d.Code == "CFG001") return true;
  }
  return false;
}

// Turns a decoder's failure into an answer with an empty value. T appears only in the return type,
// so callers must name it.
template <class T>
Answer<T> fail(const failure& f) {
  return {T{}, f.code, f.message};
}

}  // namespace

CompileAnswer Engine::Compile(std::string_view dialect, std::string_view source) {
  if (source.empty()) return {0, "[]", Code::BadInput, "source is empty"};
  revudir::CompileOptions options;
  options.Dialect = std::string(dialect);
  revudir::CompileResult compiled = revudir::Compile(source, options);
  std::string diagnostics = encodeDiagnostics(compiled.Diagnostics);
  // The missing program marks the failure, not the presence of diagnostics; a successful compile
  // returns its diagnostics too.
  if (compiled.Program == nullptr) {
    const Code code = unsupportedDialect(compiled.Diagnostics) ? Code::Unsupported : Code::CompileFailed;
    return {0, std::move(diagnostics), code, summarize(compiled.Diagnostics)};
  }
  // The local result named compiled hides the nested struct, hence the qualified name. Dialect and
  // source are copied because the views belong to the caller.
  auto record = std::make_shared<const Engine::compiled>(
      Engine::compiled{std::string(dialect), std::string(source), std::move(compiled.Program)});
  // The store comes last, so an early return above spends no number.
  const int64_t handle = store(handles_, std::move(record));
  return {handle, std::move(diagnostics), Code::OK, {}};
}

// The checks run in a fixed order: handle, bars, options, then the run itself. The first to fail
// decides the answer, so an unknown handle is reported even when the JSON is unreadable too.
Answer<std::string> Engine::Execute(int64_t handle, std::string_view bars, std::string_view options) const {
  // Held for the whole run: a concurrent Free does not take the program away.
  std::shared_ptr<const compiled> entry = handles_.find(handle);
  if (entry == nullptr) return {{}, Code::BadInput, "unknown handle"};
  auto decoded = decodeBars(bars);
  if (!decoded) return fail<std::string>(decoded.error());
  auto parsed = parseExecuteOptions(options);
  if (!parsed) return fail<std::string>(parsed.error());
  const auto data = revudir::MarketDataFromBars(*decoded);
  auto result = entry->program->ExecuteContext(core::context::Background(), data, *parsed);
  if (!result) return {{}, Code::Failed, result.error().text()};
  return marshal(*result);
}

// Reads no handles and takes no number, so it works on an engine that has compiled nothing.
Answer<std::string> Engine::FunctionCatalog(std::string_view dialect) const {
  auto catalog = revudir::FunctionCatalog(dialect);
  if (!catalog) return {{}, Code::Unsupported, catalog.error().text()};
  return marshal(*catalog);
}

// Gives up the engine's reference only; a run in progress keeps its own until it returns.
void Engine::Free(int64_t handle) { handles_.erase(handle); }

}  // namespace revudir_sdk::engineapi
