/*
 * Runs BuildCoverage against real files in temporary directories and checks the whole result. A
 * test writes a suite, and where needed corpus manifests and fixtures, then passes the suite path
 * and the fixture directory. Successful runs are compared as complete JSON text, so key order and
 * list order are part of what is checked. Failing runs are compared with the exact error text,
 * including the prefixes added on the way up.
 */
#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "revudir-sdk/compat/compat.h"
#include "revudir-sdk/compat/test_fixture.h"
#include "revudir-sdk/internal/corpus/test_files.h"

namespace revudir_sdk::compat {
namespace {

using corpus::testing::TempDir;
using testing::FixtureText;

// Builds a fixture that verifies its cell by default. What is not replaced comes from the
// FixtureText base: dialect tdx, formula "X:C;", two bars closing at 10.5 and 11, and zero
// tolerance. The default expected series repeats those closes, so changing one value is enough to
// cause a mismatch.
std::string platformExport(const std::string& id, const std::string& family,
                           const std::string& expected = R"({"X":[10.5,11]})",
                           const std::string& source = "https://example.org/evidence",
                           const std::string& suite = "representative-v0.1") {
  return FixtureText({{"id", "\"" + id + "\""},
                      {"provenance", R"({"kind":"platform-export","platform":"TDX","version":"7.6",)"
                                     R"("exportedAt":"2024-01-02T03:04:05Z","source":")" +
                                         source + "\"}"},
                      {"expected", expected},
                      {"matrix", R"({"suite":")" + suite + R"(","family":")" + family + "\"}"}});
}

// Two cells in one family, with input that has to be normalised: blanks around the tdx status and
// a backslash in the manifest path. The ths evidence has a reason but no references, which is
// allowed for a derived status.
const char kSuite[] = R"({"families":[{"id":"ma","dialects":{"ths":"","tdx":""},
  "evidence":{"tdx":{"status":" observed-formula ","references":[{"manifest":"corpus\\m1.json","itemId":"a"}]},
              "ths":{"status":"cross-dialect-derived","derivedFrom":"tdx","reason":"same contract"}}}]})";

// The upper-case dialect relies on the case-insensitive match with the "tdx" cell, and the "extra"
// key on lenient decoding.
const char kManifest[] = R"({"version":1,"items":[{"id":"a","dialect":"TDX","sourcePath":"a.txt","extra":1}]})";

TEST(BuildCoverage, EmptySuite) {
  TempDir dir;
  auto suite = dir.Write("suite.json", R"({"families":[]})");
  // Writing a file creates the directory, which must exist because an unreadable one is an error.
  // The name does not end in ".json", so no fixture is loaded.
  dir.Write("fixtures/readme.txt", "");
  auto r = BuildCoverage(suite, dir.path() + "/fixtures");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // With no cells, required equals verified at 0 on both sides, so both statuses come out as
  // verified.
  EXPECT_EQ(*core::json::Marshal(*r),
            R"({"schemaVersion":2,"suite":"representative-v0.1","status":"platform-verified",)"
            R"("requiredCellCount":0,"platformVerifiedCount":0,"missingCount":0,)"
            R"("familySourceStatus":"source-verified","familySourceVerifiedCount":0,)"
            R"("familySourceDerivedCount":0,"familySourcePendingCount":0,)"
            R"("unassignedFixtures":[],"cells":[]})");
}

TEST(BuildCoverage, CellsFixturesAndEvidence) {
  TempDir dir;
  auto suite = dir.Write("suite.json", kSuite);
  dir.Write("corpus/m1.json", kManifest);
  dir.Write("corpus/a.txt", "X:C;");
  // Both fixtures cover the tdx cell. They are written in reverse order, and the report must still
  // list p1 before p2.
  dir.Write("fx/p2.json", platformExport("p2", "ma"));
  dir.Write("fx/p1.json", platformExport("p1", "ma"));
  // The expected values are wrong and the source is no address, yet neither matters: the other
  // suite name sends the fixture to the unassigned list before those checks.
  dir.Write("fx/u.json", platformExport("u", "ma", R"({"X":[0,0]})", "x", "other-suite"));
  // The base provenance is a documented example, so the unknown family "nope" goes unnoticed and
  // "doc" appears nowhere in the report.
  dir.Write("fx/d.json", FixtureText({{"id", R"("doc")"}, {"matrix", R"({"suite":"representative-v0.1","family":"nope"})"}}));
  // This would fail to decode if it were loaded, which proves that the schema file is skipped by
  // name.
  dir.Write("fx/fixture.schema.json", "not json");
  auto r = BuildCoverage(suite, dir.path() + "/fx");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Of the 2 cells, tdx is verified by fixtures and by an observed formula, while ths has no
  // fixture and derived evidence. That gives 1 for every other count and "partially-sourced".
  EXPECT_EQ(*core::json::Marshal(*r),
            R"({"schemaVersion":2,"suite":"representative-v0.1","status":"missing-platform-exports",)"
            R"("requiredCellCount":2,"platformVerifiedCount":1,"missingCount":1,)"
            R"("familySourceStatus":"partially-sourced","familySourceVerifiedCount":1,)"
            R"("familySourceDerivedCount":1,"familySourcePendingCount":1,)"
            R"("unassignedFixtures":["u"],"cells":[)"
            R"({"family":"ma","dialect":"tdx","status":"platform-verified","fixtures":["p1","p2"],)"
            R"("familySourceStatus":"observed-formula","familySourceReferences":["corpus/m1.json#a"]},)"
            R"({"family":"ma","dialect":"ths","status":"missing","fixtures":[],)"
            R"("familySourceStatus":"cross-dialect-derived","familySourceReferences":[]}]})");
}

