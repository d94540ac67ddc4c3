// How much work a streaming session needs per pushed bar of a program,
// decided once from the compiled program alone.
//
// AppendStatefulProgram: every construct of the program can be advanced bar
// by bar from saved state by ExecuteAppendPoint, and at least one of them
// needs that state (a program that is pointwise throughout is better served
// by its look-back).
//
// AppendProgramLookback: the number of trailing bars from which a
// whole-series run computes the newest bar's values exactly, or 0 when no
// bounded number does.
//
// Pure functions of the program and of read-only tables built at load time:
// safe from any number of threads.
#ifndef REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_ANALYSIS_H_
#define REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_ANALYSIS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "revudir-sdk/internal/ir/ir.h"

namespace revudir_sdk::runtime {

struct AppendSupport {
  bool supported = false;
  bool stateful = false;
};

// `earlier`: names of the statements before this expression.
AppendSupport AppendStatefulExpr(const ir::Expr* expression, const std::unordered_set<std::string>& earlier);
// False for a missing program.
bool AppendStatefulProgram(const ir::Program* program);

// `lookbacks`: the look-back of each earlier statement by name.
int64_t AppendExprLookback(const ir::Expr* expression,
                           const std::unordered_map<std::string, int64_t>& lookbacks);
// 0 for a missing program, 1 for one without instructions.
int64_t AppendProgramLookback(const ir::Program* program);

}  // namespace revudir_sdk::runtime

#endif  // REVUDIR_SDK_INTERNAL_RUNTIME_APPEND_ANALYSIS_H_
