// Reading a loaded block dictionary.
#include <algorithm>

#include "core/fmt/fmt.h"
#include "core/json/marshal.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"
#include "market-sdk/datafeed/blocks/blocks.h"

namespace market_sdk::blocks {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

// Answers queries on a block dictionary that is already loaded: one block by id or name, the
// blocks of a kind, and the member codes of a block. Members leans on Lookup for the block and on
// collectDescendants when the block has no list of its own, while LookupBlock tries an id first
// and then a name. Failures come back as capability errors naming the operation, so a caller can
// tell missing data from an empty block. Blocks and lists are handed out as copies, so changing a
// result leaves the dictionary as it was.
constexpr std::string_view kCapability = "DC-BLOCKS";

errors::Error unavailable(std::string_view operation, std::string reason) {
  return datacapability::New(std::string(kCapability), std::string(operation), std::move(reason));
}

// For these two kinds, having no list means having no members. For the other kinds it means that
// the data is missing, which is reported as an error.
bool emptyAllowed(const Block& b) { return b.Kind == KindIndustry || b.Kind == KindRegion; }

}  // namespace

void Block::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("ID", ID);
  w.Field("Type", Type);
  w.Field("Kind", Kind);
  w.Field("Standard", Standard);
  w.Field("Level", Level);
  w.Field("Key", Key);
  w.Field("Name", Name);
  w.Field("ShortName", ShortName);
  w.Field("OtherNames", OtherNames);
  w.Field("Order", Order);
  w.Field("MainIndex", MainIndex);
  w.Field("MoreIndexes", MoreIndexes);
  w.Field("Parent", Parent);
  w.Field("Children", Children);
  w.Field("RuleBlock", RuleBlock);
  w.Field("UselessFilterFlag", UselessFilterFlag);
  w.Field("StartDate", StartDate);
  w.EndObject();
}

errors::Result<Block> Dictionary::Lookup(uint32_t id) const {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) {
    return errors::Fail(unavailable(
        "lookup-block",
        fmt::Sprintf("block_id 0x%08X is not in generation %s's dictionary", id, generation_)));
  }
  return it->second;
}

errors::Result<Block> Dictionary::ByName(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) {
    return errors::Fail(unavailable(
        "lookup-block-by-name",
        fmt::Sprintf("no block named %q in generation %s's dictionary", name, generation_)));
  }
  // The id goes back through Lookup, so a name and an id give the same copy of a block.
  return Lookup(it->second);
}

std::vector<Block> Dictionary::Blocks(std::string_view kind) const {
  std::vector<Block> out;
  for (const auto& [id, b] : blocks_) {
    if (b.Kind == kind) out.push_back(b);
  }
  return out;
}

// The sources are tried in a fixed order: the block's own list, its descendants, then the reasons
// for having none. Success has two forms: an unset optional for a stored row without codes, and a
// list, which may be empty.
errors::Result<std::optional<std::vector<std::string>>> Dictionary::Members(uint32_t id) const {
  auto block = Lookup(id);
  RETURN_IF_ERROR(block);
  // An entry settles the answer even when it is empty, so a parent with its own list is never
  // widened by its children.
  if (auto it = members_.find(id); it != members_.end()) {
    if (it->second.empty()) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(it->second);
  }
  if (block->Children && !block->Children->empty()) {
    std::vector<std::string> codes;
    if (auto st = collectDescendants(*block, &codes); !st) return errors::Fail(st.error());
    // Two branches can bring the same code: T0101 with a,a,b and T010201 with a,c collect
    // a,a,b,a,c, which becomes a,b,c. std::unique drops only adjacent repeats, hence the sort
    // first.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return std::optional<std::vector<std::string>>(std::move(codes));
  }
  // Tested after the stored list and the children, so a rule block that has either of them is
  // still answered.
  if (block->RuleBlock) {
    return errors::Fail(unavailable(
        "block-members",
        fmt::Sprintf("block %q (0x%08X) is rule-generated from the code table; rule evaluation is "
                     "not implemented, and returning an empty list would be indistinguishable "
                     "from a real empty block",
                     block->Name, id)));
  }
  if (emptyAllowed(*block))
    return std::optional<std::vector<std::string>>(std::vector<std::string>{});
  return errors::Fail(unavailable(
      "block-members", fmt::Sprintf("block %q (0x%08X) has no constituent row in generation %s",
                                    block->Name, id, generation_)));
}

errors::Status Dictionary::collectDescendants(const Block& block,
                                              std::vector<std::string>* into) const {
  // Depth first in ascending child order, without recursion: the hierarchy
  // comes from a file.
  struct pending {
    const Block* parent;
    size_t next;
  };
  std::vector<pending> stack{{&block, 0}};
  while (!stack.empty()) {
    pending& top = stack.back();
    if (!top.parent->Children || top.next >= top.parent->Children->size()) {
      stack.pop_back();
      continue;
    }
    // next moves on before any push: push_back may reallocate the stack and leave top dangling, so
    // top is not used after it.
    const uint32_t child_id = (*top.parent->Children)[top.next++];
    const uint32_t parent_id = top.parent->ID;
    auto it = blocks_.find(child_id);
    if (it == blocks_.end()) {
      return errors::Fail(unavailable(
          "block-members", fmt::Sprintf("block 0x%08X names a child 0x%08X that is not in the "
                                        "dictionary",
                                        parent_id, child_id)));
    }
    const Block& child = it->second;
    // A child with an entry ends its branch here; its own children are not visited, and an empty
    // entry adds nothing.
    if (auto m = members_.find(child_id); m != members_.end()) {
      into->insert(into->end(), m->second.begin(), m->second.end());
    } else if (child.Children && !child.Children->empty()) {
      stack.push_back({&child, 0});
    } else if (!emptyAllowed(child)) {
      return errors::Fail(
          unavailable("block-members",
                      fmt::Sprintf("leaf block %q (0x%08X) under 0x%08X has no constituent row",
                                   child.Name, child_id, parent_id)));
    }
  }
  return {};
}

errors::Result<Block> LookupBlock(const Dictionary& dictionary, std::string_view key) {
  std::string digits = core::text::ASCIIToLower(key);
  const int base = digits.starts_with("0x") ? 16 : 10;
  if (base == 16) digits.erase(0, 2);
  // Parsing is limited to 32 bits, so the cast loses nothing. "0X200d6d81" and "537750913" reach
  // the same block; "4294967296" does not fit and is tried as a name.
  if (auto id = core::strconv::ParseUint(digits, base, 32)) {
    if (auto b = dictionary.Lookup(static_cast<uint32_t>(*id))) return b;
  }
  // Uses the key as given, not the lower-cased digits, because names are case-sensitive. The error
  // of a failed id lookup is dropped.
  return dictionary.ByName(key);
}

}  // namespace market_sdk::blocks
