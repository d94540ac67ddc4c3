/*
 * The tests publish a small sample generation, often with one of its files swapped or edited, load
 * it, and compare either the resulting dictionary or the exact error text. Most cases run from
 * tables of a name, an input and a wanted error, where an empty wanted text means the load must
 * succeed. The helpers build that input: withTables edits the database, withXML the combination
 * file, and expectLoad judges the outcome. The context tests instead call loadSysBlocks directly,
 * with their own loader, pool and decoder, so their errors lack the prefix that Load puts in
 * front. Because whole messages are compared, rewording an error or moving a check ahead of
 * another changes what these tests expect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "market-sdk/datafeed/blocks/blocks.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "market-sdk/datafeed/blocks/test_blocks.h"
#include "market-sdk/datafeed/blocks/xml_shapes.h"

namespace market_sdk::blocks {
namespace {

using testsupport::SQLValue;
using N = std::nullptr_t;
using Rows = std::vector<std::vector<SQLValue>>;

// Turns a literal into a std::string before it becomes a SQLValue, so the cell is built from text
// and not from a pointer.
std::string S(const char* s) { return s; }

// Cells follow the column order that the loader scans: 0 is ravu_typ_i8, 1 is blk_id_str and 3 is
// display_order, as the scan errors in HierarchyOrder show. The name is a SQLValue so that a test
// can pass a Blob of encoded bytes in place of text. The last four cells are NULL, which the
// loader accepts, whereas NULL in either of the first two fails the load.
std::vector<SQLValue> dictRow(int64_t type, const char* key, SQLValue name = S("名")) {
  return {type, S(key), std::move(name), N{}, N{}, N{}, N{}};
}

// The sample's latest_blocks.db3 with tables replaced (empty: kept).
testsupport::Generation withTables(Rows dict, Rows constituents = {}, Rows one_to_one = {}) {
  // Tables are addressed by position, so the sample must keep block_dict first and
  // block_const_wide second. An empty argument means "keep the sample's rows", hence no caller can
  // ask for an empty table this way.
  testsupport::Database db = testsupport::SampleBlocks();
  if (!dict.empty()) db.tables[0].rows = std::move(dict);
  if (!constituents.empty()) db.tables[1].rows = std::move(constituents);
  if (!one_to_one.empty()) db.tables[2].rows = std::move(one_to_one);
  return sampleWith("latest_blocks.db3", db);
}

// The whole document, declaration included, is converted to GB18030, even though the default
// declaration says gb2312. The loader must therefore read a declared gb2312 as its GB18030
// superset, which NamesOutsideGBK relies on for its four-byte characters. Cases that need UTF-8
// bytes in the file call sampleWith directly instead.
testsupport::Generation withXML(
    const std::string& utf8,
    const std::string& declaration = R"(<?xml version="1.0" encoding="gb2312"?>)") {
  return sampleWith("SysBlocks.xml", testsupport::ToGB18030(sysBlocks(utf8, declaration)));
}

// Success when `want` is empty, else the load's error text.
void expectLoad(const Loaded& l, const std::string& want, const char* name) {
  // The ASSERT macros return from this helper only, not from the test that called it, so a failed
  // case still lets the caller's loop go on to the next one. The case name is streamed into each
  // message because all cases of a table share these lines.
  if (want.empty()) {
    ASSERT_TRUE(l.result.has_value()) << name << ": " << l.result.error().text();
  } else {
    ASSERT_FALSE(l.result.has_value()) << name;
    EXPECT_EQ(l.result.error().text(), want) << name;
  }
}

TEST(Load, SampleDictionary) {
  Loaded l;
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  // The sample ids show how an id is put together: the type fills the top byte and a number taken
  // from the key fills the low 24 bits. For an all-digit key in this table that number is its
  // decimal value, so type 0x20 with key 880001 (0x0D6D81) gives 0x200D6D81. A combination takes
  // its hexadecimal id instead, so 0x0A under type 0xA5 gives 0xA500000A.
  const Dictionary& d = l.dict();
  EXPECT_EQ(d.Len(), 18u);
  EXPECT_EQ(d.Generation(), "20240105");

  struct {
    uint32_t id;
    const char* key;
    const char* name;
    uint32_t parent;
    std::vector<uint32_t> children;
  } cases[] = {
      {0x01000E13, "T03", "日用消费", 0, {0x01057F6D}},
      {0x01057F6D, "T0301", "食品饮料", 0x01000E13, {0x01007595}},
      {0x01007595, "T030101", "白酒制造", 0x01057F6D, {}},
      {0x060C3960, "801120", "食品饮料(申万)", 0, {0x060C3965}},
      {0x060C3965, "801125", "白酒Ⅱ", 0x060C3960, {0x067A3DF3}},
      {0x067A3DF3, "8011251", "白酒Ⅲ", 0x060C3965, {}},
      {0x060C3BF4, "801780", "银行", 0, {}},
      {0x0C0D6E58, "880216", "贵州板块", 0, {}},
      {0x200D6D81, "880001", "人工智能", 0, {}},
      {0x210D6F74, "880500", "茅猫", 0, {}},
      {0x2200012C, "000300", "沪深300", 0, {}},
      {0x24000011, "A", "A股", 0, {}},
      {0xA500000A, "0x0A", "白酒龙头", 0, {}},
      {0xA5000123, "0x123", "规则板块", 0, {}},
  };
  // ASSERT on the lookup ends the test at the first missing id, since the checks after it
  // dereference the result.
  for (const auto& c : cases) {
    auto b = d.Lookup(c.id);
    ASSERT_TRUE(b.has_value()) << c.key;
    EXPECT_EQ(b->Key, c.key);
    EXPECT_EQ(b->Name, c.name);
    EXPECT_EQ(b->Parent, c.parent) << c.key;
    // The two checks on Children differ: the first compares the ids and treats an absent list as
    // empty, the second demands that a leaf has no list at all. An empty list in place of an
    // absent one would pass the first check but appear in JSON as [] and not null.
    EXPECT_EQ(b->Children.value_or(std::vector<uint32_t>{}), c.children) << c.key;
    EXPECT_EQ(b->Children.has_value(), !c.children.empty()) << c.key;
  }

  // The JSON text pins the field names, their order and the difference between null and an empty
  // value, which lookups on single fields would miss. The ID is printed in decimal: 0x200D6D81 is
  // 536870912 + 880001 = 537750913.
  EXPECT_EQ(
      *core::json::Marshal(*d.Lookup(0x200D6D81)),
      R"({"ID":537750913,"Type":32,"Kind":"concept","Standard":"","Level":1,"Key":"880001",)"
      R"("Name":"人工智能","ShortName":"","OtherNames":null,"Order":5,"MainIndex":"sz399001",)"
      R"("MoreIndexes":["sh000001","sz399006"],"Parent":0,"Children":null,"RuleBlock":false,)"
      R"("UselessFilterFlag":0,"StartDate":20240101})");
  EXPECT_EQ(*core::json::Marshal(*d.Lookup(0xA500000A)),
            R"({"ID":2768240650,"Type":165,"Kind":"combo","Standard":"","Level":1,"Key":"0x0A",)"
            R"("Name":"白酒龙头","ShortName":"白酒","OtherNames":["酒","茅五"],"Order":0,)"
            R"("MainIndex":"","MoreIndexes":null,"Parent":0,"Children":null,"RuleBlock":false,)"
            R"("UselessFilterFlag":4,"StartDate":0})");
  EXPECT_EQ(*core::json::Marshal(*d.Lookup(0x060C3BF4)),
            R"({"ID":101465076,"Type":6,"Kind":"industry","Standard":"sw","Level":1,)"
            R"("Key":"801780","Name":"银行","ShortName":"","OtherNames":null,"Order":0,)"
            R"("MainIndex":"sh000947","MoreIndexes":null,"Parent":0,"Children":null,)"
            R"("RuleBlock":false,"UselessFilterFlag":0,"StartDate":20050101})");
  // The table above has already asserted that this id exists, so the result is used without
  // another check.
  auto rule = d.Lookup(0xA5000123);
  EXPECT_TRUE(rule->RuleBlock);
}

TEST(Load, HierarchyOrder) {
  // A row finds its parent through the rows before it, so the order of rows in each case is the
  // thing under test. Types 1, 2 and 3 act as levels 1, 2 and 3 of one partition, and 4 and 5 as
  // levels 1 and 2 of another. Type 7 is a level 2 whose own partition has no level 1 yet, so the
  // T01 before it does not count. In the collision case the leading zero adds nothing to the
  // number, so "0880001" and "880001" both give 0x0D6D81.
  struct {
    const char* name;
    Rows dict;
    std::string want;  // "" for success
  } cases[] = {
      {"chain and a second level-2",
       {dictRow(1, "T01"), dictRow(2, "T0101"), dictRow(3, "T010101"), dictRow(2, "T0102")},
       ""},
      {"csrc level 2 after level 1", {dictRow(4, "C1"), dictRow(5, "C11")}, ""},
      {"level 2 first",
       {dictRow(2, "T0101"), dictRow(1, "T02")},
       "blocks: block_dict row \"T0101\" (type 0x02) is at level 2 but no level-1 parent precedes "
       "it; the file's ordering contract is broken"},
      {"level 3 after level 1",
       {dictRow(1, "T01"), dictRow(3, "T010101")},
       "blocks: block_dict row \"T010101\" (type 0x03) is at level 3 but no level-2 parent "
       "precedes it; the file's ordering contract is broken"},
      {"a new partition forgets the old one",
       {dictRow(1, "T01"), dictRow(7, "S0101")},
       "blocks: block_dict row \"S0101\" (type 0x07) is at level 2 but no level-1 parent "
       "precedes it; the file's ordering contract is broken"},
      {"collision",
       {dictRow(32, "0880001"), dictRow(32, "880001")},
       "blocks: block id 0x200D6D81 collides between \"0880001\" and \"880001\"; "
       "StringToInt_24bit is not injective and this file hit a collision"},
      {"type 0",
       {dictRow(0, "X")},
       "blocks: block_dict row \"X\" has an out-of-range ravu_typ_i8 0"},
      {"type 256",
       {dictRow(256, "X")},
       "blocks: block_dict row \"X\" has an out-of-range ravu_typ_i8 256"},
      {"type 13",
       {dictRow(13, "X")},
       "blocks: block_dict row \"X\" has an unmapped ravu_typ_i8 0x0D; the BLKTYPE table has grown "
       "and kindOf must be extended deliberately"},
      {"NULL type",
       {{N{}, S("X"), S("名"), N{}, N{}, N{}, N{}}},
       "blocks: read block_dict row: sql: Scan error on column index 0, name \"ravu_typ_i8\": "
       "converting NULL to int64 is unsupported"},
      {"NULL key",
       {{int64_t{32}, N{}, S("名"), N{}, N{}, N{}, N{}}},
       "blocks: read block_dict row: sql: Scan error on column index 1, name \"blk_id_str\": "
       "converting NULL to string is unsupported"},
      {"fractional order",
       {{int64_t{32}, S("X"), S("名"), 1.5, N{}, N{}, N{}}},
       "blocks: read block_dict row: sql: Scan error on column index 3, name \"display_order\": "
       "converting REAL \"1.5\" to int64: invalid syntax"},
  };
  for (const auto& c : cases) {
    // A sample without combinations, so that only block_dict matters.
    auto g = withTables(c.dict);
    // This assignment must follow withTables, which returns a full sample generation that still
    // has its own SysBlocks.xml.
    g.files["SysBlocks.xml"] = sysBlocks("");
    Loaded l(g);
    expectLoad(l, c.want, c.name);
  }
  // The first case's rows are loaded again, because expectLoad checks only that they load and not
  // which parents they get.
  auto g = withTables(
      {dictRow(1, "T01"), dictRow(2, "T0101"), dictRow(3, "T010101"), dictRow(2, "T0102")});
  g.files["SysBlocks.xml"] = sysBlocks("");
  Loaded chain(g);
  const auto& d = chain.dict();
  EXPECT_EQ(d.Lookup(BlockID(3, "T010101"))->Parent, BlockID(2, "T0101"));
  // T0102 comes after a level-3 row yet hangs under T01: going back up a level keeps the last
  // level-1 row as the parent. T01 then lists both level-2 rows in file order.
  EXPECT_EQ(d.Lookup(BlockID(2, "T0102"))->Parent, BlockID(1, "T01"));
  EXPECT_EQ(*d.Lookup(BlockID(1, "T01"))->Children,
            (std::vector<uint32_t>{BlockID(2, "T0101"), BlockID(2, "T0102")}));
}

TEST(Load, Constituents) {
  // A weight may have spaces around it and needs only a numeric start, so " 1.5x " is accepted
  // while "x1" is not. A blank weight text means no weights and fits any number of symbols, but
  // once there is some weight text the counts must agree, so "a,b" with "1" fails as 2 against 1.
  struct {
    const char* name;
    Rows rows;
    std::string want;
  } cases[] = {
      {"weights match", {{int64_t{32}, S("880001"), S("a,b"), S(" 1.5x , -2e3")}}, ""},
      {"weights empty", {{int64_t{32}, S("880001"), S("a,b,c"), S("  ")}}, ""},
      {"weights count",
       {{int64_t{32}, S("880001"), S("a,b"), S("1")}},
       "blocks: block_const_wide row 32|880001 has 2 symbols but 1 weights"},
      {"weight not a number",
       {{int64_t{32}, S("880001"), S("a,b"), S("1,x1")}},
       "blocks: block_const_wide row 32|880001 has a non-numeric weight \"x1\""},
      {"NULL type",
       {{N{}, S("880001"), S("a"), N{}}},
       "blocks: read block_const_wide row: sql: Scan error on column index 0, name "
       "\"ravu_typ_i8\": converting NULL to int64 is unsupported"},
  };
  for (const auto& c : cases) {
    // The empty first argument keeps the sample dictionary, so the block 32|880001 named by these
    // rows still exists.
    auto g = withTables({}, c.rows);
    // With no combinations left, none can link to a row that the replaced table lacks and fail the
    // load for another reason.
    g.files["SysBlocks.xml"] = sysBlocks("");
    Loaded l(g);
    expectLoad(l, c.want, c.name);
  }
}

TEST(Load, SysBlocks) {
  // This item is valid on its own, and its link names a block_const_wide row as type|key, one that
  // the sample database holds. Cases that expect an encoding or structure error reuse it so that
  // nothing else about the document is at fault.
  const std::string combo =
      R"(<Item type="BLKTYPE_COMBINE" name="组合" id="0x0A" link_id="34|000300"/>)";
  // Ids are hexadecimal with or without a prefix; spaces and repeated 0x or 0X prefixes are
  // dropped first, so " 0x0XA " reads as 10. The largest id is 0xFFFFFF, as 0x1000000 needs a 25th
  // bit, and 0 is refused. A linked row serves one combination only: the second to name 34|000300
  // gets the same error as for a row that does not exist. "0x0A" and "a" are the same number, so
  // they collide even though the texts differ.
  struct {
    const char* name;
    testsupport::Generation g;
    std::string want;  // "" for success
  } cases[] = {
      {"folders nest",
       withXML(R"(<Item type="BLKTYPE_FN_BLKS"><Item type="BLKTYPE_FN_FOLDER">)" + combo +
               "</Item></Item>"),
       ""},
      {"no declaration is UTF-8", sampleWith("SysBlocks.xml", sysBlocks(combo, "")), ""},
      {"declared GB18030 in other case",
       withXML(combo, R"(<?xml version="1.0" encoding="Gb18030"?>)"), ""},
      {"declared gbk", withXML(combo, R"(<?xml version='1.0' encoding='gbk'?>)"), ""},
      {"declared utf-8",
       sampleWith("SysBlocks.xml", sysBlocks(combo, R"(<?xml version="1.0" encoding="utf-8"?>)")),
       ""},
      {"id prefixes", withXML(R"(<Item type="BLKTYPE_COMBINE" name="x" id=" 0x0XA "/>)"), ""},
      {"wrong root", sampleWith("SysBlocks.xml", std::string("<Other><Types/></Other>")),
       "blocks: SysBlocks.xml: parse: expected element type <RAVUStudio> but have <Other>"},
      {"utf-16",
       sampleWith("SysBlocks.xml", sysBlocks(combo, R"(<?xml version="1.0" encoding="UTF-16"?>)")),
       "blocks: SysBlocks.xml: parse: xml: opening charset \"UTF-16\": unsupported charset "
       "\"UTF-16\""},
      {"broken xml", sampleWith("SysBlocks.xml", std::string("<RAVUStudio><Types><Item></Types>")),
       "blocks: SysBlocks.xml: parse: XML syntax error on line 1: mismatched tag"},
      {"entity declaration",
       sampleWith("SysBlocks.xml",
                  std::string("<!DOCTYPE RAVUStudio [<!ENTITY a \"aaaa\">]><RAVUStudio/>")),
       "blocks: SysBlocks.xml: parse: XML syntax error on line 1: internal DTD subsets are not "
       "supported"},
      {"empty file", sampleWith("SysBlocks.xml", std::string()),
       "blocks: SysBlocks.xml: parse: XML syntax error on line 1: no element found"},
      {"no name", withXML(R"(<Item type="BLKTYPE_COMBINE" name=" " id="1"/>)"),
       "blocks: SysBlocks.xml: a BLKTYPE_COMBINE item has no name"},
      {"id 0", withXML(R"(<Item type="BLKTYPE_COMBINE" name="零" id="0x0"/>)"),
       "blocks: SysBlocks.xml: combo \"零\" has id 0; zero is the unset sentinel and cannot "
       "address a block"},
      {"id past 24 bits", withXML(R"(<Item type="BLKTYPE_COMBINE" name="大" id="0x1000000"/>)"),
       "blocks: SysBlocks.xml: combo \"大\" has an unparseable id \"0x1000000\": "
       "strconv.ParseUint: parsing \"1000000\": value out of range"},
      {"id not hex", withXML(R"(<Item type="BLKTYPE_COMBINE" name="坏" id=" 12g"/>)"),
       "blocks: SysBlocks.xml: combo \"坏\" has an unparseable id \" 12g\": strconv.ParseUint: "
       "parsing \"12g\": invalid syntax"},
      {"bad flag",
       withXML(R"(<Item type="BLKTYPE_COMBINE" name="旗" id="7" useless_filter_flag="-1"/>)"),
       "blocks: SysBlocks.xml: combo \"旗\" has an unparseable useless_filter_flag \"-1\": "
       "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"missing row",
       withXML(R"(<Item type="BLKTYPE_COMBINE" name="缺" id="7" link_id="34|999"/>)"),
       "blocks: SysBlocks.xml: combo \"缺\" links to block_const_wide row \"34|999\" which is not "
       "in latest_blocks.db3"},
      {"one row, two combinations",
       withXML(combo + R"(<Item type="BLKTYPE_COMBINE" name="再" id="0x0B" link_id="34|000300"/>)"),
       "blocks: SysBlocks.xml: combo \"再\" links to block_const_wide row \"34|000300\" which is "
       "not in latest_blocks.db3"},
      {"id collision", withXML(combo + R"(<Item type="BLKTYPE_COMBINE" name="撞" id="a"/>)"),
       "blocks: SysBlocks.xml: combo id 0xA500000A collides between \"组合\" and \"撞\""},
  };
  // Each case carries a complete generation, not just a document, because some need UTF-8 bytes
  // and others GB18030.
  for (const auto& c : cases) {
    Loaded l(c.g);
    expectLoad(l, c.want, c.name);
  }
}

// Combinations count directly under Types or inside nested folders. One inside another
// combination, an item of another or no type, or a foreign element is skipped without an error,
// and the type is compared with regard to case. The ids 1 to 7 all differ, so an item wrongly let
// in would show up in the joined names and not as a collision.
TEST(Load, CombinationsOnlyWhereFoldersAllow) {
  Loaded l(withXML(
      R"(<Item type="BLKTYPE_FN_FOLDER"><Item type="BLKTYPE_COMBINE" name="甲" id="1">)"
      R"(<Item type="BLKTYPE_COMBINE" name="嵌套" id="2"/></Item></Item>)"
      R"(<Item type="BLKTYPE_OTHER"><Item type="BLKTYPE_COMBINE" name="忽略" id="3"/></Item>)"
      R"(<Item><Item type="BLKTYPE_COMBINE" name="无类型" id="4"/></Item>)"
      R"(<Other><Item type="BLKTYPE_COMBINE" name="别处" id="5"/></Other>)"
      R"(<Item type="blktype_combine" name="小写" id="6"/>)"
      R"(<Item type="BLKTYPE_COMBINE" name="乙" id="7" shortname=" 乙短 " othername=" , "/>)"));
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  std::string names;
  // Joining the names checks in one comparison which combinations were kept and in what order they
  // are returned.
  for (const auto& b : l.dict().Blocks("combo")) names += b.Name + ";";
  EXPECT_EQ(names, "甲;乙;");
  auto b = l.dict().Lookup(0xA5000007);
  EXPECT_EQ(b->ShortName, "乙短");
  ASSERT_TRUE(b->OtherNames.has_value());  // the text was not blank
  // The text " , " is not blank, so a list is made, but both of its parts are blank and get
  // dropped. This leaves an empty list, unlike the absent list of an item without other names.
  EXPECT_TRUE(b->OtherNames->empty());
  // The key is rebuilt from the number and not copied from the attribute: id "7" becomes "0x07",
  // padded to two hexadecimal digits.
  EXPECT_EQ(b->Key, "0x07");
}

TEST(Load, NamesOutsideGBK) {
  // Four-byte GB18030 sequences in both the XML file and a stored name.
  auto g = withXML(R"(<Item type="BLKTYPE_COMBINE" name="𠀀组合" othername="㐀,𠀁" id="8"/>)");
  // The row is appended to a fresh sample database and not passed through withTables, which would
  // replace the dictionary rows. Type 32 is a level-1 type, so the row needs no parent before it
  // and can go last.
  testsupport::Database db = testsupport::SampleBlocks();
  db.tables[0].rows.push_back(
      dictRow(32, "880099", testsupport::Blob{testsupport::ToGB18030("𠀂概念")}));
  g.files["latest_blocks.db3"] = db;
  Loaded l(g);
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  EXPECT_EQ(l.dict().ByName("𠀀组合")->Key, "0x08");
  // This name comes from the second entry of othername, which shows that the alternative names are
  // indexed too.
  EXPECT_EQ(l.dict().ByName("𠀁")->Key, "0x08");
  EXPECT_EQ(l.dict().ByName("𠀂概念")->Key, "880099");
}

TEST(Load, FileFailures) {
  // Each generation lacks exactly one file, so each failure can have only one cause.
  auto no_db = testsupport::SampleGeneration();
  no_db.files.erase("latest_blocks.db3");
  auto no_xml = testsupport::SampleGeneration();
  no_xml.files.erase("SysBlocks.xml");
  Loaded missing_db(no_db);
  ASSERT_FALSE(missing_db.result.has_value());
  EXPECT_EQ(missing_db.result.error().text(),
            "blocks: read block_dict: unable to open database file");

  // Both kinds exist at the path without being a regular file, so they get past a check for
  // existence. Opening a FIFO for plain reading would block until a writer came, so the loader has
  // to refuse it without waiting.
  for (const char* kind : {"directory", "FIFO"}) {
    SCOPED_TRACE(kind);
    testsupport::GenerationRoot root;
    // The generation is published without the XML file first, which leaves the path free for the
    // directory or FIFO made next.
    const std::string path = root.Publish(testsupport::kSampleID, no_xml) + "/SysBlocks.xml";
    std::optional<testsupport::Fifo> fifo;
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    if (kind == std::string_view("FIFO")) {
      fifo.emplace(path);
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    auto store = filesync::NewStore(root.root());
    // Load is called on a store over this root, because the odd path is made only after
    // publishing.
    auto got = Load(bg, std::make_shared<filesync::Store>(std::move(*store)));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "blocks: SysBlocks.xml: parse: read " + path + ": " +
                                      (fifo ? "not a regular file" : "is a directory"));
  }

  Loaded missing_xml(no_xml);
  ASSERT_FALSE(missing_xml.result.has_value());
  EXPECT_EQ(missing_xml.result.error().text(), "blocks: open SysBlocks.xml: open " +
                                                   missing_xml.root.dir(testsupport::kSampleID) +
                                                   "/SysBlocks.xml: no such file or directory");
  // The cause must stay reachable through the added context, so that a caller can tell a missing
  // file from a malformed one without reading the message.
  EXPECT_TRUE(core::errors::Is(missing_xml.result.error(), core::errors::ErrNotExist));

  // Nothing is published here, so the failure comes while the generation is being resolved, before
  // either data file is looked for.
  testsupport::GenerationRoot empty;
  auto store = filesync::NewStore(empty.root());
  auto none = Load(bg, std::make_shared<filesync::Store>(std::move(*store)));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "blocks: resolve generation: no generation published: open " +
                                     empty.generations() + "/CURRENT: no such file or directory");
  EXPECT_TRUE(core::errors::Is(none.error(), core::errors::ErrNotExist));

  // A null resolver is reported as an error and not dereferenced.
  auto nothing = Load(bg, nullptr);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().text(), "blocks: a generation resolver is required");
}

// Bytes of an ASCII text in UTF-16, with or without a byte-order mark.
std::string utf16(std::string_view ascii, bool big_endian, bool bom) {
  std::string out;
  if (bom) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The braces build a two-character string that keeps the zero byte; appending a "\0" literal
    // would add nothing. 'A' becomes 41 00 in little-endian order and 00 41 in big-endian order.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(Load, SysBlocksAsWritten) {
  const std::string combo = R"(<Item type="BLKTYPE_COMBINE" name="x" id="0x0A"/>)";
  const std::string declared = sysBlocks(combo, R"(<?xml version="1.0" encoding="UTF-16"?>)");
  const std::string plain = sysBlocks(combo, "");
  const std::string malformed =
      "blocks: SysBlocks.xml: parse: XML syntax error on line 1: not well-formed (invalid token)";
  // The declared UTF-16 cases end in a syntax error and not in the unsupported charset error of
  // the SysBlocks test, because there the declaration was readable bytes and here it is itself in
  // UTF-16. For "<a/><b></b>" the wrong root is reported before the second root, which is also
  // malformed, is considered.
  struct {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      // UTF-16 is refused whatever its bytes say: a document is UTF-8 unless
      // it declares a GB encoding.
      {"UTF-16LE with a mark, declared", utf16(declared, false, true), malformed},
      {"UTF-16BE with a mark, declared", utf16(declared, true, true), malformed},
      {"UTF-16LE without a mark, declared", utf16(declared, false, false), malformed},
      {"UTF-16BE without a mark or declaration", utf16(plain, true, false), malformed},
      {"UTF-16LE with a mark, no declaration", utf16(plain, false, true), malformed},
      {"another root that closes itself", "<a/>",
       "blocks: SysBlocks.xml: parse: expected element type <RAVUStudio> but have <a>"},
      {"another root, then more", "<a/><b></b>",
       "blocks: SysBlocks.xml: parse: expected element type <RAVUStudio> but have <a>"},
  };
  for (const auto& c : cases) {
    Loaded l(sampleWith("SysBlocks.xml", c.bytes));
    expectLoad(l, c.want, c.name);
  }
}

// A document at the item bound is well within the size bound, and GB18030
// sequences cut between two decoded pieces decode whole.
TEST(Load, LargeSysBlocks) {
  // The folder is left open so that both documents below can share this text and close it
  // themselves. It does not count towards the bound, which covers combinations only.
  std::string items = R"(<Item type="BLKTYPE_FN_FOLDER">)";
  for (size_t i = 1; i <= kMaxSysBlocksItems; ++i) {
    items += core::fmt::Sprintf(
        R"(<Item type="BLKTYPE_COMBINE" name="组合板块%d" shortname="组合%d" )"
        R"(othername="别名甲%d,别名乙%d" id="0x%X"/>)",
        i, i, i, i, i);
  }
  auto g = withXML(items + "</Item>");
  // Guards the test's own premise: if the items ever became shorter, the document might no longer
  // be large enough to be decoded in many pieces.
  ASSERT_GT(std::get<std::string>(g.files["SysBlocks.xml"]).size(), size_t{10} << 20);
  Loaded l(g);
  ASSERT_TRUE(l.result.has_value()) << l.result.error().text();
  EXPECT_EQ(l.dict().Blocks("combo").size(), kMaxSysBlocksItems);
  // Matches are counted and compared once, so a decoding error gives one failure and not up to
  // 100000. A character broken at a cut would change the name and make its lookup miss. Item
  // 100000 is 0x186A0, so its id must be 0xA50186A0.
  size_t found = 0;
  for (size_t i = 1; i <= kMaxSysBlocksItems; ++i) {
    auto b = l.dict().ByName(core::fmt::Sprintf("组合板块%d", i));
    if (b && b->ID == (0xA5000000u | i)) ++found;
  }
  EXPECT_EQ(found, kMaxSysBlocksItems);

  // One more, closing itself inside its folder, is past the bound.
  Loaded over(withXML(items + R"(<Item type="BLKTYPE_COMBINE" name="多" id="0xFFFFFF"/></Item>)"));
  // The added item has a valid and unused id, so only the count can refuse it.
  expectLoad(over, "blocks: SysBlocks.xml: parse: more than 100000 combination items", "over");
}

// An entity reference must name a predefined entity, whether or not the
// document names an external DTD (which is never read).
TEST(Load, SysBlocksEntities) {
  const std::string undefined =
      "blocks: SysBlocks.xml: parse: XML syntax error on line 2: undefined entity";
  const std::string external = R"(<!DOCTYPE RAVUStudio SYSTEM "blocks.dtd">)";
  const std::string subset =
      "blocks: SysBlocks.xml: parse: XML syntax error on line 1: internal DTD subsets are not "
      "supported";
  const std::string item = R"(<Item type="BLKTYPE_COMBINE" name="A&x;" id="0x0A"/>)";
  // A reference is checked even in an element that is otherwise ignored and in plain text, so
  // skipped content must still be well formed. Where a document has both a subset and an undefined
  // entity, the subset error wins because it comes first in the text.
  struct {
    const char* name;
    std::string doc;
    std::string want;
  } cases[] = {
      {"in an attribute, no DOCTYPE", sysBlocks(item, ""), undefined},
      {"in an attribute, external DTD", external + sysBlocks(item, ""), undefined},
      {"in an attribute, public external DTD",
       R"(<!DOCTYPE RAVUStudio PUBLIC "-//RAVU//Blocks//EN" "blocks.dtd">)" + sysBlocks(item, ""),
       undefined},
      // A document that could declare the entity is refused first.
      {"in an attribute, external DTD and an internal subset",
       R"(<!DOCTYPE RAVUStudio SYSTEM "blocks.dtd" [<!ELEMENT Item ANY>]>)" + sysBlocks(item, ""),
       subset},
      {"in an attribute, a parameter entity reference",
       "<!DOCTYPE RAVUStudio [%p;]>" + sysBlocks(item, ""), subset},
      {"in an ignored element, external DTD",
       external + sysBlocks(R"(<Other note="&x;"/>)", ""), undefined},
      {"in text, external DTD", external + sysBlocks("<Item>&x;</Item>", ""), undefined},
      {"in an attribute default, external DTD",
       R"(<!DOCTYPE RAVUStudio SYSTEM "blocks.dtd" [<!ATTLIST Item note CDATA "A&x;">]>)" +
           sysBlocks("", ""),
       subset},
      {"predefined and character references, external DTD",
       external + sysBlocks(R"(<Item type="BLKTYPE_COMBINE" name="A&amp;B&#38;x;&#x43;&lt;&gt;&quot;&apos;" id="0x0A"/>)", ""),
       ""},
      {"external DTD without references", external + sysBlocks(R"(<Item type="BLKTYPE_COMBINE" name="B" id="0x0A"/>)", ""), ""},
  };
  for (const auto& c : cases) {
    Loaded l(sampleWith("SysBlocks.xml", c.doc));
    expectLoad(l, c.want, c.name);
  }
  // The index picks the case with predefined and character references, so a case added or removed
  // before it means changing the 8.
  Loaded refs(sampleWith("SysBlocks.xml", cases[8].doc));
  ASSERT_TRUE(refs.result.has_value());
  // References are expanded once: &#38; gives an ampersand, and the "x;" after it stays text and
  // does not become a reference to an entity x.
  EXPECT_TRUE(refs.dict().ByName("A&B&x;C<>\"'").has_value());
}

// A block file declares nothing: its document type declaration may name an
// external DTD, which is never read, but an internal subset is refused
// before anything in it is read.
TEST(Load, SysBlocksDeclarations) {
  const std::string items = R"(<Item type="BLKTYPE_COMBINE" name="声明" id="0x0A"/>)";
  const std::string refused =
      "blocks: SysBlocks.xml: parse: XML syntax error on line 2: internal DTD subsets are not "
      "supported";
  // What matters is the bracket and not what it holds, so even the empty subset [] is refused.
  // External identifiers, SYSTEM or PUBLIC, pass because they ask for nothing to be declared
  // inside the document.
  struct {
    const char* name;
    std::string doctype;
    std::string want;
  } cases[] = {
      {"no document type declaration", "", ""},
      {"a bare one", "<!DOCTYPE RAVUStudio>", ""},
      {"an external DTD", R"(<!DOCTYPE RAVUStudio SYSTEM "blocks.dtd">)", ""},
      {"a public external DTD", R"(<!DOCTYPE RAVUStudio PUBLIC "-//RAVU//Blocks//EN" "b.dtd">)",
       ""},
      {"an attribute default",
       R"(<!DOCTYPE RAVUStudio [<!ATTLIST Item type CDATA "BLKTYPE_COMBINE">]>)", refused},
      {"a fixed attribute",
       R"(<!DOCTYPE RAVUStudio [<!ATTLIST Item type CDATA #FIXED "BLKTYPE_COMBINE">]>)", refused},
      {"an attribute without a default", "<!DOCTYPE RAVUStudio [<!ATTLIST Item a CDATA #IMPLIED>]>",
       refused},
      {"an element type", "<!DOCTYPE RAVUStudio [<!ELEMENT Item ((((Item))))*>]>", refused},
      {"a notation", R"(<!DOCTYPE RAVUStudio [<!NOTATION n SYSTEM "n">]>)", refused},
      {"a parameter entity", R"(<!DOCTYPE RAVUStudio [<!ENTITY % p "x">]>)", refused},
      {"a parameter entity reference", "<!DOCTYPE RAVUStudio [%p;]>", refused},
      {"an external DTD and a subset",
       R"(<!DOCTYPE RAVUStudio SYSTEM "blocks.dtd" [<!ATTLIST Item type CDATA "BLKTYPE_COMBINE">]>)",
       refused},
      {"an empty subset", "<!DOCTYPE RAVUStudio []>", refused},
  };
  for (const auto& c : cases) {
    // The prolog's XML declaration puts the document type on line 2.
    const std::string doc = sysBlocks(items, R"(<?xml version="1.0" encoding="utf-8"?>)");
    // The document type must stand between the XML declaration and the root element, so the text
    // is split where the root starts.
    const size_t root = doc.find("<RAVUStudio>");
    Loaded l(sampleWith("SysBlocks.xml", doc.substr(0, root) + c.doctype + doc.substr(root)));
    expectLoad(l, c.want, c.name);
    if (c.want.empty()) {
      // Finding the combination shows that the document was read through to its items, not merely
      // accepted.
      EXPECT_TRUE(l.dict().ByName("声明").has_value()) << c.name;
    }
  }
}

// The document names at most kMaxSysBlocksNames distinct elements and
// attributes; a start tag with more attributes than that is refused before
// it is parsed, counted the way the parser reads it.
TEST(Load, SysBlocksNames) {
  const size_t most = kMaxSysBlocksNames;
  // <Other> with n attributes a0, a1, ... of the given value.
  const auto tag = [](size_t n, const std::string& value) {
    std::string t = "<Other";
    // The value is pasted in as given, so callers pass it with its own quotes. Names run from a0
    // up and are the same in each call, so a second tag of equal size adds no new names.
    for (size_t i = 0; i < n; ++i) t += core::fmt::Sprintf(" a%d=%s", i, value);
    return t + "/>";
  };
  const auto many = [](size_t n, const std::string& piece) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string combo = R"(<Item type="BLKTYPE_COMBINE" name="名目" id="0x0A"/>)";
  // RAVUStudio, Types, Item and its type, name and id, and Other.
  const size_t used = 7;
  const std::string past = "blocks: SysBlocks.xml: parse: XML syntax error on line 3: ";
  struct {
    const char* name;
    std::string items;
    std::string want;
  } cases[] = {
      {"a tag at the bound", tag(most - used, R"("")"), ""},
      {"values holding equals signs, brackets and the other quote",
       tag(most - used, R"("a='b'>=c")") + tag(most - used, R"('"=>=')"), ""},
      {"equals signs outside tags",
       "<!-- " + many(most + 1, "<a b=c>") + " -->" + "<?pi " + many(most + 1, "b=c ") + "?>" +
           "<Other><![CDATA[" + many(most + 1, "<a b=c>") + "]]>" + many(most + 1, "b=c&gt;") +
           "</Other>",
       ""},
      {"a tag with more attributes than names", "\n" + tag(most + 1, R"("")"),
       past + "a start tag holds more than 10000 attributes"},
      {"one name more", "\n" + tag(most - used + 1, R"("")"),
       past + "more than 10000 distinct element and attribute names"},
      {"one name more, across tags",
       [&] {
         // Elements and attributes share one bound: 9993 elements, Other and its b, and the six
         // names of the document and its combination make 10001. The second Other adds only b,
         // since its element name is already known.
         std::string tags;
         for (size_t i = 0; i < most - used; ++i) tags += core::fmt::Sprintf("<e%d/>", i);
         return tags + "\n<Other/><Other b=''/>";
       }(),
       past + "more than 10000 distinct element and attribute names"},
  };
  for (const auto& c : cases) {
    // The combination goes after the generated items, so finding it later proves that the parser
    // got past them.
    Loaded l(sampleWith("SysBlocks.xml", sysBlocks(c.items + combo, "")));
    expectLoad(l, c.want, c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(l.dict().ByName("名目").has_value()) << c.name;
    }
  }
}

// The document nests at most 256 elements deep; deeper fails at once.
TEST(Load, SysBlocksDepth) {
  auto nested = [](size_t depth) {
    // The root and Types are two levels; folders fill the rest down to the
    // combination at `depth`.
    std::string open, close;
    // For a depth of 256 the folders take levels 3 to 255, which is 253 of them, and the
    // combination sits on level 256.
    for (size_t level = 3; level < depth; ++level) {
      open += R"(<Item type="BLKTYPE_FN_FOLDER">)";
      close += "</Item>";
    }
    return sysBlocks(open + R"(<Item type="BLKTYPE_COMBINE" name="深" id="0x0A"/>)" + close, "");
  };
  Loaded deepest(sampleWith("SysBlocks.xml", nested(kMaxSysBlocksDepth)));
  expectLoad(deepest, "", "at the limit");
  EXPECT_TRUE(deepest.dict().ByName("深").has_value());
  Loaded deeper(sampleWith("SysBlocks.xml", nested(kMaxSysBlocksDepth + 1)));
  expectLoad(deeper,
             "blocks: SysBlocks.xml: parse: XML syntax error on line 2: elements nest deeper "
             "than 256 levels",
             "past the limit");

  std::string million = "<RAVUStudio>";
  for (int i = 0; i < 1000000; ++i) million += "<a>\n";
  Loaded deepFile(sampleWith("SysBlocks.xml", million));
  expectLoad(deepFile,
             "blocks: SysBlocks.xml: parse: XML syntax error on line 256: elements nest deeper "
             "than 256 levels",
             "a million levels");
}

// The file is read whole up to 32 MiB; a larger one is refused.
TEST(Load, SysBlocksSize) {
  const std::string doc = sysBlocks(R"(<Item type="BLKTYPE_COMBINE" name="大文件" id="0x0A"/>)", "");
  // Line breaks are allowed after the root element, so padding changes the size and nothing else.
  // The length is taken in bytes, as the bound is, and not in characters.
  const std::string padded = doc + std::string(kMaxSysBlocksBytes - doc.size(), '\n');
  Loaded at(sampleWith("SysBlocks.xml", padded));
  expectLoad(at, "", "at the bound");
  EXPECT_TRUE(at.dict().ByName("大文件").has_value());
  // A single added byte crosses the bound, so the two loads together pin it exactly.
  Loaded over(sampleWith("SysBlocks.xml", padded + "\n"));
  expectLoad(over, "blocks: SysBlocks.xml: parse: the file is longer than 33554432 bytes",
             "past the bound");
}

// The parse stops once the call's context is done.
TEST(Load, SysBlocksWithinTheContext) {
  std::string items;
  // Items of another type are skipped, so the dictionary and pool can start empty and no database
  // is needed.
  for (int i = 0; i < 10000; ++i) items += R"(<Item type="other"/>)";
  Dictionary dict;
  loader l(&dict, "g");
  constituentPool pool;
  textDecoder text;
  auto [ctx, cancel] = core::context::WithCancel(bg);
  // The context is cancelled before the call, so the result does not depend on timing.
  cancel();
  auto st = loadSysBlocks(ctx, sysBlocks(items, ""), l, pool, text);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "parse: context canceled");
  // The cancellation stays recognisable as an error value, apart from its text.
  EXPECT_TRUE(core::errors::Is(st.error(), core::errors::ErrCanceled));

  // The same document loads under a live context, which shows that the error above came from the
  // cancellation alone. A new dictionary and loader keep anything the stopped parse left behind
  // out of this run.
  Dictionary dict2;
  loader l2(&dict2, "g");
  auto live = loadSysBlocks(bg, sysBlocks(items, ""), l2, pool, text);
  EXPECT_TRUE(live) << live.error().text();
}

// Whatever the document holds, the read looks at the call's context often
// enough to end soon after its deadline: between tiny tokens, inside one
// long token, in a run of start tags at the bound on names (also names
// that share a bucket of a fixed-seed hash), and while a GB18030 document
// is decoded. Each document reads whole without a deadline; under one, the
// deadline passes a millisecond in, far sooner than any machine reads
// 4 MiB, and the read may end past it only by what a loaded machine
// stalls.
TEST(Load, SysBlocksDeadline) {
  // Only shapes whose name is in this set are run, so the names must match those in kXMLShapes
  // exactly.
  const std::set<std::string_view> heavy = {
      "items",        "items_gb18030",       "gb18030_bad_bytes",    "long_attribute_refs",
      "long_name",    "text_pieces",         "tiny_comments",        "tiny_elements",
      "deep_nesting", "external_dtd",        "repeated_attributes",  "colliding_attributes",
      "colliding_elements"};
  // Each call gets a new dictionary, loader, pool and decoder, so the timed run cannot profit from
  // the untimed one. The document is taken by value because loadSysBlocks is handed it by move.
  const auto load = [](const core::context::Context& ctx, std::string doc) {
    Dictionary dict;
    loader l(&dict, "g");
    constituentPool pool;
    textDecoder text;
    return loadSysBlocks(ctx, std::move(doc), l, pool, text);
  };
  for (const xmlShape& shape : kXMLShapes) {
    if (!heavy.contains(shape.name)) continue;
    const std::string doc = shape.make(4 << 20);
    // The untimed read must succeed first; otherwise a syntax error could end the timed read early
    // and hide a missing deadline check.
    auto whole = load(bg, doc);
    ASSERT_TRUE(whole) << shape.name << ": " << whole.error().text();
    // The copy is made before the clock starts, so that copying 4 MiB does not use up the one
    // millisecond.
    std::string copy = doc;
    auto [ctx, cancel] = core::context::WithTimeout(bg, std::chrono::milliseconds(1));
    // Cancels the context at the end of each turn, also when an ASSERT leaves the test early.
    core::context::CancelOnExit guard(cancel);
    auto st = load(ctx, std::move(copy));
    // Measured straight after the read returns, so that the checks below add nothing to it.
    const auto late = core::context::Clock::now() - *ctx.Deadline();
    ASSERT_FALSE(st) << shape.name;
    EXPECT_TRUE(core::errors::Is(st.error(), core::errors::ErrDeadlineExceeded))
        << shape.name << ": " << st.error().text();
    EXPECT_EQ(st.error().text(), "parse: context deadline exceeded") << shape.name;
    EXPECT_LT(late, std::chrono::seconds(5)) << shape.name;
  }
}

TEST(Load, Bounds) {
  // A stored value past its bound fails the statement that reads it.
  std::string symbols;
  while (symbols.size() <= static_cast<size_t>(kMaxValueBytes)) symbols += "sh600000,";
  // The loop adds nine bytes at a time, so the value ends at most nine bytes past the bound. The
  // message is the database library's own text and has no "blocks:" prefix, unlike the row errors
  // in Constituents.
  Loaded huge(withTables({}, {{int64_t{32}, S("880001"), symbols, N{}}}));
  ASSERT_FALSE(huge.result.has_value());
  EXPECT_EQ(huge.result.error().text(), "string or blob too big");
}

}  // namespace
}  // namespace market_sdk::blocks
