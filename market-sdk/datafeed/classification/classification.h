// Classification of securities by dimension over a loaded block dictionary:
// to which blocks of a dimension (industry, optionally narrowed to one
// standard and level; region, concept, style, index) a security belongs,
// and which blocks make up a dimension.
//
//   auto dim = classification::ParseDimension("industry:sw:2");
//   auto [dict, members] = *classification::FromBlocks(blockDictionary);
//   auto svc = classification::NewService(dict, members);
//   auto found = svc->Classify(ctx, "sh600519", *dim);
//
// Failures of parsing and listing are capability errors of
// "DC-CLASSIFICATION"; membership failures come from the membership source
// unchanged. Dictionaries and services are never changed after they are
// built: any number of threads may use one at once.
#ifndef MARKET_SDK_DATAFEED_CLASSIFICATION_CLASSIFICATION_H_
#define MARKET_SDK_DATAFEED_CLASSIFICATION_CLASSIFICATION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "core/json/writer.h"
#include "market-sdk/datafeed/blocks/blocks.h"

namespace market_sdk::classification {

// "industry", "region", "concept", "style", "index".
using DimensionKind = std::string;

struct Dimension {
  DimensionKind Kind;
  std::string Standard;  // industry only: "tdx", "csrc", "sw", "zx", or empty for all
  int64_t Level = 0;     // with a standard only: 1..3 (csrc 1..2), or 0 for all

  // kind[:standard[:level]]; the level only after a standard.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  core::errors::Status UnmarshalText(std::string_view text);
  // Whether a block of dimension `block` falls under this one.
  bool Matches(const Dimension& block) const;
  void WriteJSON(core::json::Writer& w) const;  // the text form
};

core::errors::Result<Dimension> ParseDimension(std::string_view value);

// A classification block. JSON: blockId, name, dimension (text form),
// level, parent (left out when 0).
struct Block {
  uint32_t ID = 0;
  std::string Name;
  classification::Dimension Dimension;
  int64_t Level = 0;
  uint32_t Parent = 0;

  void WriteJSON(core::json::Writer& w) const;
};

struct Provenance {
  std::string Source;
  std::string Version;
  std::string Retrieved;

  void WriteJSON(core::json::Writer& w) const;  // source, version, retrieved
};

struct FromBlocksResult;

class Dictionary {
 public:
  size_t Len() const { return blocks_.size(); }
  const classification::Provenance& Provenance() const { return provenance_; }
  // The blocks the dimension matches, ascending by id.
  std::vector<Block> Blocks(const Dimension& dimension) const;

 private:
  friend core::errors::Result<FromBlocksResult> FromBlocks(
      std::shared_ptr<const blocks::Dictionary> dictionary);
  classification::Provenance provenance_;
  std::map<uint32_t, Block> blocks_;
};

// Who belongs to a block.
class MembershipSource {
 public:
  virtual ~MembershipSource() = default;
  virtual core::errors::Result<std::optional<std::vector<std::string>>> Members(
      const core::context::Context& ctx, const Block& block) const = 0;
};

struct FromBlocksResult {
  std::shared_ptr<const Dictionary> dictionary;
  std::shared_ptr<const MembershipSource> membership;
};

// The classification dictionary of a block dictionary (its industry,
// region, concept, style and index blocks) and a membership source that
// answers with the block dictionary's Members.
core::errors::Result<FromBlocksResult> FromBlocks(
    std::shared_ptr<const blocks::Dictionary> dictionary);

// The classification block of a block dictionary's block; other kinds fail.
core::errors::Result<Block> mapBlock(const blocks::Block& block);

class Service {
 public:
  // The dimension's blocks; fails when the dictionary is empty or holds
  // none of them.
  core::errors::Result<std::vector<Block>> Blocks(const Dimension& dimension) const;
  // The dimension's blocks whose members hold the security exactly as
  // given, ascending by id; none found: no list. The first membership
  // failure fails the whole call.
  core::errors::Result<std::optional<std::vector<Block>>> Classify(
      const core::context::Context& ctx, std::string_view security,
      const Dimension& dimension) const;

 private:
  friend core::errors::Result<Service> NewService(std::shared_ptr<const Dictionary>,
                                                  std::shared_ptr<const MembershipSource>);
  Service(std::shared_ptr<const Dictionary> d, std::shared_ptr<const MembershipSource> m)
      : dictionary_(std::move(d)), membership_(std::move(m)) {}
  std::shared_ptr<const Dictionary> dictionary_;
  std::shared_ptr<const MembershipSource> membership_;
};

core::errors::Result<Service> NewService(std::shared_ptr<const Dictionary> dictionary,
                                         std::shared_ptr<const MembershipSource> membership);

}  // namespace market_sdk::classification

#endif  // MARKET_SDK_DATAFEED_CLASSIFICATION_CLASSIFICATION_H_
