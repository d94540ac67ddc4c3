/*
 * Checks the helpers that turn raw block data into ids, kinds, lists and UTF-8 text, with exact
 * expected results. BlockID and mergedType must agree on the partition of a raw type, so both
 * tables cover merged types such as 3 and 8. The tests share no state. A wrong value is reported
 * and the loop goes on, but a failed decode ends its test.
 */
#include <gtest/gtest.h>

#include <string>

#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "testing/generation/generation.h"

namespace market_sdk::blocks {
namespace {

// An id is the merged type shifted left 24 bits plus the key read as a decimal number, with each
// character counting its code minus '0'. For "T01", 'T' is 84 - 48 = 36, so 36 * 100 + 1 = 3601 =
// 0xE11. For " 1", the blank is -16, so -160 + 1 = -159 is taken off 0x20000000.
TEST(BlockID, Table) {
  struct {
    uint8_t type;
    const char* key;
    uint32_t want;
  } cases[] = {
      {0x20, "880001", 0x200D6D81},
      {1, "T01", 0x01000E11},      // the letter counts 36
      {3, "T010101", 0x01002775},  // seven bytes: digits only
      {2, "T0301", 0x01057F6D},    // same partition as type 1
      {5, "C99", 0x040007CF},      // csrc level 2 in partition 4
      {8, "8011251", 0x067A3DF3},
      {0x22, "000300", 0x2200012C},
      {0x23, "000300", 0x2300012C},  // two index partitions
      {0x24, "A", 0x24000011},
      {0x20, " 1", 0x1FFFFF61},  // a blank makes the term negative
      {0x20, "", 0x20000000},
      {0x20, "99999999", 0x25F5E0FF},    // past 24 bits: the top byte changes
      {0x20, "9999999999", 0x740BE3FF},  // wraps modulo 2^32
      {0x00, "1", 0x00000001},
  };
  for (const auto& c : cases) {
    // A uint8_t streams as a character, so the cast is what prints the type as a number.
    EXPECT_EQ(BlockID(c.type, c.key), c.want) << int(c.type) << " " << c.key;
  }
}

// Raw types of one industry standard differ in level but share the partition of its first level: 8
// gives "sw", level 3, partition 6. Unknown values such as 13 get empty names and level 0, and
// keep their own number as partition.
TEST(KindOf, Table) {
  struct {
    uint8_t raw;
    const char* kind;
    const char* standard;
    int level;
    uint8_t partition;
  } cases[] = {
      {1, "industry", "tdx", 1, 1},  {3, "industry", "tdx", 3, 1},
      {4, "industry", "csrc", 1, 4}, {5, "industry", "csrc", 2, 4},
      {6, "industry", "sw", 1, 6},   {8, "industry", "sw", 3, 6},
      {9, "industry", "zx", 1, 9},   {11, "industry", "zx", 3, 9},
      {12, "region", "", 1, 12},     {32, "concept", "", 1, 32},
      {33, "style", "", 1, 33},      {34, "index", "", 1, 34},
      {35, "index", "", 1, 35},      {36, "sectype", "", 1, 36},
      {165, "combo", "", 1, 165},    {0, "", "", 0, 0},
      {13, "", "", 0, 13},           {255, "", "", 0, 255},
  };
  for (const auto& c : cases) {
    kindInfo k = kindOf(c.raw);
    EXPECT_EQ(k.kind, c.kind) << int(c.raw);
    EXPECT_EQ(k.standard, c.standard) << int(c.raw);
    EXPECT_EQ(k.level, c.level) << int(c.raw);
    EXPECT_EQ(mergedType(c.raw), c.partition) << int(c.raw);
  }
}

TEST(SplitList, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitList(""), V{});
  EXPECT_EQ(splitList(" \t "), V{});
  EXPECT_EQ(splitList(" , ,"), V{});
  // The outer parentheses keep the macro from taking the comma inside the braces as an argument
  // separator.
  EXPECT_EQ(splitList("sh000001, ,sz399006"), (V{"sh000001", "sz399006"}));
  EXPECT_EQ(splitList("b,a,b"), (V{"b", "a", "b"}));
  EXPECT_EQ(splitList("\u3000酒\u3000,茅五"), (V{"酒", "茅五"}));
}

TEST(DecodeText, Table) {
  const std::string outside_gbk = "𠀀㐀";  // four-byte GB18030 sequences
  // Valid UTF-8 is kept only if it holds CJK or full-width characters; C3 A9 C3 A8 is valid UTF-8
  // without them and is read as GB18030. Broken sequences never fail: the bad byte becomes U+FFFD
  // and reading resumes at the next one, so 81 30 81 keeps its "0".
  struct {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"ascii", "A Share 300", "A Share 300"},
      {"utf-8 with CJK", "白酒Ⅱ", "白酒Ⅱ"},
      {"utf-8 full-width only", "ＡＢ", "ＡＢ"},
      {"utf-8 ideographic space", "A\u3000B", "A\u3000B"},
      {"gb18030", "\xC8\xCB\xB9\xA4\xD6\xC7\xC4\xDC", "人工智能"},
      {"gb18030 that is valid utf-8 without CJK", "\xC3\xA9\xC3\xA8", "茅猫"},
      {"gb18030 outside GBK", testsupport::ToGB18030(outside_gbk + "板块"), outside_gbk + "板块"},
      {"euro sign", "\x80", "€"},
      {"bad trail", "\x81\x20x", "\xEF\xBF\xBD x"},
      {"lone 0xFF",
       "A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"cut two-byte", "\xC8\xCB\xC8", "人\xEF\xBF\xBD"},
      {"cut four-byte", "\x81\x30\x81",
       "\xEF\xBF\xBD"
       "0\xEF\xBF\xBD"},
  };
  // One decoder serves all rows, so a sequence cut off in one row must not affect the next.
  textDecoder text;
  for (const auto& c : cases) {
    auto got = text.decodeText(c.raw);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace market_sdk::blocks
