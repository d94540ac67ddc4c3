/*
 * Runs the formula command line: Main answers a version request first, then picks a command by the
 * first argument and hands it the rest. A command checks its operands, calls the library and
 * prints the outcome as JSON; the int it returns is the status, passed up unchanged through Main.
 * Errors go to standard error with status 1. Diagnostics about a formula are results instead and
 * are printed as JSON, with a status that tells whether a program came out.
 */
#include "revudir-sdk/cmd/ravu-revudir/cli.h"

#include <iostream>

#include "core/console/console.h"
#include "core/file/file.h"
#include "core/flag/flag.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "market-sdk/market/bar.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/diagnostic/diagnostic.h"
#include "revudir-sdk/internal/corpus/corpus.h"
#include "revudir-sdk/internal/dialect/dialects.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::cmd {

namespace errors = core::errors;
namespace flag = core::flag;
namespace json = core::json;

namespace {

// Status of a run that could not finish or whose outcome is negative; success is 0.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
  std::cerr << "usage: ravu-formula <parse|check|eval|compat|corpus> [options] file\n";
  return kUsage;
}

int fatal(const errors::Error& err) {
  std::cerr << err.text() << "\n";
  return kFailed;
}

int fatalText(std::string_view text) { return fatal(errors::Error::New(std::string(text))); }

// Prints the value as indented JSON; an encoding failure is fatal.
template <class T>
int printJSON(const T& value, int status, size_t reserve = 0) {
  // The caller's status counts only if printing worked; otherwise fatal replaces it, even when it
  // was 0.
  if (auto st = core::console::PrintJSON(value, reserve); !st) return fatal(st.error());
  return status;
}

// A diagnostics list prints as null when empty.
int printDiagnostics(const std::vector<diagnostic::Diagnostic>& items, int status) {
  // The empty optional stands in for the list because it encodes as null, where an empty vector
  // would give [].
  if (items.empty()) return printJSON(std::optional<int>{}, status);
  return printJSON(items, status);
}

errors::Result<std::string> mustRead(const std::string& path) { return core::file::ReadFile(path); }

// The flag set of one command. Problems are reported, never fatal: the
// command goes on with the operands the parser left.
struct Command {
  flag::FlagSet fs;
  std::string dialect;
  std::string data;
  Command(const std::string& name, bool with_dialect, bool with_data)
      : fs(name, flag::ErrorHandling::kContinueOnError) {
    // The variable is bound by address, so a Command must stay where it was built until parse has
    // run. Without the flag, dialect keeps the default "tdx".
    if (with_dialect) fs.StringVar(&dialect, "dialect", "tdx", "revudir dialect: tdx or ths");
    if (with_data) fs.StringVar(&data, "data", "", "OHLCV JSON file");
  }
  void parse(const std::vector<std::string>& args) { core::errors::IgnoreError(fs.Parse(args)); }
  int summary() {
    fs.DefaultUsage();
    return kUsage;
  }
};

int parseRevudir(const std::vector<std::string>& args) {
  Command c("parse", true, false);
  c.parse(args);
  if (c.fs.NArg() != 1) return c.summary();
  // The dialect is looked up before the file is read, so an unknown name is reported even if the
  // file does not exist.
  const dialect::Dialect* language = dialect::Find(c.dialect);
  if (language == nullptr) return fatal(core::fmt::Errorf("unsupported dialect %q", c.dialect));
  auto source = mustRead(c.fs.Arg(0));
  if (!source) return fatal(source.error());
  auto parsed = language->Frontend.Parse(*source);
  // Either the diagnostics or the program is printed, not both: once HasErrors is false, remaining
  // diagnostics are dropped.
  if (diagnostic::HasErrors(parsed.Diagnostics)) return printJSON(parsed.Diagnostics, kFailed);
  return printJSON(parsed.Program, 0);
}

revudir::CompileResult compileFile(const std::string& source, const std::string& dialect) {
  revudir::CompileOptions options;
  options.Dialect = dialect;
  return revudir::Compile(source, options);
}

