/*
 * Runs the dimension parser and the classification service against sample block data and compares
 * the outcomes with exact text. A fixture loads a generation, turns it into a dictionary and a
 * membership source with FromBlocks, and builds a Service from the two; queries then pass a parsed
 * Dimension to Classify or Blocks. Results and errors are flattened to strings, so one table can
 * hold both kinds of expectation. The remaining tests cover refused constructor arguments and how
 * a requested dimension matches that of a block.
 */
#include "market-sdk/datafeed/classification/classification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/json.h"
#include "market-sdk/datacapability/datacapability.h"
#include "market-sdk/datafeed/blocks/test_blocks.h"

namespace market_sdk::classification {
namespace {

using blocks::bg;
using testsupport::SQLValue;
using N = std::nullptr_t;

// Table rows mix integers, text and nulls; wrapping a literal here makes the cell a std::string
// instead of a bare character pointer.
std::string S(const char* s) { return s; }

// Accepted input is trimmed around each segment and lower-cased, and a level is read as a number,
// so "+3" comes back as 3. Errors quote less processed text: "industry:sw: X" reports " x" with
// its blank kept, and "Sector" keeps its capital.
TEST(ParseDimension, Table) {
  struct {
    const char* in;
    const char* want;  // the text form, or the error
  } cases[] = {
      {"industry", "industry"},
      {" Industry : SW : 2 ", "industry:sw:2"},
      {"INDUSTRY:tdx", "industry:tdx"},
      {"industry:csrc:2", "industry:csrc:2"},
      {"industry:zx:+3", "industry:zx:3"},
      {"region", "region"},
      {" Concept", "concept"},
      {"style", "style"},
      {"index", "index"},
      {"industry:",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: unknown industry standard "
       "\"\"; supported: tdx, csrc, sw, zx"},
      {"industry:gics",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: unknown "
       "industry standard \"gics\"; supported: tdx, csrc, sw, zx"},
      {"industry:csrc:3",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: the csrc "
       "standard has two levels only"},
      {"industry:sw:0",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: industry "
       "level \"0\" must be 1..3"},
      {"industry:sw: X",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: industry "
       "level \" x\" must be 1..3"},
      {"industry:sw:1:2",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: dimension "
       "\"industry:sw:1:2\" has too many segments; the form is "
       "industry[:standard[:level]]"},
      {"region:tdx",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: dimension "
       "\"region:tdx\" takes no standard or level; only industry does"},
      {"Sector",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: unknown dimension "
       "\"Sector\"; supported: industry[:standard[:level]], region, concept, style, index"},
      {"",
       "DC-CLASSIFICATION capability unavailable for parse-dimension: unknown dimension \"\"; "
       "supported: industry[:standard[:level]], region, concept, style, index"},
  };
  // One string comparison serves both outcomes: the canonical form on success, the message on
  // failure. A case that flips from one to the other therefore fails with the actual text shown.
  for (const auto& c : cases) {
    auto d = ParseDimension(c.in);
    EXPECT_EQ(d ? d->String() : d.error().text(), c.want) << c.in;
    // Callers tell an unsupported dimension apart by the error's identity rather than by its
    // wording, so each refusal must also match ErrUnavailable.
    if (!d) {
      EXPECT_TRUE(core::errors::Is(d.error(), datacapability::ErrUnavailable));
    }
  }
  // A level without a standard is not written.
  EXPECT_EQ((Dimension{"industry", "", 2}).String(), "industry");
  // The text form must survive a round trip, and a failed UnmarshalText must leave the target
  // alone: after "sector" is refused, the value is still industry:sw:2.
  Dimension back;
  ASSERT_TRUE(back.UnmarshalText("industry:sw:2").has_value());
  EXPECT_EQ(back.MarshalText(), "industry:sw:2");
  EXPECT_FALSE(back.UnmarshalText("sector").has_value());
  EXPECT_EQ(back.String(), "industry:sw:2");
}

// Keeps the loaded generation together with the dictionary and service derived from it. The
// constructor dereferences the results unchecked, so a generation passed in must load and convert
// successfully.
struct Fixture {
  explicit Fixture(const testsupport::Generation& g = testsupport::SampleGeneration()) : loaded(g) {
    auto from = FromBlocks(*loaded.result);
    dict = from->dictionary;
    service = *NewService(from->dictionary, from->membership);
  }
  // Initialised before the constructor body runs, which reads loaded.result to fill the two
  // members below.
  blocks::Loaded loaded;
  std::shared_ptr<const Dictionary> dict;
  std::optional<Service> service;
};

// Folds the three outcomes of Classify into one string: the error text, "null" for a security
// found in no matching block, or the block names joined by commas in the order returned. An
// engaged but empty list would give "", which stays distinct from "null".
std::string names(const core::errors::Result<std::optional<std::vector<Block>>>& r) {
  if (!r) return r.error().text();
  if (!*r) return "null";
  std::string out;
  for (const auto& b : **r) out += (out.empty() ? "" : ",") + b.Name;
  return out;
}

// Narrowing the dimension narrows the answer: sh600519 has six industry blocks, three under
// industry:sw and one at industry:sw:2. Not being a member ("null") is kept apart from being
// unable to tell (an error). A dimension without registered blocks is an error, and so is a
// candidate block without a constituent row, since membership in it cannot be decided.
TEST(Classify, AcrossDimensionsAndLevels) {
  Fixture f;
  EXPECT_EQ(f.dict->Len(), 15u);  // no security types, no combinations
  EXPECT_EQ(f.dict->Provenance().Source, "DH-filecenter:latest_blocks.db3+SysBlocks.xml");
  EXPECT_EQ(f.dict->Provenance().Version, "20240105");
  struct {
    const char* security;
    const char* dimension;
    const char* want;
  } cases[] = {
      {"sh600519", "industry", "日用消费,白酒制造,食品饮料,食品饮料(申万),白酒Ⅱ,白酒Ⅲ"},
      {"sh600519", "industry:sw", "食品饮料(申万),白酒Ⅱ,白酒Ⅲ"},
      {"sh600519", "industry:sw:2", "白酒Ⅱ"},
      {"sh600519", "industry:tdx:3", "白酒制造"},
      {"sz000001", "industry", "银行"},
      {"sh600519", "region", "贵州板块"},
      {"sh600519", "index", "沪深300"},
      {"SH600519", "region", "null"},  // codes compare exactly
      {"600519", "industry", "null"},
      {"sh600000", "industry:csrc",
       "DC-CLASSIFICATION capability unavailable for list-blocks: the "
       "DH-filecenter:latest_blocks.db3+SysBlocks.xml dictionary "
       "(version 20240105) registers no industry:csrc blocks"},
      {"sz000001", "concept",
       "DC-BLOCKS capability unavailable for block-members: block "
       "\"无成分概念\" (0x200D6D82) has no constituent row in generation "
       "20240105"},
      {"sh600519", "style",
       "DC-BLOCKS capability unavailable for block-members: block \"茅猫\" "
       "(0x210D6F74) has no constituent row in generation 20240105"},
  };
  for (const auto& c : cases) {
    auto dim = ParseDimension(c.dimension);
    // The case strings have to parse before dim is dereferenced in the query below.
    ASSERT_TRUE(dim.has_value());
    EXPECT_EQ(names(f.service->Classify(bg, c.security, *dim)), c.want)
        << c.security << " " << c.dimension;
  }
}

// Fixes the JSON field names and the order of the blocks, which is by ascending identifier and not
// by level: 16807317 at level 3 precedes its own parent 17137517 at level 2. The parent links run
// from level 3 to 2 to 1, and the top block has no "parent" key at all.
TEST(Classify, ResultJSON) {
  Fixture f;
  auto found = f.service->Classify(bg, "sh600519", *ParseDimension("industry:tdx"));
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ(*core::json::Marshal(*found),
            R"([{"blockId":16780819,"name":"日用消费","dimension":"industry:tdx:1","level":1},)"
            R"({"blockId":16807317,"name":"白酒制造","dimension":"industry:tdx:3","level":3,)"
            R"("parent":17137517},)"
            R"({"blockId":17137517,"name":"食品饮料","dimension":"industry:tdx:2","level":2,)"
            R"("parent":16780819}])");
  // An unknown security is a successful answer without a value, so the result can be dereferenced
  // and is written as JSON null, not as an empty array.
  auto none = f.service->Classify(bg, "nobody", *ParseDimension("region"));
  EXPECT_EQ(*core::json::Marshal(*none), "null");
  EXPECT_EQ(*core::json::Marshal(f.dict->Provenance()),
            R"({"source":"DH-filecenter:latest_blocks.db3+SysBlocks.xml","version":"20240105",)"
            R"("retrieved":""})");
}

TEST(Service, BlocksOfADimension) {
  Fixture f;
  // Writes the identifier and full dimension of each block followed by a space, which is why the
  // expected strings end in one. A failure yields the error text instead.
  auto keys = [&](const char* dim) {
    auto list = f.service->Blocks(*ParseDimension(dim));
    if (!list) return list.error().text();
    std::string out;
    for (const auto& b : *list) out += std::to_string(b.ID) + ":" + b.Dimension.String() + " ";
    return out;
  };
  // Asking for level 1 leaves out the deeper levels of the same standard, and the identifiers come
  // back in ascending order.
  EXPECT_EQ(keys("industry:sw:1"), "101464416:industry:sw:1 101465076:industry:sw:1 ");
  EXPECT_EQ(keys("region"), "202206793:region 202206799:region 202206808:region ");

  // A dictionary without any block.
  testsupport::Database empty = testsupport::SampleBlocks();
  // The single remaining row gives no classification block and the XML is emptied too, so the
  // generation still loads but maps to a dictionary of length 0.
  empty.tables[0].rows = {{int64_t{36}, S("A"), S("A股"), N{}, N{}, N{}, N{}}};
  auto g = blocks::sampleWith("latest_blocks.db3", empty);
  g.files["SysBlocks.xml"] = blocks::sysBlocks("");
  Fixture none(g);
  EXPECT_EQ(none.dict->Len(), 0u);
  // With an empty dictionary even the widest industry request fails, and its message differs from
  // the one for a dictionary that merely lacks the requested standard.
  auto list = none.service->Blocks(*ParseDimension("industry"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(),
            "DC-CLASSIFICATION capability unavailable for list-blocks: no block dictionary is "
            "loaded from DH-filecenter:latest_blocks.db3+SysBlocks.xml; classification cannot be "
            "served");
}

// Missing inputs are reported as errors when the service is built, so a service that exists has
// both a dictionary and a membership source.
TEST(Service, Construction) {
  auto from = FromBlocks(nullptr);
  ASSERT_FALSE(from.has_value());
  EXPECT_EQ(from.error().text(), "classification: a block dictionary is required");
  Fixture f;
  // A valid membership source is passed here so that the missing dictionary is the only thing that
  // can cause the refusal; the next call swaps the roles.
  auto members = FromBlocks(*f.loaded.result)->membership;
  auto no_dict = NewService(nullptr, members);
  ASSERT_FALSE(no_dict.has_value());
  EXPECT_EQ(no_dict.error().text(),
            "a dictionary is required; classification never guesses block meanings");
  auto no_members = NewService(f.dict, nullptr);
  ASSERT_FALSE(no_members.has_value());
  EXPECT_EQ(no_members.error().text(),
            "a membership source is required; use BlockedMembership to declare it unavailable");

  // Calls the mapping directly with a combination block, a kind that has no dimension. The
  // identifier and kind are enough, because the message is built from those two.
  blocks::Block combo;
  combo.ID = 0xA500000A;
  combo.Kind = "combo";
  auto mapped = mapBlock(combo);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().text(),
            "classification: block 0xA500000A has kind \"combo\" which does not map to a "
            "classification dimension");
}

// The receiver is the requested dimension and the argument is the dimension of a block, so the
// call is not symmetric. An empty standard or level 0 in the request leaves that part open:
// industry and industry:sw both match industry:sw:2, while level 3 or standard tdx does not.
TEST(Dimension, Matches) {
  const Dimension sw2{"industry", "sw", 2};
  struct {
    Dimension asked;
    bool want;
  } cases[] = {
      {{"industry", "", 0}, true},     {{"industry", "sw", 0}, true},
      {{"industry", "sw", 2}, true},   {{"industry", "sw", 3}, false},
      {{"industry", "tdx", 0}, false}, {{"industry", "", 2}, true},
      {{"region", "", 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.asked.Matches(sw2), c.want) << c.asked.String();
}

}  // namespace
}  // namespace market_sdk::classification
