// Hot loops built twice: once for processors with a given instruction set
// extension (AVX2 vectors, the fused multiply-add instruction) and once for
// any x86-64, the choice made at run time. Both builds run the same
// operations in the same order with the same correctly rounded results, so
// they give identical bits; only the speed differs.
//
// The choice is a plain test on first call rather than an ifunc, which the
// sanitizers cannot run before they start.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_CPU_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_CPU_H_

namespace revudir_sdk::functions::common {

bool cpuHasAvx2();
bool cpuHasFma();

}  // namespace revudir_sdk::functions::common

// Defines `void NAME PARAMS` running NAME##Body ARGS (an always-inline
// function) built for FEATURE when HAS() says the processor has it.
#define RAVU_BUILT_TWICE(FEATURE, HAS, NAME, PARAMS, ARGS)      \
  __attribute__((target(FEATURE))) void NAME##Tuned PARAMS {    \
    NAME##Body ARGS;                                            \
  }                                                             \
  void NAME##Plain PARAMS { NAME##Body ARGS; }                  \
  void NAME PARAMS {                                            \
    if (HAS()) {                                                \
      NAME##Tuned ARGS;                                         \
    } else {                                                    \
      NAME##Plain ARGS;                                         \
    }                                                           \
  }

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_CPU_H_