int check(const std::vector<std::string>& args) {
  Command c("check", true, false);
  c.parse(args);
  if (c.fs.NArg() != 1) return c.summary();
  auto source = mustRead(c.fs.Arg(0));
  if (!source) return fatal(source.error());
  auto compiled = compileFile(*source, c.dialect);
  // The status follows the program, not the list: diagnostics that still leave a program are
  // printed with status 0.
  return printDiagnostics(compiled.Diagnostics, compiled.Program ? 0 : kFailed);
}

int evaluate(const std::vector<std::string>& args) {
  Command c("eval", true, true);
  c.parse(args);
  // The data flag defaults to empty, and this test is what makes it mandatory for eval.
  if (c.fs.NArg() != 1 || c.data.empty()) return c.summary();
  auto source = mustRead(c.fs.Arg(0));
  if (!source) return fatal(source.error());
  auto compiled = compileFile(*source, c.dialect);
  if (!compiled.Program) return printDiagnostics(compiled.Diagnostics, kFailed);
  // The bar file is read only once the formula compiled.
  auto text = mustRead(c.data);
  if (!text) return fatal(text.error());
  auto bars = json::Unmarshal<std::vector<market_sdk::market::Bar>>(*text, json::Mode::kLenient);
  if (!bars) return fatal(bars.error());
  auto result =
      compiled.Program->Execute(revudir::MarketDataFromBars(*bars), revudir::ExecuteOptions{});
  if (!result) return fatal(result.error());
  // Series results can be long, so a size bound computed from the result is passed as the reserve;
  // the other commands leave it at 0.
  return printJSON(*result, 0, revudir::JSONSizeBound(*result, true));
}

int verifyCompatibility(const std::vector<std::string>& args) {
  // Tested before flag parsing, so a first argument spelled exactly "coverage" selects this
  // report. A fixture file of that name has to be given as ./coverage.
  if (!args.empty() && args[0] == "coverage") {
    // The count includes the word "coverage" itself: 3 means the suite and the directory. A wrong
    // count returns 1 through fatalText, not kUsage.
    if (args.size() != 3) {
      return fatalText(
          "usage: ravu-formula compat coverage <structural-suite.json> <fixture-directory>");
    }
    auto report = compat::BuildCoverage(args[1], args[2]);
    if (!report) return fatal(report.error());
    return printJSON(*report, 0);
  }
  Command c("compat", false, false);
  c.parse(args);
  if (c.fs.NArg() != 1) return c.summary();
  auto fixture = compat::Load(c.fs.Arg(0));
  if (!fixture) return fatal(fixture.error());
  auto report = compat::Compare(&*fixture);
  if (!report) return fatal(report.error());
  // A failed comparison still prints its full report; only the status tells it from a passed one.
  return printJSON(*report, report->Passed ? 0 : kFailed);
}

int checkCorpus(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "check") {
    return fatalText("usage: ravu-formula corpus check <manifest.json> [manifest.json ...]");
  }
  // The count includes "check", so 2 means a single manifest, which gets the report of
  // CheckManifest; more go together into one CheckManifests call.
  if (args.size() == 2) {
    auto report = corpus::CheckManifest(args[1]);
    if (!report) return fatal(report.error());
    return printJSON(*report, 0);
  }
  // Skips "check": {"check", "a.json", "b.json"} passes on the two paths.
  auto report = corpus::CheckManifests(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!report) return fatal(report.error());
  return printJSON(*report, 0);
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  if (core::console::VersionAsked(args)) {
    if (auto st = core::console::WriteStdout(std::string(Version) + "\n"); !st) return fatal(st.error());
    return 0;
  }
  if (args.empty()) return usage();
  const std::string& command = args[0];
  // Needs at least one argument, which the empty check above ensures; begin() + 1 on an empty list
  // would be undefined.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "parse") return parseRevudir(rest);
  if (command == "check") return check(rest);
  if (command == "eval") return evaluate(rest);
  if (command == "compat") return verifyCompatibility(rest);
  if (command == "corpus") return checkCorpus(rest);
  return usage();
}

}  // namespace revudir_sdk::cmd
