// The test programs' precompiled header: the standard headers and GoogleTest.
#include "cmake/pch/std.h"
#include <gtest/gtest.h>
