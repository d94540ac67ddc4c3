/*
 * These tests drive manifests through loading and checking with small JSON texts written to a
 * temporary directory. The loading tests fix which rule refuses a manifest and with what message,
 * including the size limit. The checking tests follow several source files into one report,
 * covering duplicates, clusters and counts, and compare the JSON of an empty report as a whole.
 * Error texts are compared mostly in full, so rewording one in the loader or the path code has to
 * be matched here.
 */
#include <gtest/gtest.h>

#include "core/json/marshal.h"
#include "revudir-sdk/internal/corpus/corpus.h"
#include "revudir-sdk/internal/corpus/internal.h"
#include "revudir-sdk/internal/corpus/test_files.h"

namespace revudir_sdk::corpus {
namespace {

using testing::TempDir;

// Gives a valid item whose extra fields come after the defaults. A key given again replaces the
// earlier value, so ,"pane":"" turns the valid pane into an empty one. The argument has to be
// empty or start with a comma, as it is pasted directly before the closing brace.
std::string item(const std::string& fields) {
  return R"({"id":"a","dialect":"tdx","revudirType":"indicator","pane":"main","sourcePath":"a.txt",)"
         R"("markets":["sh"],"securityTypes":["stock"],"periods":["day"],)"
         R"("provenance":{"source":"s","evidenceLevel":"e"})" +
         fields + "}";
}

// Most item cases start from the valid item and spoil one thing, so the expected message belongs
// to that rule alone. The duplicate id case instead repeats the valid item unchanged.
TEST(LoadManifest, RefusesInTheOrderGiven) {
  struct Case {
    std::string text, err;
  } cases[] = {
      {R"({"version":1,"items":[]} {})", "manifest must contain one JSON value"},
      {R"({"version":1,"items":[]}x)", "manifest must contain one JSON value"},
      {R"({"version":1,"comment":"x"})", "decode manifest: json: unknown field \"comment\""},
      {R"({"version":1,"items":[)" + item(R"(,"parameters":{"N":"5"})") + "]}",
       "decode manifest: json: cannot unmarshal string into field items.parameters of type float64"},
      {R"({"version":2})", "unsupported corpus manifest version 2"},
      {R"({"version":1,"items":[)" + item(R"(,"id":"  ")") + "]}",
       "item ids must be non-empty and unique"},
      {R"({"version":1,"items":[)" + item("") + "," + item("") + "]}",
       "item ids must be non-empty and unique"},
      {R"({"version":1,"items":[)" + item(R"(,"dialect":"THS")") + "]}",
       "item a has unsupported dialect \"THS\""},
      {R"({"version":1,"items":[)" + item(R"(,"revudirType":"x")") + "]}",
       "item a has unsupported formula type \"x\""},
      {R"({"version":1,"items":[)" + item(R"(,"pane":"")") + "]}",
       "item a requires pane and a relative sourcePath"},
      {R"({"version":1,"items":[)" + item(R"(,"sourcePath":"/etc/passwd")") + "]}",
       "item a requires pane and a relative sourcePath"},
      {R"({"version":1,"items":[)" + item(R"(,"sourcePath":"\\etc\\passwd")") + "]}",
       "item a requires pane and a relative sourcePath"},
      {R"({"version":1,"items":[)" + item(R"(,"periods":[])") + "]}",
       "item a requires markets, securityTypes, and periods coverage labels"},
      {R"({"version":1,"items":[)" + item(R"(,"provenance":{"source":" ","evidenceLevel":"e"})") +
           "]}",
       "item a requires provenance source and evidenceLevel"},
  };
  // A fresh directory for each case keeps one manifest from being seen by the next.
  for (const auto& c : cases) {
    TempDir dir;
    auto got = loadManifest(dir.Write("m.json", c.text));
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.err);
  }
  // These values look doubtful but are accepted: a pane of one space is not empty, and "a "
  // differs from the id "a" because ids are not trimmed before they are compared.
  TempDir dir;
  std::string ok = R"({"version":1,"items":[)" + item(R"(,"pane":" ")") + "," +
                   item(R"(,"id":"a ")") + "]}";
  EXPECT_TRUE(loadManifest(dir.Write("m.json", ok)).has_value());
}

TEST(LoadManifest, ReadsAtMostEightMiB) {
  TempDir dir;
  // The batch id alone is as long as the limit of 8388608 bytes, so the closing quote and brace
  // lie beyond it. The decoder therefore meets an unfinished string in a text that would be valid
  // if read whole.
  std::string text = R"({"version":1,"items":[],"batchId":")" + std::string(kManifestLimit, 'x') +
                     R"("})";
  auto got = loadManifest(dir.Write("m.json", text));
  ASSERT_FALSE(got.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // parser's own wording is left open.
  EXPECT_EQ(got.error().text().rfind("decode manifest: ", 0), 0u) << got.error().text();
}

