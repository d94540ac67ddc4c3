// Runs the built ravu-revudir over the files in testdata/ and compares what
// it prints and its exit status with texts written from the command's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/subprocess/subprocess.h"

namespace {

// The build supplies this directory as a macro. Cases write it as "@" so that tables and expected
// messages don't depend on where the tree sits.
const std::string kDir = RAVU_REVUDIR_TESTDATA;

// One run of the program. Both `out` and `err` may hold "@", since error messages repeat the paths
// they were given.
struct Case {
  std::vector<std::string> args;  // "@" stands for the testdata directory
  int status;
  std::string out;  // exact, or a piece of it when `piece` is set
  // Compared whole in every case, so a case that leaves it empty also asserts that nothing reaches
  // standard error.
  std::string err;
  // Loosens the check on `out` alone. A case that sets it needs a non-empty `out`, because an
  // empty piece is found in any output.
  bool piece = false;
};

// Replaces each "@" with kDir. The search resumes past the inserted text, so an "@" inside the
// directory's own name is not expanded again and the loop ends.
std::string expand(std::string s) {
  for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + kDir.size())) {
    s.replace(at, 1, kDir);
  }
  return s;
}

// Runs the cases in order, each in its own process. The checks are EXPECT, so one failing row does
// not hide the rows after it. `shown` keeps the arguments unexpanded, which lets a failure be
// matched to its table row.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const auto& a : c.args) {
      args.push_back(expand(a));
      shown += a + " ";
    }
    auto r = testsupport::RunProgram(RAVU_REVUDIR_PROGRAM, args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    if (c.piece) {
      // On a piece mismatch the whole output is printed, as the piece alone would not show what
      // the program wrote instead.
      EXPECT_NE(r.out.find(expand(c.out)), std::string::npos) << shown << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out, expand(c.out)) << shown;
    }
    EXPECT_EQ(r.err, expand(c.err)) << shown;
  }
}

// Expected for an empty command line and for an unknown command word. "Parse" counts as unknown,
// so command names are case-sensitive.
const char kUsage[] = "usage: ravu-formula <parse|check|eval|compat|corpus> [options] file\n";
// Printed with status 2 when no file operand is left, and also after a refused flag, where parsing
// still goes on to the file.
const char kParseSummary[] =
    "Usage of parse:\n  -dialect string\n    \trevudir dialect: tdx or ths (default \"tdx\")\n";
// The summary for `eval`, printed when -data is absent even though a formula file was given.
const char kEvalSummary[] =
    "Usage of eval:\n  -data string\n    \tOHLCV JSON file\n"
    "  -dialect string\n    \trevudir dialect: tdx or ths (default \"tdx\")\n";

// The whole tree for "X:C;". Offsets count from 0, lines and columns from 1, and each end lies
// just past the last character: C covers offsets 2 to 3, and the statement covers 0 to 4 because
// it includes the semicolon. The literal's last line break is the newline that ends the output.
const char kCloseProgram[] = R"({
  "dialect": "tdx",
  "statements": [
    {
      "kind": "output",
      "name": "X",
      "expr": {
        "kind": "name",
        "span": {
          "start": {
            "offset": 2,
            "line": 1,
            "column": 3
          },
          "end": {
            "offset": 3,
            "line": 1,
            "column": 4
          }
        },
        "name": "C"
      },
      "span": {
        "start": {
          "offset": 0,
          "line": 1,
          "column": 1
        },
        "end": {
          "offset": 4,
          "line": 1,
          "column": 5
        }
      }
    }
  ]
}
)";

// Pins which misuse gives 2 and which gives 1. A missing operand is reported before the dialect is
// looked at, so "-dialect xyz" without a file yields the summary and 2, while "THS" with a file
// yields 1. Two operands after `compat` give 2 unless the first is "coverage"; from there on, as
// within `corpus`, a wrong form is an error with its own usage line and status 1. `version`
// ignores extra operands.
TEST(RavuRevudir, FrameAndMisuse) {
  run({
      {{"version", "anything"}, 0, "0.1.0\n", ""},
      {{"--version"}, 0, "0.1.0\n", ""},
      {{}, 2, "", kUsage},
      {{"Parse", "@/close.tdx"}, 2, "", kUsage},
      {{"parse", "-dialect", "xyz"}, 2, "", kParseSummary},
      {{"parse", "-dialect", "THS", "@/close.tdx"}, 1, "", "unsupported dialect \"THS\"\n"},
      {{"eval", "@/ma.tdx"}, 2, "", kEvalSummary},
      {{"compat", "a.json", "b.json"}, 2, "", "Usage of compat:\n"},
      {{"compat", "coverage", "s.json"}, 1, "",
       "usage: ravu-formula compat coverage <structural-suite.json> <fixture-directory>\n"},
      {{"corpus", "list", "m.json"}, 1, "",
       "usage: ravu-formula corpus check <manifest.json> [manifest.json ...]\n"},
      {{"corpus", "check"}, 1, "",
       "usage: ravu-formula corpus check <manifest.json> [manifest.json ...]\n"},
      {{"check", "@/missing.tdx"}, 1, "", "open @/missing.tdx: no such file or directory\n"},
  });
}

