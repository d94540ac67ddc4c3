// ravu-revudir as a careful user drives it: paths from files that hold a NUL,
// operands that name a FIFO or a device, and standard output that cannot be
// written. Each must end promptly with a clear error and status 1.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/subprocess/subprocess.h"
#include "testing/tempdir/tempdir.h"

namespace {

using namespace std::string_literals;

// Joined to paths directly; this file has no "@" shorthand, so expected errors are built from the
// same strings as the arguments.
const std::string kFaultDir = RAVU_REVUDIR_TESTDATA;

struct FaultCase {
  std::string name;
  std::vector<std::string> args;
  // When set, the program's output goes to this path and the collected text is not checked.
  std::string stdout_path;  // empty: collected
  int status;
  std::string err;
};

// The 20-second limit turns a blocked open or an endless read into a failed case instead of a hung
// test run. Error text is compared exactly, because several faults share status 1 and only the
// message tells them apart.
void runFaults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RunOptions options;
    options.stdout_path = c.stdout_path;
    options.kill_after = std::chrono::seconds(20);
    auto r = testsupport::RunProgram(RAVU_REVUDIR_PROGRAM, c.args, {}, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.stdout_path.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The expected texts need the `s` suffix: it keeps the literal's full length, while a plain
// literal would end at the NUL and drop the rest of the path. A path cut at the NUL would open
// a.tdx or m.json, so the full name in the error shows that no cut took place. The coverage
// message holds the NUL twice, escaped inside the quoted reference and raw in the path.
TEST(Faults, PathHoldingNULIsAMissingFile) {
  // In both files the bytes before the NUL name a file that exists.
  runFaults({
      {"corpus source path", {"corpus", "check", kFaultDir + "/paths/nul_source.json"}, "", 1,
       "corpus item nul: lstat "s + kFaultDir + "/paths/a.tdx\0.json: no such file or directory\n"s},
      {"coverage manifest reference",
       {"compat", "coverage", kFaultDir + "/paths/nul_suite.json", kFaultDir + "/coverage/fixtures"}, "", 1,
       "family close/tdx: read corpus manifest \"m.json\\x00.x\": open "s + kFaultDir +
           "/paths/m.json\0.x: no such file or directory\n"s},
  });
}

// Nothing writes to the FIFO, so an ordinary blocking open for reading would wait until the time
// limit. /dev/zero is the opposite case, a read that never reaches an end. A directory gets its
// own message.
TEST(Faults, OnlyRegularFilesAreRead) {
  testsupport::TempDir d;
  const std::string fifo = d.path() + "/f.tdx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A readable formula for the bar-file case, which leaves the FIFO as the only possible cause of
  // its error.
  std::filesystem::copy_file(kFaultDir + "/close.tdx", d.path() + "/ok.tdx");
  // The unnamed stream is closed at the end of this statement, so the manifest is on disk before
  // the program starts. Its sourcePath names the FIFO beside it.
  std::ofstream(d.path() + "/m.json")
      << R"({"version":1,"items":[{"id":"pipe","dialect":"tdx","revudirType":"indicator",)"
      << R"("pane":"main","sourcePath":"f.tdx","markets":["sh"],"securityTypes":["stock"],)"
      << R"("periods":["day"],"provenance":{"source":"hand-written","evidenceLevel":"test"}}]})";
  const std::string not_regular = ": not a regular file\n";
  runFaults({
      {"formula file", {"check", fifo}, "", 1, "read " + fifo + not_regular},
      {"bar file", {"eval", "-data", fifo, d.path() + "/ok.tdx"}, "", 1, "read " + fifo + not_regular},
      {"fixture", {"compat", fifo}, "", 1, "read " + fifo + not_regular},
      {"manifest", {"corpus", "check", fifo}, "", 1, "read " + fifo + not_regular},
      {"corpus source", {"corpus", "check", d.path() + "/m.json"}, "", 1,
       "corpus item pipe: read " + fifo + not_regular},
      {"device", {"parse", "/dev/zero"}, "", 1, "read /dev/zero" + not_regular},
      {"directory", {"parse", d.path()}, "", 1, "read " + d.path() + ": is a directory\n"},
  });
}

// /dev/full opens normally and fails each write for lack of space. Short results matter here, as
// they may sit in a buffer until a final flush whose failure must still be noticed. The failing
// fixture ends with status 1 in either case, so there only the error text proves that the write
// failure was reported.
TEST(Faults, UnwritableOutputFails) {
  const std::string full = "/dev/full";
  const std::string nospace = "write /dev/stdout: no space left on device\n";
  runFaults({
      {"version", {"version"}, full, 1, nospace},
      {"passing fixture", {"compat", kFaultDir + "/fixture_pass.json"}, full, 1, nospace},
      {"failing fixture", {"compat", kFaultDir + "/fixture_fail.json"}, full, 1, nospace},
      {"corpus check", {"corpus", "check", kFaultDir + "/corpus/one.json"}, full, 1, nospace},
      {"large result", {"eval", "-data", kFaultDir + "/bars.json", kFaultDir + "/ma.tdx"}, full, 1, nospace},
  });
}

}  // namespace
