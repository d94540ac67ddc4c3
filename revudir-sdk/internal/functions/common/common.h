// The formula function library: stateless numeric routines over whole value
// series behind the built-in formula functions and operators, shared by both
// dialects. This header gathers the package's parts; each routine is safe to
// call from any number of threads at once.
#ifndef REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_COMMON_H_
#define REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_COMMON_H_

#include "revudir-sdk/internal/functions/common/averages.h"
#include "revudir-sdk/internal/functions/common/elementwise.h"
#include "revudir-sdk/internal/functions/common/extrema.h"
#include "revudir-sdk/internal/functions/common/logic.h"
#include "revudir-sdk/internal/functions/common/lookups.h"
#include "revudir-sdk/internal/functions/common/references.h"
#include "revudir-sdk/internal/functions/common/series.h"
#include "revudir-sdk/internal/functions/common/statistics.h"
#include "revudir-sdk/internal/functions/common/steps.h"
#include "revudir-sdk/internal/functions/common/tdx_date.h"
#include "revudir-sdk/internal/functions/common/trading.h"

#endif  // REVUDIR_SDK_INTERNAL_FUNCTIONS_COMMON_COMMON_H_
