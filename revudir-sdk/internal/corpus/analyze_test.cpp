/*
 * These tests pin down the helpers behind the analysis of one corpus item, from text clean-up and
 * hashing through the syntax tree to path checks and the item report. The tree tests parse small
 * formulas with the tdx front end and hand the program to the fingerprint or inventory code, so a
 * change in the parser can move their results too. The path and item tests build real files under
 * a temporary directory, because symbolic links and file sizes matter there. Many expectations are
 * exact texts or hashes, so rewording an error or changing the canonical form breaks them.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "revudir-sdk/internal/corpus/internal.h"
#include "revudir-sdk/internal/corpus/test_files.h"
#include "revudir-sdk/internal/dialect/tdx/frontend.h"

namespace revudir_sdk::corpus {
namespace {

using testing::TempDir;

// Trailing blanks go from each line, CRLF becomes LF, and blank text collapses to one newline.
// Leading blanks are covered only at the start of the text, as in "  X:1;  ".
TEST(NormalizeSource, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\n"},
      {"\n  \n\t\n", "\n"},
      {"A:C;  \r\nB:O;\t\n", "A:C;\nB:O;\n"},
      {"A:C;\rB\n", "A:C;\rB\n"},  // a lone CR stays
      {"  X:1;  ", "X:1;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeSource(c.in), c.want) << c.in;
}

TEST(Hash, UpperCaseSha256) {
  EXPECT_EQ(hash("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// The parse check does not stop the helper: on an error the test is marked failed, and the
// fingerprint of whatever program came back is still returned.
std::string fingerprintOf(const std::string& src) {
  auto parsed = dialect::tdx::Frontend().Parse(src);
  EXPECT_FALSE(diagnostic::HasErrors(parsed.Diagnostics)) << src;
  return astFingerprint(parsed.Program);
}

// Pairs differ in one respect at a time. Output and variable names, numbers and the 5 in MA(C,5)
// may change freely, while fields, string literals, modifier names and which variable is referred
// to must keep fingerprints apart.
TEST(Fingerprint, IgnoresNamesNumbersAndModifierArguments) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"X:MA(C,5);", "Y:MA(C,10);", true},
      {"X:MA(C,5);", "X:MA(O,5);", false},
      {"A:=C; B:=A+1;", "Z:=C; Q:=Z+2;", true},
      {"A:=C; B:=A+1;", "A:=C; B:=C+1;", false},
      {"X:C,COLORRED;", "Y:C, COLORRED;", true},
      {"X:C,COLORRED;", "X:C,COLORGREEN;", false},
      {"X:'a';", "X:'b';", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprintOf(c.a) == fingerprintOf(c.b), c.same) << c.a << " vs " << c.b;
  }
  // Canonical text of A:=C; B:=A+1; is hashed as written here.
  EXPECT_EQ(fingerprintOf("A:=C; B:=A+1;"), hash("assign:C:;assign:(v0+#):"));
}

// The five names are CLOSE, X, X, AMO and DATE, but only three count as fields, since both X refer
// to the first output. NOT is counted twice over, as a function and as a unary node, while AND
// shows up only as the binary node.
TEST(Inventory, CountsKindsFunctionsFieldsAndCapabilities) {
  auto parsed = dialect::tdx::Frontend().Parse(
      "X:MA(CLOSE,5),COLORRED; Y:NOT X,COLORRED; Z:X AND AMO,COLORRED; W:=DATE;");
  ASSERT_FALSE(diagnostic::HasErrors(parsed.Diagnostics));
  Inventory inv = inventory(parsed.Program);
  EXPECT_EQ(inv.Functions, (Counts{{"MA", 1}, {"NOT", 1}}));
  EXPECT_EQ(inv.Fields, (Counts{{"AMO", 1}, {"CLOSE", 1}, {"DATE", 1}}));
  EXPECT_EQ(inv.Modifiers, (Counts{{"COLORRED", 3}}));
  EXPECT_EQ(inv.Syntax, (Counts{{"assign", 1},
                                {"binary", 1},
                                {"call", 1},
                                {"modifier", 3},
                                {"name", 5},
                                {"number", 1},
                                {"output", 3},
                                {"unary", 1}}));
  EXPECT_EQ(dataCapabilities(inv.Fields, inv.Functions, inv.Modifiers),
            (Counts{{"amount", 1}, {"calendar", 1}, {"ohlcv", 1}, {"render-style", 1}}));
}

TEST(Diagnostics, MergeDropsRepeatsAndSortsByKeyText) {
  auto d = [](std::string code, int64_t start, std::string msg) {
    diagnostic::Diagnostic x;
    x.Code = code;
    x.Message = msg;
    x.Severity = "error";
    x.Span.Start.Offset = start;
    x.Span.End.Offset = start + 1;
    return x;
  };
  // The target holds two equal entries and keeps both. Of the two incoming ones the offset 9 entry
  // is dropped and the offset 10 entry is added, which gives 2 + 1 = 3.
  auto merged = appendUniqueDiagnostics({d("SEM002", 9, "m"), d("SEM002", 9, "m")},
                                        std::vector{d("SEM002", 9, "m"), d("SEM002", 10, "m")});
  ASSERT_EQ(merged.size(), 3u);  // repeats already in the target stay
  EXPECT_EQ(merged[0].Span.Start.Offset, 10);  // "10" sorts before "9" as text
  // The key is code, start, end and message joined by colons; the end is 10 because the helper
  // sets it to start + 1.
  EXPECT_EQ(diagnosticKey(merged[1]), "SEM002:9:10:m");
}

TEST(ResolveSource, KeepsFilesInsideTheManifestDirectory) {
  TempDir dir;
  // The names probe the edges of the containment rule: "..dots.txt" starts with two dots yet is an
  // ordinary file name, and "sub/../a.txt" climbs but stays below the base.
  dir.Write("m/a.txt", "X:C;");
  dir.Write("m/sub/b.txt", "X:C;");
  dir.Write("m/..dots.txt", "X:C;");
  dir.Write("outside.txt", "X:C;");
  // The link lies inside the base by name and its target outside, so only the check made after
  // resolving links can refuse it.
  std::filesystem::create_symlink(dir.path() + "/outside.txt", dir.path() + "/m/link.txt");
  const std::string base = dir.path() + "/m";
  struct Case {
    std::string rel, err;
  } cases[] = {
      {"sub/../a.txt", ""},
      {"sub\\b.txt", ""},
      {"..dots.txt", ""},
      {"../outside.txt", "sourcePath escapes the manifest directory"},
      {"..\\outside.txt", "sourcePath escapes the manifest directory"},
      {"link.txt", "sourcePath resolves outside the manifest directory"},
      {"missing.txt", "lstat " + base + "/missing.txt: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = ResolveSource(base, c.rel);
    if (c.err.empty()) {
      EXPECT_TRUE(got.has_value()) << c.rel << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.rel;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

TEST(AnalyzeItem, SizeLimitAndParseFailure) {
  TempDir dir;
  // The limit is inclusive: 2097152 bytes pass and one more byte is an error. The blank content
  // also shows that a source without any statement is still analysed.
  dir.Write("exact.txt", std::string(kSourceLimit, ' '));
  dir.Write("over.txt", std::string(kSourceLimit + 1, ' '));
  dir.Write("broken.txt", "X:MA(C,;");
  ManifestItem item;
  item.ID = "i";
  item.Dialect = "tdx";
  item.SourcePath = "exact.txt";
  EXPECT_TRUE(analyzeItem(dir.path(), item).has_value());
  item.SourcePath = "over.txt";
  auto over = analyzeItem(dir.path(), item);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text(), "source exceeds 2 MiB");

  item.SourcePath = "broken.txt";
  auto broken = analyzeItem(dir.path(), item);
  // A formula that does not parse is a result, not an error: the report comes back with
  // diagnostics and the hash of the source, while the fingerprint and the syntax counts stay
  // empty.
  ASSERT_TRUE(broken.has_value());
  EXPECT_FALSE(broken->Item.ParsePassed);
  EXPECT_FALSE(broken->Item.CompilePassed);
  EXPECT_TRUE(broken->Fingerprint.empty());
  EXPECT_TRUE(broken->Item.Syntax.empty());
  EXPECT_FALSE(broken->Item.Diagnostics.empty());
  EXPECT_EQ(broken->Item.OriginalSHA256, hash("X:MA(C,;"));
}

}  // namespace
}  // namespace revudir_sdk::corpus
