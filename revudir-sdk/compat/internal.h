// Pieces of the compat package shared by its source files.
#ifndef REVUDIR_SDK_COMPAT_INTERNAL_H_
#define REVUDIR_SDK_COMPAT_INTERNAL_H_

#include <span>
#include <string>

#include "core/errors/errors.h"
#include "revudir-sdk/diagnostic/diagnostic.h"

namespace revudir_sdk::compat {

// The whole file, or the platform's error ("open PATH: ...").
core::errors::Result<std::string> readWhole(const std::string& path);

// The plain value form of a diagnostics list:
//   [{SEM002 unknown function FOO error tdx {{2 1 3} {8 1 9}} }]
std::string plainDiagnostics(std::span<const diagnostic::Diagnostic> items);

// |actual - expected| <= |expected| * relative + absolute (one fused step).
bool withinTolerance(double actual, double expected, double absolute, double relative);

}  // namespace revudir_sdk::compat

#endif  // REVUDIR_SDK_COMPAT_INTERNAL_H_