// `check` prints null when it finds nothing. It also treats a bad dialect differently from
// `parse`: the refusal becomes a CFG001 diagnostic on standard output with status 1, not a line on
// standard error. That diagnostic has an all-zero span, which no real position can have because
// lines and columns start at 1.
TEST(RavuRevudir, ParseAndCheck) {
  run({
      {{"parse", "@/close.tdx"}, 0, kCloseProgram, ""},
      // A refused flag is reported, and the file after it is still parsed.
      {{"parse", "-x", "@/close.tdx"}, 0, kCloseProgram,
       std::string("flag provided but not defined: -x\n") + kParseSummary},
      {{"parse", "-dialect", "ths", "@/broken.tdx"}, 1,
       "\"code\": \"PAR009\",\n    \"message\": \"expected expression\",\n    \"severity\": "
       "\"error\",\n    \"dialect\": \"ths\",",
       "", true},
      {{"check", "@/close.tdx"}, 0, "null\n", ""},
      {{"check", "-dialect", "ths", "@/close.ths"}, 0, "null\n", ""},
      {{"check", "-dialect", "THS", "@/close.tdx"}, 1,
       "[\n  {\n    \"code\": \"CFG001\",\n    \"message\": \"unsupported dialect THS\",\n"
       "    \"severity\": \"error\",\n    \"span\": {\n      \"start\": {\n        \"offset\": 0,\n"
       "        \"line\": 0,\n        \"column\": 0\n      },\n      \"end\": {\n"
       "        \"offset\": 0,\n        \"line\": 0,\n        \"column\": 0\n      }\n    }\n  }\n]\n",
       ""},
  });
}

// A bar without a value is written as 0 in `values`, so only the matching `valid` entry tells it
// from a real zero. The averages are (10.5+11)/2 = 10.75 and (11+11.5)/2 = 11.25. Bar files must
// hold an array at the top level, and the reported index is that of the later bar of the pair that
// is out of order.
TEST(RavuRevudir, Eval) {
  run({
      // MA(C,2) over closes 10.5, 11, 11.5: no value, 10.75, 11.25.
      {{"eval", "-data", "@/bars.json", "@/ma.tdx"}, 0,
       "  \"values\": {\n    \"X\": {\n      \"values\": [\n        0,\n        10.75,\n"
       "        11.25\n      ],\n      \"valid\": [\n        false,\n        true,\n"
       "        true\n      ]\n    }\n  }\n}\n",
       "", true},
      // Diagnostics come first; the missing bar file is never read.
      {{"eval", "-data", "@/nope.json", "@/unknown.tdx"}, 1,
       "\"message\": \"unknown function NOSUCH\"", "", true},
      {{"eval", "-data", "@/bars_object.json", "@/ma.tdx"}, 1, "",
       "json: cannot unmarshal object into value of type []object\n"},
      {{"eval", "-data", "@/bars_unordered.json", "@/ma.tdx"}, 1, "",
       "time must be strictly increasing at index 1\n"},
  });
}

// A bar time the exchange calendar cannot convert is refused by the
// calendar variables instead of wrapping; formulas without them still run.
TEST(RavuRevudir, EvalTimesOutsideTheCalendar) {
  // The time is the smallest 64-bit integer. The second row uses the same bars with a formula that
  // needs only closes, which shows that neither loading nor the time-order check refuses the
  // value.
  run({
      {{"eval", "-data", "@/bars_far_past.json", "@/date.tdx"}, 1, "",
       "time -9223372036854775808 at index 0 is outside the calendar range\n"},
      {{"eval", "-data", "@/bars_far_past.json", "@/close.tdx"}, 0,
       "\"values\": [\n        1,\n        2\n      ]", "", true},
  });
}

