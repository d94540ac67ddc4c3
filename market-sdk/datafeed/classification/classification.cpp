/*
 * Turns a block dictionary into a classification dictionary and answers which blocks of a
 * dimension hold a security. FromBlocks copies the usable blocks into a map by id and pairs it
 * with a membership source over the same block dictionary; NewService joins the two. Classify
 * first selects blocks through Dimension::Matches, then asks the membership source about each one.
 * Dimensions given as text enter through ParseDimension, which sets the limits on standard and
 * level.
 */
#include "market-sdk/datafeed/classification/classification.h"

#include <algorithm>
#include <array>

#include "core/fmt/fmt.h"
#include "core/json/marshal.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "market-sdk/datacapability/datacapability.h"

namespace market_sdk::classification {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::string_view kCapability = "DC-CLASSIFICATION";
constexpr std::string_view kSource = "DH-filecenter:latest_blocks.db3+SysBlocks.xml";
constexpr std::array<std::string_view, 4> industryStandards = {"tdx", "csrc", "sw", "zx"};
// The block kinds a classification dictionary takes, in this order.
constexpr std::array<std::string_view, 5> dimensionKinds = {blocks::KindIndustry,
                                                            blocks::KindRegion, blocks::KindConcept,
                                                            blocks::KindStyle, blocks::KindIndex};

errors::Error unavailable(std::string_view operation, std::string reason) {
  return datacapability::New(std::string(kCapability), std::string(operation), std::move(reason));
}

errors::Error badDimension(std::string reason) {
  return unavailable("parse-dimension", std::move(reason));
}

// The block dictionary's Members of the block's id; the context is not used.
class blockMembership : public MembershipSource {
 public:
  explicit blockMembership(std::shared_ptr<const blocks::Dictionary> d) : dict_(std::move(d)) {}
  errors::Result<std::optional<std::vector<std::string>>> Members(
      const core::context::Context&, const Block& block) const override {
    return dict_->Members(block.ID);
  }

 private:
  // Shared ownership keeps the block dictionary alive for as long as the membership source is in
  // use.
  std::shared_ptr<const blocks::Dictionary> dict_;
};

}  // namespace

// Case and blanks around segments do not matter: " Industry : SW : 2" gives kind "industry",
// standard "sw", level 2. Parts left out stay empty or 0, which Matches reads as no restriction.
errors::Result<Dimension> ParseDimension(std::string_view value) {
  const std::string lower = core::text::ToLower(core::text::TrimSpace(value));
  // The segments are views into `lower`, which must outlive them; whatever goes into the result is
  // copied to a string.
  const std::vector<std::string_view> segments = core::text::Split(lower, ":");
  const std::string kind(core::text::TrimSpace(segments[0]));
  if (kind == blocks::KindRegion || kind == blocks::KindConcept || kind == blocks::KindStyle ||
      kind == blocks::KindIndex) {
    // Counting segments also rejects a bare trailing colon, as in "region:".
    if (segments.size() > 1) {
      return errors::Fail(badDimension(
          fmt::Sprintf("dimension %q takes no standard or level; only industry does", value)));
    }
    return Dimension{kind, "", 0};
  }
  if (kind != blocks::KindIndustry) {
    return errors::Fail(badDimension(fmt::Sprintf(
        "unknown dimension %q; supported: industry[:standard[:level]], region, concept, style, "
        "index",
        value)));
  }
  if (segments.size() > 3) {
    return errors::Fail(badDimension(fmt::Sprintf(
        "dimension %q has too many segments; the form is industry[:standard[:level]]", value)));
  }
  Dimension d{kind, "", 0};
  if (segments.size() >= 2) {
    d.Standard = std::string(core::text::TrimSpace(segments[1]));
    // An empty standard is not in the list, so "industry:" and "industry::2" fail here and a
    // parsed level always has a standard before it.
    if (std::find(industryStandards.begin(), industryStandards.end(), d.Standard) ==
        industryStandards.end()) {
      return errors::Fail(badDimension(
          fmt::Sprintf("unknown industry standard %q; supported: tdx, csrc, sw, zx", d.Standard)));
    }
  }
  if (segments.size() == 3) {
    auto level = core::strconv::ParseInt(core::text::TrimSpace(segments[2]), 10, 64);
    // Text that is no number and a number out of range give the same error. An explicit 0 is
    // refused as well; leaving the level out is how to ask for all levels.
    if (!level || *level < 1 || *level > 3) {
      return errors::Fail(
          badDimension(fmt::Sprintf("industry level %q must be 1..3", segments[2])));
    }
    if (d.Standard == "csrc" && *level == 3) {
      return errors::Fail(badDimension("the csrc standard has two levels only"));
    }
    d.Level = *level;
  }
  return d;
}

// A level without a standard is dropped, because the text form has no place for it. For parsed
// dimensions the result parses back to the same value.
std::string Dimension::String() const {
  std::string out = Kind;
  if (!Standard.empty()) {
    out += ":" + Standard;
    if (Level > 0) out += ":" + std::to_string(Level);
  }
  return out;
}

errors::Status Dimension::UnmarshalText(std::string_view text) {
  // Parsing goes into a separate value, so a failure leaves this dimension as it was.
  auto d = ParseDimension(text);
  RETURN_IF_ERROR(d);
  *this = std::move(*d);
  return {};
}

// Not symmetric: this side is the filter and the argument the block. "industry:sw" matches a block
// of "industry:sw:2", but the reverse fails because level 2 is not 0.
bool Dimension::Matches(const Dimension& block) const {
  return Kind == block.Kind && (Standard.empty() || Standard == block.Standard) &&
         (Level <= 0 || Level == block.Level);
}

