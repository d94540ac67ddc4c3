// What Compile makes of one formula, for this package's own files: the
// compiled program and the evaluator's two plans of it.
#ifndef REVUDIR_SDK_REVUDIR_COMPILED_H_
#define REVUDIR_SDK_REVUDIR_COMPILED_H_

#include <memory>
#include <utility>

#include "revudir-sdk/internal/ir/ir.h"
#include "revudir-sdk/internal/runtime/runtime.h"
#include "revudir-sdk/revudir/revudir.h"

namespace revudir_sdk::revudir {

// The plans are made from IR when the record is built and read it on every
// run; the record is built in place and never copied or moved, so they stay
// valid for its whole life.
struct Program::Compiled {
  explicit Compiled(ir::Program program)
      : IR(std::move(program)),
        Plan(runtime::Prepare(IR)),
        AppendPlan(runtime::PrepareAppend(IR)) {}
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;

  const ir::Program IR;
  const std::shared_ptr<const runtime::Plan> Plan;
  const std::shared_ptr<const runtime::AppendPlan> AppendPlan;
};

}  // namespace revudir_sdk::revudir

#endif  // REVUDIR_SDK_REVUDIR_COMPILED_H_
