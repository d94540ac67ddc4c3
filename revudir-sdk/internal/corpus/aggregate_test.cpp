/*
 * Exercises CheckManifests end to end: a helper writes a formula and a JSON manifest pointing to
 * it, and the tests pass the manifest paths on in a chosen order. They check the saturation
 * streak, duplicates and coverage across batches, first sightings of diagnostic codes, and exact
 * error texts. Each test works in temporary directories, which must exist until the check has read
 * the files.
 */
#include <gtest/gtest.h>

#include "revudir-sdk/internal/corpus/corpus.h"
#include "revudir-sdk/internal/corpus/test_files.h"

namespace revudir_sdk::corpus {
namespace {

using testing::TempDir;

// A manifest of one batch whose items all read `src` (or none when empty).
std::string manifest(const TempDir& dir, const std::string& name, const std::string& batch,
                     const std::string& group, const std::string& src,
                     const std::string& markets = R"(["sh"])") {
  std::string items;
  if (!src.empty()) {
    dir.Write(name + ".txt", src);
    // The markets argument is inserted as raw JSON, which lets a test pass a value with a leading
    // space.
    items = R"({"id":"i","dialect":"tdx","revudirType":"indicator","pane":"main","sourcePath":")" +
            name + R"(.txt","markets":)" + markets +
            R"(,"securityTypes":["stock"],"periods":["day","week"],)"
            R"("provenance":{"source":"s","evidenceLevel":"e"}})";
  }
  std::string head = R"({"version":1)";
  // An empty batch or group leaves its key out of the JSON altogether, which the error test relies
  // on.
  if (!batch.empty()) head += R"(,"batchId":")" + batch + "\"";
  if (!group.empty()) head += R"(,"sourceGroup":")" + group + "\"";
  return dir.Write(name + ".json", head + R"(,"items":[)" + items + "]}");
}

// The two formulas have different text but the same function, field and syntax kinds, so the
// second is a unique formula without being a new capability.
TEST(CheckManifests, Saturation) {
  const std::string kMa = "X:MA(C,5);";
  const std::string kMa2 = "Y:MA(C,7);";
  struct Batch {
    std::string group, src;
  };
  // Two manifests without items reach 2, since an empty batch adds no capability and still extends
  // the streak. Switching from MA to EMA gives 0, because the last batch brings a new function.
  struct Case {
    std::vector<Batch> batches;
    int64_t observed;
  } cases[] = {
      {{{"A", kMa}, {"B", kMa2}, {"C", kMa}}, 2},
      {{{"A", kMa}, {"B", kMa2}, {"B", kMa}}, 1},
      {{{"X", kMa}, {"A", kMa}, {"B", kMa2}, {"A", kMa}}, 1},
      {{{"A", ""}, {"B", ""}}, 2},
      {{{"A", kMa}, {"B", "X:EMA(C,5);"}}, 0},
  };
  for (const auto& c : cases) {
    // File names such as m0 repeat from case to case, so each case gets its own directory.
    TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      paths.push_back(manifest(dir, "m" + std::to_string(i), "b" + std::to_string(i),
                               c.batches[i].group, c.batches[i].src));
    }
    auto r = CheckManifests(paths);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->Saturation.ObservedConsecutiveIndependentBatches, c.observed);
    EXPECT_EQ(r->Status, c.observed >= 2 ? "saturated" : "draft-not-saturated");
    if (c.observed < 2) {
      EXPECT_TRUE(r->Saturation.Reason.ends_with("; observed " + std::to_string(c.observed)))
          << r->Saturation.Reason;
    } else {
      EXPECT_EQ(r->Saturation.Reason,
                "the last two independent source batches added no new tracked capability");
    }
  }
}

// Both manifests hold the same text, so the second counts as an exact duplicate and its market
// adds nothing to the four coverage cells.
TEST(CheckManifests, CrossBatchDuplicatesAndMatrices) {
  TempDir dir;
  auto m1 = manifest(dir, "m1", "b1", "A", "X:MA(C,5);", R"(["sh","sz"])");
  auto m2 = manifest(dir, "m2", "b2", "B", "X:MA(C,5);", R"([" sh"])");
  auto r = CheckManifests({m1, m2});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->UniqueCount, 1);
  EXPECT_EQ(r->ExactDuplicateCount, 1);
  EXPECT_EQ(r->SourceGroupCount, 2);
  ASSERT_EQ(r->RevudirCoverage.ObservedCellCount, 4);  // 2 markets x 1 type x 2 periods
  // Cells come out sorted by market and then period: sh/day, sh/week, sz/day, sz/week.
  EXPECT_EQ(r->RevudirCoverage.Cells[0].Market, "sh");
  EXPECT_EQ(r->RevudirCoverage.Cells[0].Period, "day");
  EXPECT_EQ(r->RevudirCoverage.Cells[3].Market, "sz");
  EXPECT_EQ(r->UniqueFunctionFrequency, (Counts{{"MA", 1}}));
  EXPECT_EQ(r->FunctionFrequency, (Counts{{"MA", 2}}));
  // The second batch's " sh" is no new market (trimmed), but a new capability (as listed).
  ASSERT_EQ(r->Batches.size(), 2u);
  EXPECT_TRUE(r->Batches[1].NewMarkets.empty());
  EXPECT_EQ(r->Batches[1].NewDialectCapabilities, std::vector<std::string>{"tdx/market/ sh"});
  // The untrimmed market clears the streak even though the formula itself is a duplicate.
  EXPECT_EQ(r->Saturation.ObservedConsecutiveIndependentBatches, 0);
  // Capability cells: MA, C, ohlcv, output, call, name, number -> 7 cells.
  EXPECT_EQ(r->CapabilityCoverage.ObservedCellCount, 7);
}

// Both formulas break in the same way, but their different names keep them from being exact
// duplicates.
TEST(CheckManifests, DiagnosticCodesAreNewOnce) {
  TempDir dir;
  auto m1 = manifest(dir, "m1", "b1", "A", "X:MA(C,;");
  auto m2 = manifest(dir, "m2", "b2", "B", "Y:MA(C,;");
  auto r = CheckManifests({m1, m2});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Batches[0].NewDiagnosticCodes.empty());
  EXPECT_TRUE(r->Batches[1].NewDiagnosticCodes.empty());
  // The same mistake occurs once per batch, so each code's total must be even, whichever codes the
  // front end reports.
  for (const auto& [code, n] : r->DiagnosticFrequency) EXPECT_EQ(n % 2, 0) << code;
}

TEST(CheckManifests, Errors) {
  TempDir dir;
  auto a = manifest(dir, "a", "same", "A", "");
  auto b = manifest(dir, "b", "same", "B", "");
  auto nogroup = manifest(dir, "c", "c", "", "");
  struct Case {
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {{}, "at least one corpus manifest is required"},
      {{a, b}, "duplicate batchId \"same\""},
      {{a, nogroup}, "manifest " + nogroup + " requires batchId and sourceGroup for aggregate saturation"},
      {{a, dir.path() + "/x.json"},
       "manifest " + dir.path() + "/x.json: open " + dir.path() + "/x.json: no such file or directory"},
  };
  // Errors are compared as whole strings, path included. In the cases with two paths the first
  // manifest is valid, so the failure arises at the second.
  for (const auto& c : cases) {
    auto r = CheckManifests(c.paths);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.err);
  }
  EXPECT_TRUE(CheckManifest(nogroup).has_value());
}

}  // namespace
}  // namespace revudir_sdk::corpus
