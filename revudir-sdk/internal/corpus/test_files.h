// Test helper: a fresh temporary directory with files written into it.
#ifndef REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_
#define REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_

#include "testing/tempdir/tempdir.h"

namespace revudir_sdk::corpus::testing {

using TempDir = testsupport::TempDir;

}  // namespace revudir_sdk::corpus::testing

#endif  // REVUDIR_SDK_INTERNAL_CORPUS_TEST_FILES_H_
