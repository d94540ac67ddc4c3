/*
 * Checks what a dictionary answers after a full load, covering members, names, the mixed
 * id-or-name lookup and listing by kind. Each test loads sample files through Loaded, and two of
 * them first replace database tables and SysBlocks.xml to build a small hierarchy or a clash of
 * names. Most checks are tables of inputs with the expected text, in which a failure is compared
 * by its whole message. Changing the wording of an error therefore breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/json.h"
#include "market-sdk/datacapability/datacapability.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/blocks/test_blocks.h"

namespace market_sdk::blocks {
namespace {

using testsupport::SQLValue;
using N = std::nullptr_t;

std::string Str(const char* s) { return s; }

// "a,b" for a list, "null" for none, or the error's text.
std::string membersOf(const Dictionary& d, uint32_t id) {
  // Three outcomes must stay apart in the text: an error, a success without a list ("null") and a
  // success with an empty list ("[]").
  auto m = d.Members(id);
  if (!m) return m.error().text();
  if (!*m) return "null";
  std::string out = "[";
  for (const auto& code : **m) out += (out.size() > 1 ? "," : "") + code;
  return out + "]";
}

// Walks the branches of Members on the sample data: own list, union of descendants, empty region,
// row without codes, missing row, rule block and unknown id.
TEST(Members, SampleBlocks) {
  Loaded l;
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  struct {
    uint32_t id;
    const char* want;
  } cases[] = {
      {0x01000E13, "[sh600519]"},  // tdx level 1: union of its subtree
      {0x01057F6D, "[sh600519]"},
      {0x01007595, "[sh600519]"},
      {0x060C3960, "[sh600519]"},  // sw level 1 over a level 2 without a list
      {0x060C3BF4, "[sh600000,sz000001]"},
      {0x0C0D6E49, "[]"},  // a region without members
      {0x0C0D6E4F, "[sz000001]"},
      {0x0C0D6E58, "[sh600519]"},
      {0x200D6D81, "[sh600519,sz000001]"},
      {0x200D6D83, "null"},  // its constituent row lists no code
      {0x2200012C, "[sh600000,sh600519,sz000001]"},
      {0xA500000A, "[sh600000,sh600519,sz000001]"},
      {0x200D6D82,
       "DC-BLOCKS capability unavailable for block-members: block \"无成分概念\" (0x200D6D82) has "
       "no constituent row in generation 20240105"},
      {0x210D6F74,
       "DC-BLOCKS capability unavailable for block-members: block \"茅猫\" (0x210D6F74) has no "
       "constituent row in generation 20240105"},
      {0x24000011,
       "DC-BLOCKS capability unavailable for block-members: block \"A股\" (0x24000011) has no "
       "constituent row in generation 20240105"},
      {0xA5000123,
       "DC-BLOCKS capability unavailable for block-members: block \"规则板块\" (0xA5000123) is "
       "rule-generated from the code table; rule evaluation is not implemented, and returning an "
       "empty list would be indistinguishable from a real empty block"},
      {0x0100000F,
       "DC-BLOCKS capability unavailable for lookup-block: block_id 0x0100000F is not in "
       "generation 20240105's dictionary"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(membersOf(l.dict(), c.id), c.want) << std::hex << c.id;
    auto m = l.dict().Members(c.id);
    if (!m) {
      // The error has to match the general sentinel and also carry a record with the capability
      // and operation, as callers may test for either.
      EXPECT_TRUE(core::errors::Is(m.error(), datacapability::ErrUnavailable));
      const auto* rec = core::errors::As<datacapability::Error>(m.error());
      // Stops the test here, since rec is dereferenced next.
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->Capability, "DC-BLOCKS");
      // An unknown id fails inside Lookup, before Members reaches its own checks, so the error
      // carries Lookup's operation name.
      EXPECT_EQ(rec->Operation, c.id == 0x0100000F ? "lookup-block" : "block-members");
    }
  }
  // Lists handed out are copies.
  auto copy = l.dict().Members(0x2200012C);
  (*copy)->clear();
  EXPECT_EQ(membersOf(l.dict(), 0x2200012C), "[sh600000,sh600519,sz000001]");
}

TEST(Members, Descendants) {
  // tdx: T01 > T0101 (own list, with a child that is not visited), T0102 >
  // T010201 (own list) and T010202 (none); concept 880009 without a row.
  testsupport::Database db = testsupport::SampleBlocks();
  // The key doubles as the name; the four columns after it are null, which the loader accepts.
  auto row = [](int64_t type, const char* key) {
    return std::vector<SQLValue>{type, Str(key), Str(key), N{}, N{}, N{}, N{}};
  };
  // The rows are listed with each parent before its children. Concept 880009 has no list, yet the
  // load succeeds: a missing list is reported when members are asked for, not while loading.
  db.tables[0].rows = {row(1, "T01"),     row(2, "T0101"),   row(3, "T010101"), row(2, "T0102"),
                       row(3, "T010201"), row(3, "T010202"), row(1, "T02"),     row(2, "T0201"),
                       row(1, "T03"),     row(32, "880009")};
  db.tables[1].rows = {
      {int64_t{2}, Str("T0101"), Str("b,a,a"), N{}},
      {int64_t{3}, Str("T010101"), Str("z"), N{}},
      {int64_t{3}, Str("T010201"), Str("a,c"), N{}},
  };
  // The third column is the tdx industry. T0201 is a level 2 block, and its code d is what T02
  // returns as the union of its subtree.
  db.tables[2].rows = {{Str("d"), N{}, Str("T0201"), N{}, N{}, N{}}};
  auto g = sampleWith("latest_blocks.db3", db);
  g.files["SysBlocks.xml"] = sysBlocks("");
  Loaded l(g);
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  struct {
    const char* key;
    uint8_t type;
    const char* want;
  } cases[] = {
      {"T01", 1, "[a,b,c]"},    // union, duplicates gone, T010101's z not visited
      {"T0101", 2, "[a,a,b]"},  // its own list keeps the repeat
      {"T0102", 2, "[a,c]"},    // an industry leaf without a list adds nothing
      {"T010202", 3, "[]"},    {"T02", 1, "[d]"}, {"T03", 1, "[]"},
  };
  // For T01 the walk takes a,a,b from T0101 and stops there, takes a,c from T010201 and nothing
  // from T010202, giving a,b,c after sorting and removing repeats.
  for (const auto& c : cases) {
    EXPECT_EQ(membersOf(l.dict(), BlockID(c.type, c.key)), c.want) << c.key;
  }
}

// Four different names lead to the block with key 0x0A, so names other than the main one are
// registered too. The query itself is matched exactly: a leading space or a lower-case a in place
// of A finds nothing.
TEST(ByName, ExactNames) {
  Loaded l;
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  struct {
    const char* name;
    const char* want;  // key, or the error
  } cases[] = {
      {"白酒龙头", "0x0A"},
      {"白酒", "0x0A"},
      {"酒", "0x0A"},
      {"茅五", "0x0A"},
      {"人工智能", "880001"},
      {"茅猫", "880500"},
      {"规则板块", "0x123"},
      {"A股", "A"},
      {" 白酒",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named \" 白酒\" "
       "in generation 20240105's dictionary"},
      {"a股",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named \"a股\" in "
       "generation 20240105's dictionary"},
  };
  for (const auto& c : cases) {
    auto b = l.dict().ByName(c.name);
    EXPECT_EQ(b ? b->Key : b.error().text(), c.want) << c.name;
  }
}

TEST(ByName, MainNamesWinAndTheLowestIdAmongEquals) {
  // Two concepts called 同名 and a combination whose short name is 概念甲,
  // the main name of a concept with a higher id.
  testsupport::Database db = testsupport::SampleBlocks();
  db.tables[0].rows = {
      {int64_t{32}, Str("880010"), Str("同名"), N{}, N{}, N{}, N{}},
      {int64_t{32}, Str("880011"), Str("同名"), N{}, N{}, N{}, N{}},
      {int64_t{33}, Str("880012"), Str("概念甲"), N{}, N{}, N{}, N{}},
  };
  auto g = sampleWith("latest_blocks.db3", db);
  g.files["SysBlocks.xml"] = testsupport::ToGB18030(
      sysBlocks(R"(<Item type="BLKTYPE_COMBINE" name="组合" shortname="概念甲" id="1"/>)"));
  Loaded l(g);
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  // Both 880010 and 880011 register this name, and the lower id gets there first.
  EXPECT_EQ(l.dict().ByName("同名")->Key, "880010");
  // finalise registers all main names before it looks at short names, so the concept holds this
  // one and the combination's short name is ignored.
  EXPECT_EQ(l.dict().ByName("概念甲")->Key, "880012");
  // Losing its short name does not hide the combination, which is still found by its main name.
  EXPECT_EQ(l.dict().ByName("组合")->Key, "0x01");
}

// Covers hexadecimal in either case, decimal, and names. 537750913 is 0x200D6D81, whose low 24
// bits are 880001, the block's key. The bare key 880001 is read as the id 0x000D6D81, which names
// no block, and then fails as a name as well.
TEST(LookupBlock, IdsThenNames) {
  Loaded l;
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  struct {
    const char* key;
    const char* want;  // the block's key, or the error
  } cases[] = {
      {"0x200D6D81", "880001"},
      {"0X200d6d81", "880001"},
      {"537750913", "880001"},
      {"0xA500000A", "0x0A"},
      {"白酒", "0x0A"},
      {"A股", "A"},
      // A number that names no block falls back to the name, and only the
      // name's failure is told.
      {"880001",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named "
       "\"880001\" in generation 20240105's dictionary"},
      {"0x0100000F",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named "
       "\"0x0100000F\" in generation 20240105's dictionary"},
      {" 537750913",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named "
       "\" 537750913\" in generation 20240105's dictionary"},
      {"4294967296",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named "
       "\"4294967296\" in generation 20240105's dictionary"},
  };
  for (const auto& c : cases) {
    auto b = LookupBlock(l.dict(), c.key);
    EXPECT_EQ(b ? b->Key : b.error().text(), c.want) << c.key;
  }
}

// The order is that of ids, not of keys, which is why T030101 comes before T0301 in the expected
// text.
TEST(BlocksOfKind, AscendingIds) {
  Loaded l;
  auto keys = [&](std::string_view kind) {
    std::string out;
    uint32_t last = 0;
    for (const auto& b : l.dict().Blocks(kind)) {
      // Strictly greater, so a block listed twice would fail as well as one out of order.
      EXPECT_GT(b.ID, last);
      last = b.ID;
      out += b.Key + " ";
    }
    return out;
  };
  EXPECT_EQ(keys("industry"), "T03 T030101 T0301 801120 801125 801780 8011251 ");
  EXPECT_EQ(keys("combo"), "0x0A 0x123 ");
  EXPECT_EQ(keys("index"), "000300 ");
  EXPECT_EQ(keys("nothing"), "");
}

}  // namespace
}  // namespace market_sdk::blocks
