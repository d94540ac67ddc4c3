// The compile step of an item: the public formula interface with the item's
// dialect and parameters and the default limits.
#include "revudir-sdk/internal/corpus/internal.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::corpus {

CompileOutcome compileSource(std::string_view source, const std::string& dialect,
                             const std::map<std::string, double, std::less<>>& parameters) {
  revudir::CompileOptions options;
  options.Dialect = dialect;
  options.Parameters.insert(parameters.begin(), parameters.end());
  auto compiled = revudir::Compile(source, options);
  return CompileOutcome{compiled.Program != nullptr, std::move(compiled.Diagnostics)};
}

}  // namespace revudir_sdk::corpus
