// Pieces of the block dictionary's loading. Internal to the package.
#ifndef MARKET_SDK_DATAFEED_BLOCKS_INTERNAL_H_
#define MARKET_SDK_DATAFEED_BLOCKS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk/datafeed/blocks/blocks.h"

namespace market_sdk::blocks {

// Bounds of one Load.
inline constexpr size_t kMaxSysBlocksItems = 100000;
// The largest SysBlocks.xml read: at kMaxSysBlocksItems combinations that is
// over 300 bytes an item, well above what an item with its names and link
// takes, and a real file holds far fewer items. The whole document is held
// while it is parsed (with its UTF-8 decoding while a GB18030 one is
// decoded), so the bound is also what keeps a stray large file from
// filling memory.
inline constexpr size_t kMaxSysBlocksBytes = 32 << 20;
// The deepest nesting of SysBlocks.xml elements: a real file nests a few
// levels (root, Types, folders, items); past this the document is refused
// before its depth costs memory.
inline constexpr size_t kMaxSysBlocksDepth = 256;
// The most distinct element and attribute names in SysBlocks.xml, and so
// the most attributes of one start tag: a real file uses a dozen. The
// parser keeps every name it meets in tables whose upkeep grows with their
// size, and does all the work of one start tag at once.
inline constexpr size_t kMaxSysBlocksNames = 10000;
inline constexpr int kMaxValueBytes = 16 << 20;
inline constexpr size_t kMaxBlocks = 500000;
inline constexpr size_t kMaxMemberEntries = 4000000;

struct kindInfo {
  std::string_view kind;      // empty: unmapped
  std::string_view standard;  // industry only
  int level = 0;
};
kindInfo kindOf(uint8_t raw);
// The first type of an industry standard for types 1 to 11, else the type.
uint8_t mergedType(uint8_t raw);
uint32_t stringToInt24(std::string_view key);
// Comma pieces, trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view value);

// Text stored in either UTF-8 or GB18030. One decoder serves one Load, one
// text at a time (not thread-safe).
class textDecoder {
 public:
  textDecoder();
  ~textDecoder();
  textDecoder(const textDecoder&) = delete;
  textDecoder& operator=(const textDecoder&) = delete;

  // UTF-8 that is ASCII or holds a CJK character is kept; anything else is
  // read as GB18030, a byte that starts no valid sequence giving U+FFFD.
  core::errors::Result<std::string> decodeText(std::string_view raw);
  // GB18030 read in pieces, appended to *out as UTF-8 as above. A sequence
  // cut at the end of a piece is completed by the next; after the last one
  // it is a byte that starts no valid sequence. False when the converter
  // itself fails.
  bool fromGB18030(std::string_view piece, bool last, std::string* out);

 private:
  void* cd_;  // iconv_t
  std::string pending_;  // the cut sequence of the previous piece
};

bool isASCII(std::string_view s);
bool containsCJK(std::string_view s);

// block_const_wide rows by "<type>|<key>": the row's members. Lives only
// during Load; a combination that links a row takes it out.
using constituentPool = std::unordered_map<std::string, std::vector<std::string>>;

// Fills a Dictionary under construction.
class loader {
 public:
  loader(Dictionary* dict, std::string generation);
  // The stored block of an id, or null.
  Block* block(uint32_t id);
  // Stores a new block; fails past kMaxBlocks.
  core::errors::Status addBlock(Block b);
  // Appends codes to a block's own list (creating the entry); fails past
  // kMaxMemberEntries in all.
  core::errors::Status attachMembers(uint32_t id, const std::vector<std::string>& codes);
  core::errors::Status countMembers(size_t n);
  void finalise();

 private:
  void registerName(const std::string& name, uint32_t id);
  Dictionary* dict_;
  size_t members_ = 0;
};

// Registers the combinations of SysBlocks.xml, the whole document in `doc`
// (read by Load within kMaxSysBlocksBytes); errors are those of the file
// ("parse: ...", "combo ... "). The parse stops with ctx's error once ctx is
// done ("parse: context deadline exceeded").
core::errors::Status loadSysBlocks(const core::context::Context& ctx, std::string doc, loader& l,
                                   constituentPool& pool, textDecoder& text);

}  // namespace market_sdk::blocks

#endif  // MARKET_SDK_DATAFEED_BLOCKS_INTERNAL_H_