TEST(CheckManifest, DuplicatesClustersLabelsAndCounts) {
  TempDir dir;
  dir.Write("a.txt", "X:MA(C,5);\n");
  dir.Write("b.txt", "X:MA(C,5);  \r\n");  // same normalised text as a
  dir.Write("c.txt", "Y:MA(C,10);");       // same structure, other text
  dir.Write("d.txt", "X:MA(C,;");          // parse error
  // Markets are passed as raw JSON, so a case can hold repeated, padded and empty labels.
  auto entry = [](std::string id, std::string src, std::string markets) {
    return R"({"id":")" + id + R"(","dialect":"tdx","revudirType":"indicator","pane":"main",)"
           R"("sourcePath":")" + src + R"(","markets":)" + markets +
           R"(,"securityTypes":["stock"],"periods":["day"],)"
           R"("provenance":{"source":"s","evidenceLevel":"e"}})";
  };
  std::string m = R"({"version":1,"items":[)" + entry("a", "a.txt", R"(["sh"," sh",""])") + "," +
                  entry("b", "b.txt", R"(["sz"])") + "," + entry("c", "c.txt", R"(["sh"])") +
                  "," + entry("d", "d.txt", R"(["sh"])") + "]}";
  auto r = CheckManifest(dir.Write("m.json", m));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->RawCount, 4);
  // The unique ones are a, c and d. An item that does not parse still has a normalised hash and so
  // counts as unique.
  EXPECT_EQ(r->UniqueCount, 3);
  EXPECT_EQ(r->ExactDuplicateCount, 1);
  EXPECT_EQ(r->Items[1].ExactDuplicateOf, "a");
  // The original hash covers the bytes as stored, so the trailing blanks and CRLF of b keep it
  // apart from a although both normalise to the same text.
  EXPECT_NE(r->Items[0].OriginalSHA256, r->Items[1].OriginalSHA256);
  // Items a and b share one normalised hash and c brings a second under the same fingerprint, so
  // there is one cluster and b is in it as well, besides being an exact duplicate.
  EXPECT_EQ(r->NearDuplicateClusterCount, 1);
  for (int i : {0, 1, 2}) EXPECT_EQ(r->Items[i].NearDuplicateCluster, "near-0001") << i;
  // Without a fingerprint the broken item can join no cluster.
  EXPECT_EQ(r->Items[3].NearDuplicateCluster, "");
  EXPECT_EQ(r->Items[3].ASTFingerprint, "");
  // Item a lists "sh" twice, once padded, but adds only one; c and d add one each, which makes 3.
  EXPECT_EQ(r->MarketCounts, (Counts{{"sh", 3}, {"sz", 1}}));
  EXPECT_EQ(r->DialectCounts, (Counts{{"tdx", 4}}));
  EXPECT_EQ(r->Parse.Passed, 3);
  EXPECT_EQ(r->Compile.Passed, 3);
  // The exact copy b counts again, so MA comes from a, b and c. The broken d adds nothing, though
  // its text contains MA too.
  EXPECT_EQ(r->FunctionFrequency, (Counts{{"MA", 3}}));
}

TEST(CheckManifest, EmptyManifestJson) {
  TempDir dir;
  // With no items key the list stays empty and the manifest is still accepted. The report writes
  // that list as null, the empty count tables as {}, and leaves out the empty batch id and source
  // group.
  auto r = CheckManifest(dir.Write("m.json", R"({"version":1})"));
  ASSERT_TRUE(r.has_value());
  auto text = core::json::Marshal(*r);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"manifestVersion":1,"rawCount":0,"uniqueCount":0,"exactDuplicateCount":0,)"
            R"("nearDuplicateClusterCount":0,"dialectCounts":{},"revudirTypeCounts":{},)"
            R"("paneCounts":{},"marketCounts":{},"securityTypeCounts":{},"periodCounts":{},)"
            R"("fieldFrequency":{},"dataCapabilityFrequency":{},"functionFrequency":{},)"
            R"("modifierFrequency":{},"syntaxFrequency":{},"parse":{"passed":0,"total":0},)"
            R"("compile":{"passed":0,"total":0},"items":null})");
}

TEST(CheckManifest, ItemFailuresNameTheItem) {
  TempDir dir;
  // The manifest sits in sub, so "../x.txt" leaves its directory. That file is never created,
  // which shows that the lexical check answers before the file is looked up.
  std::string m = R"({"version":1,"items":[)" + item(R"(,"sourcePath":"../x.txt")") + "]}";
  auto r = CheckManifest(dir.Write("sub/m.json", m));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "corpus item a: sourcePath escapes the manifest directory");
  // A manifest that cannot be read fails before there is an item to name, so the message has no
  // item prefix.
  auto missing = CheckManifest(dir.path() + "/nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/nope.json: no such file or directory");
}

}  // namespace
}  // namespace revudir_sdk::corpus