void Dimension::WriteJSON(core::json::Writer& w) const { w.String(String()); }

void Block::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("blockId", ID);
  w.Field("name", Name);
  w.Field("dimension", Dimension);
  w.Field("level", Level);
  // Parent 0 stands for no parent, so the key is left out; level is written even when it is 0.
  if (Parent != 0) w.Field("parent", Parent);
  w.EndObject();
}

void Provenance::WriteJSON(core::json::Writer& w) const {
  w.BeginObject();
  w.Field("source", Source);
  w.Field("version", Version);
  w.Field("retrieved", Retrieved);
  w.EndObject();
}

std::vector<Block> Dictionary::Blocks(const Dimension& dimension) const {
  std::vector<Block> out;
  // Walking the map yields ascending ids, the order that Service::Blocks and Classify pass on.
  for (const auto& [id, b] : blocks_) {
    if (dimension.Matches(b.Dimension)) out.push_back(b);
  }
  return out;
}

errors::Result<Block> mapBlock(const blocks::Block& block) {
  Block out;
  out.ID = block.ID;
  out.Name = block.Name;
  out.Level = block.Level;
  out.Parent = block.Parent;
  if (block.Kind == blocks::KindIndustry) {
    out.Dimension = Dimension{block.Kind, block.Standard, block.Level};
  } else if (block.Kind == blocks::KindRegion || block.Kind == blocks::KindConcept ||
             block.Kind == blocks::KindStyle || block.Kind == blocks::KindIndex) {
    // Only industry dimensions carry a standard and level; for the other kinds the block's own
    // level stays in out.Level alone.
    out.Dimension = Dimension{block.Kind, "", 0};
  } else {
    return errors::Fail(errors::Error::New(fmt::Sprintf(
        "classification: block 0x%08X has kind %q which does not map to a classification "
        "dimension",
        block.ID, block.Kind)));
  }
  return out;
}

errors::Result<FromBlocksResult> FromBlocks(std::shared_ptr<const blocks::Dictionary> dictionary) {
  if (!dictionary) {
    return errors::Fail(errors::Error::New("classification: a block dictionary is required"));
  }
  auto dict = std::make_shared<Dictionary>();
  // The block dictionary's generation serves as the version, which the listing errors quote; the
  // retrieval time stays empty.
  dict->provenance_ = {std::string(kSource), dictionary->Generation(), ""};
  for (std::string_view kind : dimensionKinds) {
    // Asking kind by kind leaves out blocks that mapBlock would refuse, such as "combo", so they
    // do not fail the whole load.
    for (const auto& b : dictionary->Blocks(kind)) {
      auto mapped = mapBlock(b);
      RETURN_IF_ERROR(mapped);
      // Keyed by id, so a repeated id keeps the block mapped last, and the order of dimensionKinds
      // does not show in listings.
      dict->blocks_[mapped->ID] = std::move(*mapped);
    }
  }
  // Both parts rest on the same block dictionary, so the listed blocks and their members belong to
  // one generation.
  return FromBlocksResult{std::move(dict), std::make_shared<blockMembership>(dictionary)};
}

errors::Result<Service> NewService(std::shared_ptr<const Dictionary> dictionary,
                                   std::shared_ptr<const MembershipSource> membership) {
  // Service uses both pointers without checking them, so null is refused here, before one can be
  // built. These are plain errors, not capability errors.
  if (!dictionary) {
    return errors::Fail(errors::Error::New(
        "a dictionary is required; classification never guesses block meanings"));
  }
  if (!membership) {
    return errors::Fail(errors::Error::New(
        "a membership source is required; use BlockedMembership to declare it unavailable"));
  }
  return Service(std::move(dictionary), std::move(membership));
}

errors::Result<std::vector<Block>> Service::Blocks(const Dimension& dimension) const {
  const auto& p = dictionary_->Provenance();
  // An empty dictionary is told apart from one that merely lacks the dimension, so the error shows
  // whether loading or the request is the cause. A successful result is never an empty list.
  if (dictionary_->Len() == 0) {
    return errors::Fail(unavailable(
        "list-blocks",
        fmt::Sprintf("no block dictionary is loaded from %s; classification cannot be served",
                     p.Source)));
  }
  std::vector<Block> list = dictionary_->Blocks(dimension);
  if (list.empty()) {
    return errors::Fail(unavailable(
        "list-blocks", fmt::Sprintf("the %s dictionary (version %s) registers no %s blocks",
                                    p.Source, p.Version, dimension.String())));
  }
  return list;
}

// Costs one Members call and a linear search per block of the dimension, so a narrower dimension
// means less work. A dimension without blocks is an error from Blocks, whereas a security found in
// none of them is a success without a list.
errors::Result<std::optional<std::vector<Block>>> Service::Classify(
    const core::context::Context& ctx, std::string_view security,
    const Dimension& dimension) const {
  auto list = Blocks(dimension);
  RETURN_IF_ERROR(list);
  std::optional<std::vector<Block>> found;
  for (auto& b : *list) {
    auto members = membership_->Members(ctx, b);
    // Returning here discards the blocks already found, so a caller never takes a partial answer
    // for a complete one.
    RETURN_IF_ERROR(members);
    // The source may answer without a list; such a block is passed over like one that does not
    // hold the security.
    if (*members && std::find(members->value().begin(), members->value().end(), security) !=
                        members->value().end()) {
      // The list is created on the first hit, so when present it holds at least one block.
      if (!found) found.emplace();
      // `list` is this call's own copy, so moving blocks out of it leaves the shared dictionary
      // untouched.
      found->push_back(std::move(b));
    }
  }
  return found;
}

}  // namespace market_sdk::classification
