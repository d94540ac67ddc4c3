// The block dictionary of one reference-file generation: the market's
// blocks (industry hierarchies of four standards, regions, concepts,
// styles, index constituent sets, security types and combinations), each
// with a 32-bit id whose top byte is its partition, and their member
// securities.
//
//   auto dict = blocks::Load(ctx, generation);   // latest_blocks.db3 + SysBlocks.xml
//   auto block = dict->ByName("白酒");
//   auto codes = dict->Members(block->ID);
//
// Load reads the generation's files once and closes them; a Dictionary is
// never changed afterwards, so any number of threads may read one at once.
// Query failures are capability errors of "DC-BLOCKS" (datacapability).
//
// Load is bounded against hostile files: SysBlocks.xml is parsed as it is
// read, in time linear in its size (it may declare nothing: an internal DTD
// subset is refused) and within the deadline of the call's context, with
// at most 100,000 combination items and 10,000 distinct element and
// attribute names; a stored value is at most 16 MiB, and there are at most
// 500,000 blocks and 4,000,000 member entries in all; past a bound Load
// fails. Generation files are read only when they
// are regular files, so a FIFO or a device never blocks it.
#ifndef MARKET_SDK_DATAFEED_BLOCKS_BLOCKS_H_
#define MARKET_SDK_DATAFEED_BLOCKS_BLOCKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "market-sdk/internal/filesync/generation.h"

namespace market_sdk::blocks {

// The resolver of the current generation (one operation, Current).
using Generation = filesync::Generation;

// "industry", "region", "concept", "style", "index", "sectype", "combo",
// or empty for an unmapped type.
using Kind = std::string;
// "tdx", "csrc", "sw", "zx" for industry blocks, else empty.
using Standard = std::string;

inline constexpr std::string_view KindIndustry = "industry";
inline constexpr std::string_view KindRegion = "region";
inline constexpr std::string_view KindConcept = "concept";
inline constexpr std::string_view KindStyle = "style";
inline constexpr std::string_view KindIndex = "index";
inline constexpr std::string_view KindSecType = "sectype";
inline constexpr std::string_view KindCombo = "combo";

// Raw block types (ravu_typ_i8).
inline constexpr uint8_t typeTDXLevel1 = 1;
inline constexpr uint8_t typeTDXLevel3 = 3;
inline constexpr uint8_t typeCSRCLevel1 = 4;
inline constexpr uint8_t typeCSRCLevel2 = 5;
inline constexpr uint8_t typeSWLevel1 = 6;
inline constexpr uint8_t typeSWLevel3 = 8;
inline constexpr uint8_t typeZXLevel1 = 9;
inline constexpr uint8_t typeZXLevel3 = 11;
inline constexpr uint8_t typeRegion = 12;
inline constexpr uint8_t typeConcept = 32;
inline constexpr uint8_t typeStyle = 33;
inline constexpr uint8_t typeIndexConst = 34;
inline constexpr uint8_t typeIndexSet = 35;
inline constexpr uint8_t typeSecDetail = 36;
inline constexpr uint8_t typeCombo = 165;

// One block. Written as JSON with the field names as keys, in this order;
// absent lists are null.
struct Block {
  uint32_t ID = 0;
  uint8_t Type = 0;
  std::string Kind;
  std::string Standard;
  int64_t Level = 0;
  std::string Key;        // blk_id_str as stored; "0x%02X" of a combination's number
  std::string Name;       // decoded display name
  std::string ShortName;  // combinations only
  std::optional<std::vector<std::string>> OtherNames;  // combinations only
  int64_t Order = 0;
  std::string MainIndex;
  std::optional<std::vector<std::string>> MoreIndexes;
  uint32_t Parent = 0;                            // industry blocks below level 1
  std::optional<std::vector<uint32_t>> Children;  // ascending ids
  bool RuleBlock = false;                         // a combination without a constituent row
  uint32_t UselessFilterFlag = 0;
  int64_t StartDate = 0;

  void WriteJSON(core::json::Writer& w) const;
};

class Dictionary {
 public:
  size_t Len() const { return blocks_.size(); }
  const std::string& Generation() const { return generation_; }

  // The block of an id ("lookup-block" error when none).
  core::errors::Result<Block> Lookup(uint32_t id) const;
  // The block registered under exactly this name ("lookup-block-by-name").
  core::errors::Result<Block> ByName(std::string_view name) const;
  // Every block of the kind, ascending by id.
  std::vector<Block> Blocks(std::string_view kind) const;
  // The block's member securities, ascending: its own list (absent when
  // the list it was given holds no code), else the union of its
  // descendants' lists; an industry or region block without either has an
  // empty list. Fails for a rule-generated combination and for a block
  // without a constituent row ("block-members").
  core::errors::Result<std::optional<std::vector<std::string>>> Members(uint32_t id) const;

 private:
  friend class loader;
  core::errors::Status collectDescendants(const Block& block, std::vector<std::string>* into) const;

  std::string generation_;
  std::map<uint32_t, Block> blocks_;  // ascending ids
  std::unordered_map<uint32_t, std::vector<std::string>> members_;
  std::unordered_map<std::string, uint32_t> byName_;
};

// The block a user's text names: an id in decimal, or in hexadecimal after
// "0x" (either case), when a block has that id; otherwise the block
// registered under the text exactly as given (ByName and its error; a
// failed id lookup is not reported).
core::errors::Result<Block> LookupBlock(const Dictionary& dictionary, std::string_view key);

// Builds the dictionary of the generation the resolver names; the SQL
// statements run under ctx.
core::errors::Result<std::shared_ptr<const Dictionary>> Load(
    const core::context::Context& ctx, const std::shared_ptr<const Generation>& generation);

// The id of a block_dict row: the number of its key plus the partition of
// its type in the top byte (modulo 2^32).
uint32_t BlockID(uint8_t raw_type, std::string_view key);

}  // namespace market_sdk::blocks

#endif  // MARKET_SDK_DATAFEED_BLOCKS_BLOCKS_H_