// In the failing fixture `compared` is 4: two entries each for X and Y, and none for the missing
// Z, which still adds a mismatch. In the coverage report one verified and one missing cell make up
// the two required, and a missing cell does not change status 0. The three source counts add up to
// 3 over two cells, so they are not a partition. A fixture that disagrees with the engine stops
// the coverage run with an error instead of appearing in the report.
TEST(RavuRevudir, Compat) {
  run({
      {{"compat", "@/fixture_pass.json"}, 0,
       "{\n  \"fixtureId\": \"close-echo\",\n  \"passed\": true,\n  \"compared\": 2\n}\n", ""},
      {{"compat", "@/fixture_fail.json"}, 1,
       R"({
  "fixtureId": "close-off",
  "passed": false,
  "compared": 4,
  "mismatches": [
    {
      "series": "X",
      "index": 1,
      "reason": "value exceeds tolerance",
      "expected": 12,
      "actual": 11
    },
    {
      "series": "Y",
      "index": 0,
      "reason": "actual value is invalid",
      "expected": 10.5,
      "actual": null
    },
    {
      "series": "Y",
      "index": 1,
      "reason": "expected invalid value",
      "expected": null,
      "actual": 10.5
    },
    {
      "series": "Z",
      "index": -1,
      "reason": "series is missing",
      "expected": null,
      "actual": null
    }
  ]
}
)",
       ""},
      {{"compat", "@/fixture_comment.json"}, 1, "",
       "decode fixture: json: unknown field \"comment\"\n"},
      {{"compat", "coverage", "@/coverage/suite.json", "@/coverage/fixtures"}, 0,
       R"({
  "schemaVersion": 2,
  "suite": "representative-v0.1",
  "status": "missing-platform-exports",
  "requiredCellCount": 2,
  "platformVerifiedCount": 1,
  "missingCount": 1,
  "familySourceStatus": "partially-sourced",
  "familySourceVerifiedCount": 1,
  "familySourceDerivedCount": 1,
  "familySourcePendingCount": 1,
  "unassignedFixtures": [],
  "cells": [
    {
      "family": "close",
      "dialect": "tdx",
      "status": "platform-verified",
      "fixtures": [
        "close-platform"
      ],
      "familySourceStatus": "observed-formula",
      "familySourceReferences": [
        "corpus/m.json#a"
      ]
    },
    {
      "family": "close",
      "dialect": "ths",
      "status": "missing",
      "fixtures": [],
      "familySourceStatus": "cross-dialect-derived",
      "familySourceReferences": []
    }
  ]
}
)",
       ""},
      {{"compat", "coverage", "@/coverage/suite.json", "@/coverage/bad"}, 1, "",
       "fixture close-mismatch does not match engine output (1 mismatches)\n"},
      {{"compat", "coverage", "@/coverage/suite.json", "@/nodir"}, 1, "",
       "open @/nodir: no such file or directory\n"},
  });
}

// The original and normalized hashes are equal because normalizing leaves this text as it is. The
// formula holds one name, C, and one output, which gives the counts of 1. The piece runs to the
// closing brace of the document, so it also shows that nothing follows `items` when a single
// manifest is checked.
TEST(RavuRevudir, Corpus) {
  // SHA-256 of "X:C;\n" and of the canonical structure "output:C:".
  const std::string kItem = R"(  "items": [
    {
      "id": "a",
      "dialect": "tdx",
      "revudirType": "indicator",
      "pane": "main",
      "markets": [
        "sh"
      ],
      "securityTypes": [
        "stock"
      ],
      "periods": [
        "day"
      ],
      "originalSha256": "26CBBB072DB44F0C4BE33FB259F91063EA08F38643B45519123988A7CD949846",
      "normalizedSha256": "26CBBB072DB44F0C4BE33FB259F91063EA08F38643B45519123988A7CD949846",
      "astFingerprint": "670910F5CD719BDCC51AE04EA67CB294A08919C645BB73663B8D37215DAC6D6E",
      "fields": {
        "C": 1
      },
      "dataCapabilities": {
        "ohlcv": 1
      },
      "syntax": {
        "name": 1,
        "output": 1
      },
      "parsePassed": true,
      "compilePassed": true
    }
  ]
}
)";
  // The first manifest is run twice because a row can check only one piece of the output. It
  // passes alone but is refused beside a second manifest, since only the aggregate needs batchId
  // and sourceGroup. An exact duplicate item is reported with status 0, whereas a repeated batchId
  // is an error. With three batches the last two add nothing new, so the observed run of 2 meets
  // the required 2 and `ready` is true.
  run({
      {{"corpus", "check", "@/corpus/one.json"}, 0, kItem, "", true},
      {{"corpus", "check", "@/corpus/one.json"}, 0, "  \"functionFrequency\": {},\n", "", true},
      {{"corpus", "check", "@/corpus/escape.json"}, 1, "",
       "corpus item esc: sourcePath escapes the manifest directory\n"},
      {{"corpus", "check", "@/corpus/b1.json"}, 0, "\"exactDuplicateOf\": \"a\"", "", true},
      {{"corpus", "check", "@/corpus/one.json", "@/corpus/b1.json"}, 1, "",
       "manifest @/corpus/one.json requires batchId and sourceGroup for aggregate saturation\n"},
      {{"corpus", "check", "@/corpus/b1.json", "@/corpus/b2.json", "@/corpus/b3.json"}, 0,
       R"(  "saturation": {
    "requiredConsecutiveIndependentBatches": 2,
    "observedConsecutiveIndependentBatches": 2,
    "ready": true,
    "reason": "the last two independent source batches added no new tracked capability"
  }
}
)",
       "", true},
      {{"corpus", "check", "@/corpus/b1.json", "@/corpus/b1.json"}, 1, "",
       "duplicate batchId \"b1\"\n"},
  });
}

}  // namespace