// The cases follow the order of BuildCoverage: suite contents, evidence rules, corpus references,
// then fixtures. In the mismatch case the expected 1 and 2 both differ from the closes 10.5 and
// 11, hence 2 mismatches. The "{}" fixture decodes and is then stopped by validation, so its
// message has no "decode fixture" part.
TEST(BuildCoverage, Failures) {
  struct Case {
    std::string suite;
    std::map<std::string, std::string> files;  // relative path -> content
    std::string err;                           // with DIR for the temp directory
  } cases[] = {
      {R"({"families":[{"id":" "}]})", {}, "structural suite contains an empty family id"},
      {R"({"families":[{"id":"f","dialects":{"tdx":""},"evidence":{"tdx":{"status":"guess"}}}]})",
       {}, "family f/tdx: unsupported source evidence status \"guess\""},
      {R"({"families":[{"id":"f","dialects":{"tdx":""},"evidence":{"tdx":{"status":"official-formula"}}}]})",
       {}, "family f/tdx: official-formula evidence requires a corpus reference"},
      {R"({"families":[{"id":"f","dialects":{"tdx":"","ths":""},"evidence":{"tdx":{"status":"cross-dialect-derived","derivedFrom":"TDX","reason":"r"}}}]})",
       {}, "family f/tdx: cross-dialect-derived evidence requires a different source dialect"},
      {R"({"families":[{"id":"f","dialects":{"tdx":""},"evidence":{"tdx":{"status":"contract-derived"}}}]})",
       {}, "family f/tdx: contract-derived evidence requires a reason"},
      {R"({"families":[{"id":"f","dialects":{"tdx":""},"evidence":{"tdx":{"status":"observed-formula","references":[{"manifest":"m.json","itemId":"zz"}]}}}]})",
       {{"m.json", R"({"items":[]})"}}, "family f/tdx: corpus manifest \"m.json\" has no item \"zz\""},
      {R"({"families":[{"id":"f","dialects":{"ths":""},"evidence":{"ths":{"status":"observed-formula","references":[{"manifest":"m.json","itemId":"a"}]}}}]})",
       {{"m.json", R"({"items":[{"id":"a","dialect":"tdx","sourcePath":"a.txt"}]})"}, {"a.txt", ""}},
       "family f/ths: corpus item a has dialect tdx, want ths"},
      {R"({"families":[{"id":"f","dialects":{"tdx":""},"evidence":{"tdx":{"status":"observed-formula","references":[{"manifest":"c/m.json","itemId":"a"}]}}}]})",
       {{"c/m.json", R"({"items":[{"id":"a","dialect":"tdx","sourcePath":"../a.txt"}]})"}, {"a.txt", ""}},
       "family f/tdx: corpus item a source: sourcePath escapes the manifest directory"},
      {R"({"families":[{"id":"ma","dialects":{"tdx":""}}]})",
       {{"fx/p.json", platformExport("p", "ma", R"({"X":[1,2]})")}},
       "fixture p does not match engine output (2 mismatches)"},
      {R"({"families":[{"id":"ma","dialects":{"TDX":""}}]})",
       {{"fx/p.json", platformExport("p", "ma")}},
       "fixture p references unknown matrix cell ma/tdx"},
      {R"({"families":[{"id":"ma","dialects":{"tdx":""}}]})",
       {{"fx/p.json", platformExport("p", "ma", R"({"X":[10.5,11]})", "ftp://example.org/x")}},
       "fixture p: platform-export source must be an HTTP or HTTPS evidence URL"},
      {R"({"families":[]})", {{"fx/bad.json", "{}"}}, "load bad.json: schemaVersion must be 1"},
      {R"({"families":[]})", {{"nofx", ""}}, "open DIR/fx: no such file or directory"},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps files of one case from reaching the next.
    TempDir dir;
    auto suite = dir.Write("suite.json", c.suite);
    bool has_fx = false;
    for (const auto& [rel, content] : c.files) {
      // "nofx" is a marker and not a file: it keeps the fx directory from being created, so that
      // opening it fails.
      if (rel == "nofx") continue;
      dir.Write(rel, content);
      has_fx = has_fx || rel.starts_with("fx/");
    }
    // Cases without fixtures still get an fx directory, so a missing directory cannot be the cause
    // of their error.
    if (!has_fx && !c.files.contains("nofx")) dir.Write("fx/none.txt", "");
    auto r = BuildCoverage(suite, dir.path() + "/fx");
    ASSERT_FALSE(r.has_value()) << c.err;
    std::string want = c.err;
    // The temporary path is known only at run time, so the three letters of the placeholder are
    // swapped for it here.
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir.path());
    EXPECT_EQ(r.error().text(), want);
  }
}

}  // namespace
}  // namespace revudir_sdk::compat
