// Loading the block dictionary from latest_blocks.db3 and SysBlocks.xml.
#include <algorithm>

#include "core/file/file.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/blocks/internal.h"
#include "market-sdk/internal/filesync/database.h"

namespace market_sdk::blocks {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

// Builds a Dictionary from the current generation's database and XML file. Load runs the steps in
// a fixed order: the blocks of block_dict, then the codes that attach to them, then the
// combinations of SysBlocks.xml, and last the sorting and name registration in finalise. The steps
// write through one loader, which holds the limits on blocks and member entries. Constituent rows
// are also kept in a pool, which is handed to the XML step. The first error ends the load, and no
// partial dictionary is returned.
constexpr std::string_view kDatabaseFile = "latest_blocks.db3";
constexpr std::string_view kSysBlocksFile = "SysBlocks.xml";

// The order carries the hierarchy. Levels of one industry standard sort as a single group, and
// within it a key sorts before the longer keys that begin with it: T01, T0101, T010101, T0102.
// loadBlockDict relies on this to find parents, and reads the columns by position.
constexpr std::string_view kBlockDictSQL =
    "SELECT ravu_typ_i8, blk_id_str, cn_name, display_order, hq_symbol, more_hq_symbols, date\n"
    "FROM block_dict\n"
    "ORDER BY CASE WHEN ravu_typ_i8 IN (1,2,3) THEN 1\n"
    "WHEN ravu_typ_i8 IN (4,5) THEN 4\n"
    "WHEN ravu_typ_i8 IN (6,7,8) THEN 6\n"
    "WHEN ravu_typ_i8 IN (9,10,11) THEN 9\n"
    "ELSE ravu_typ_i8 END, blk_id_str";
constexpr std::string_view kConstituentsSQL =
    "SELECT ravu_typ_i8, blk_id_str, symbols, weights\n"
    "FROM block_const_wide\n"
    "ORDER BY ravu_typ_i8, blk_id_str";
// The five columns after symbol must stay in the order of kOneToOneTypes, since loadIndustryRegion
// pairs them by index.
constexpr std::string_view kIndustryRegionSQL =
    "SELECT symbol, ind_sw, ind_tdx, ind_cnsec, region_cn, ind_zx\n"
    "FROM sec_1to1_block ORDER BY symbol";

// The types that the five sec_1to1_block columns name, in column order.
constexpr uint8_t kOneToOneTypes[] = {typeSWLevel1, typeTDXLevel1, typeCSRCLevel1, typeRegion,
                                      typeZXLevel1};

// A weight begins with a decimal number (sign, digits, point, exponent);
// what follows it is ignored.
bool startsWithNumber(std::string_view s) {
  // Digits on both sides of the point count together, so "5.", ".5" and "-1.2x" pass while "+",
  // "." and "abc" fail. An exponent needs no code of its own, because whatever follows the digits
  // is ignored.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits > 0;
}

// Steps through every row of a statement; `row` handles one. A failure of
// the statement is wrapped with `what`; one of stepping comes back as it is.
template <class F>
errors::Status eachRow(const core::context::Context& ctx, filesync::Database& db,
                       std::string_view sql, std::string_view what, F&& row) {
  auto rows = db.Query(ctx, sql);
  if (!rows) return errors::Fail(fmt::Errorf("blocks: read %s: %w", what, rows.error()));
  for (;;) {
    auto more = rows->Next();
    RETURN_IF_ERROR(more);
    if (!*more) return {};
    // An error from the handler ends the stepping and is returned unchanged, so handlers add their
    // own context.
    if (auto st = row(*rows); !st) return st;
  }
}

errors::Error rowError(std::string_view table, const errors::Error& cause) {
  return fmt::Errorf("blocks: read %s row: %w", table, cause);
}

// Parents are found by position alone: the stack holds the path to the latest block, and a row's
// level tells how much of that path is still its ancestry.
errors::Status loadBlockDict(const core::context::Context& ctx, filesync::Database& db, loader& l,
                             textDecoder& text) {
  // No row has type 0, so the first row always starts a new partition.
  uint8_t current = 0;
  std::vector<uint32_t> stack;  // one id per level of the current partition
  return eachRow(ctx, db, kBlockDictSQL, "block_dict", [&](const filesync::Rows& r) {
    auto type = r.Int64(0);
    if (!type) return errors::Status(errors::Fail(rowError("block_dict", type.error())));
    auto key = r.Text(1);
    if (!key) return errors::Status(errors::Fail(rowError("block_dict", key.error())));
    // A null name becomes empty rather than an error; registerName later skips it, leaving the
    // block reachable by id.
    const std::string raw_name = r.NullText(2).value_or("");
    auto order = r.NullInt64(3);
    if (!order) return errors::Status(errors::Fail(rowError("block_dict", order.error())));
    const auto hq = r.NullText(4);
    const auto more = r.NullText(5);
    auto date = r.NullInt64(6);
    if (!date) return errors::Status(errors::Fail(rowError("block_dict", date.error())));

    // Must come before the cast to uint8_t, which would otherwise turn 257 into 1 and file the row
    // under another type.
    if (*type < 1 || *type > 255) {
      return errors::Status(errors::Fail(fmt::Errorf(
          "blocks: block_dict row %q has an out-of-range ravu_typ_i8 %d", *key, *type)));
    }
    const auto raw = static_cast<uint8_t>(*type);
    const kindInfo info = kindOf(raw);
    if (info.kind.empty()) {
      return errors::Status(errors::Fail(
          fmt::Errorf("blocks: block_dict row %q has an unmapped ravu_typ_i8 0x%02X; the BLKTYPE "
                      "table has grown and kindOf must be extended deliberately",
                      *key, raw)));
    }
    auto name = text.decodeText(raw_name);
    if (!name) {
      return errors::Status(
          errors::Fail(fmt::Errorf("blocks: block_dict row %q: %w", *key, name.error())));
    }
    Block b;
    b.ID = BlockID(raw, *key);
    b.Type = raw;
    b.Kind = std::string(info.kind);
    b.Standard = std::string(info.standard);
    b.Level = info.level;
    b.Key = *key;
    b.Name = std::move(*name);
    b.Order = order->value_or(0);
    b.MainIndex = std::string(core::text::TrimSpace(hq.value_or("")));
    // A blank cell leaves MoreIndexes unset, while one holding only commas gives a list that is
    // set but empty.
    if (!core::text::TrimSpace(more.value_or("")).empty()) b.MoreIndexes = splitList(*more);
    b.StartDate = date->value_or(0);

    const uint8_t partition = mergedType(raw);
    // The path must not carry over between partitions, or a level 2 row could be hung under a
    // block of another standard.
    if (partition != current) {
      stack.clear();
      current = partition;
    }
    // A mapped kind needs a level of at least 1. With 0, level - 1 would wrap to the largest
    // size_t and the row would be refused below.
    const size_t level = static_cast<size_t>(info.level);
    if (stack.size() < level - 1) {
      return errors::Status(errors::Fail(fmt::Errorf(
          "blocks: block_dict row %q (type 0x%02X) is at level %d but no level-%d parent "
          "precedes it; the file's ordering contract is broken",
          *key, raw, info.level, info.level - 1)));
    }
    // Cuts the path back to the row's ancestors. When T0102 at level 2 follows T010101, the stack
    // T01, T0101, T010101 shrinks to T01, which becomes the parent, and T0102 is then pushed.
    stack.resize(level - 1);
    if (level > 1) b.Parent = stack.back();
    stack.push_back(b.ID);
    // Checked before the parent is touched and before addBlock, whose emplace would silently keep
    // the earlier block and drop this one.
    if (const Block* earlier = l.block(b.ID)) {
      return errors::Status(errors::Fail(
          fmt::Errorf("blocks: block id 0x%08X collides between %q and %q; StringToInt_24bit is "
                      "not injective and this file hit a collision",
                      b.ID, earlier->Key, *key)));
    }
    // A Parent of 0 means a top-level block. Children is created on the first child, so it stays
    // unset for a leaf.
    if (Block* parent = l.block(b.Parent); parent != nullptr && b.Parent != 0) {
      if (!parent->Children) parent->Children.emplace();
      parent->Children->push_back(b.ID);
    }
    return l.addBlock(std::move(b));
  });
}

// Runs after loadBlockDict, because codes attach only to blocks already stored. A row whose block
// is not known is no error; it is just kept in the pool.
errors::Result<constituentPool> loadConstituents(const core::context::Context& ctx,
                                                 filesync::Database& db, loader& l) {
  constituentPool pool;
  auto st = eachRow(ctx, db, kConstituentsSQL, "block_const_wide", [&](const filesync::Rows& r) {
    auto type = r.Int64(0);
    if (!type) return errors::Status(errors::Fail(rowError("block_const_wide", type.error())));
    auto key = r.Text(1);
    if (!key) return errors::Status(errors::Fail(rowError("block_const_wide", key.error())));
    std::vector<std::string> members = splitList(r.NullText(2).value_or(""));
    // Every row is kept in the pool: even one without codes counts once.
    if (auto c = l.countMembers(std::max<size_t>(members.size(), 1)); !c) return c;
    const std::string weights = r.NullText(3).value_or("");
    // Weights are checked but not stored. Blank weights are accepted; otherwise there must be one
    // per symbol, counted after splitList has dropped empty pieces on both sides.
    if (!core::text::TrimSpace(weights).empty()) {
      const std::vector<std::string> w = splitList(weights);
      if (w.size() != members.size()) {
        return errors::Status(errors::Fail(
            fmt::Errorf("blocks: block_const_wide row %d|%s has %d symbols but %d weights", *type,
                        *key, members.size(), w.size())));
      }
      for (const auto& entry : w) {
        if (!startsWithNumber(entry)) {
          return errors::Status(errors::Fail(
              fmt::Errorf("blocks: block_const_wide row %d|%s has a non-numeric weight %q", *type,
                          *key, entry)));
        }
      }
    }
    const uint32_t id = BlockID(static_cast<uint8_t>(*type & 0xFF), *key);
    // Attaching an empty list still creates an entry, which is how Members tells a row without
    // codes from a missing row. A stored block's codes count twice toward the limit, once for this
    // list and once for the pool's copy: 3 codes add 6.
    if (l.block(id) != nullptr) {
      if (auto a = l.attachMembers(id, members); !a) return a;
    }
    // Moves the codes out, so it has to follow attachMembers, which copies them.
    pool[std::to_string(*type) + "|" + *key] = std::move(members);
    return errors::Status();
  });
  RETURN_IF_ERROR(st);
  return pool;
}

errors::Status loadIndustryRegion(const core::context::Context& ctx, filesync::Database& db,
                                  loader& l) {
  return eachRow(ctx, db, kIndustryRegionSQL, "sec_1to1_block", [&](const filesync::Rows& r) {
    auto symbol = r.Text(0);
    if (!symbol) return errors::Status(errors::Fail(rowError("sec_1to1_block", symbol.error())));
    for (int i = 0; i < 5; ++i) {
      const std::string text = r.NullText(i + 1).value_or("");
      std::string_view key = core::text::TrimSpace(text);
      if (key.empty()) continue;
      // One type stands for all levels of its standard. A key naming a level 2 block, such as
      // T0201 in the tests, is found through the level 1 type.
      const uint32_t id = BlockID(kOneToOneTypes[i], key);
      // A key without a stored block is skipped, not refused, and the symbol's other columns are
      // still handled.
      if (l.block(id) == nullptr) continue;
      if (auto a = l.attachMembers(id, {*symbol}); !a) return a;
    }
    return errors::Status();
  });
}

}  // namespace

loader::loader(Dictionary* dict, std::string generation) : dict_(dict) {
  dict_->generation_ = std::move(generation);
}

Block* loader::block(uint32_t id) {
  auto it = dict_->blocks_.find(id);
  return it == dict_->blocks_.end() ? nullptr : &it->second;
}

// Callers check for an existing id first: emplace leaves a stored block unchanged and this still
// returns success.
errors::Status loader::addBlock(Block b) {
  if (dict_->blocks_.size() >= kMaxBlocks) {
    return errors::Fail(fmt::Errorf("blocks: more than %d blocks", kMaxBlocks));
  }
  const uint32_t id = b.ID;
  dict_->blocks_.emplace(id, std::move(b));
  return {};
}

// The total runs over the whole load. Exactly kMaxMemberEntries is allowed; the next one fails.
errors::Status loader::countMembers(size_t n) {
  members_ += n;
  if (members_ > kMaxMemberEntries) {
    return errors::Fail(fmt::Errorf("blocks: more than %d member entries", kMaxMemberEntries));
  }
  return {};
}

// Counts before changing the list. Calls for one id add up, so one block can gather codes from
// both constituent rows and sec_1to1_block.
errors::Status loader::attachMembers(uint32_t id, const std::vector<std::string>& codes) {
  if (auto c = countMembers(codes.size()); !c) return c;
  auto& list = dict_->members_[id];
  list.insert(list.end(), codes.begin(), codes.end());
  return {};
}

void loader::registerName(const std::string& name, uint32_t id) {
  std::string_view t = core::text::TrimSpace(name);
  if (t.empty()) return;
  // try_emplace leaves an existing entry alone, which gives the first registration its priority.
  // Names are stored trimmed, but a query is not trimmed.
  dict_->byName_.try_emplace(std::string(t), id);
}

void loader::finalise() {
  // Sorts without removing repeats: a block's own list b,a,a becomes a,a,b.
  for (auto& [id, list] : dict_->members_) std::sort(list.begin(), list.end());
  for (auto& [id, b] : dict_->blocks_) {
    if (b.Children) std::sort(b.Children->begin(), b.Children->end());
  }
  // A name keeps the first block that registers it. Main names go first,
  // then short and other names, each pass in ascending id order: a main
  // name beats a short or other name, and the lowest id wins among equals.
  for (const auto& [id, b] : dict_->blocks_) registerName(b.Name, id);
  for (const auto& [id, b] : dict_->blocks_) {
    registerName(b.ShortName, id);
    if (b.OtherNames) {
      for (const auto& other : *b.OtherNames) registerName(other, id);
    }
  }
}

errors::Result<std::shared_ptr<const Dictionary>> Load(
    const core::context::Context& ctx, const std::shared_ptr<const Generation>& generation) {
  if (!generation)
    return errors::Fail(errors::Error::New("blocks: a generation resolver is required"));
  // Resolved once, so the database and the XML file are read from the same directory even if the
  // current generation changes during the load.
  auto cur = generation->Current();
  if (!cur) return errors::Fail(fmt::Errorf("blocks: resolve generation: %w", cur.error()));
  auto dict = std::make_shared<Dictionary>();
  loader l(dict.get(), cur->id);
  textDecoder text;

  auto db = filesync::Database::OpenReadOnly(cur->dir, kDatabaseFile);
  // Set before the first query so that the limit covers all three tables.
  db.SetMaxValueBytes(kMaxValueBytes);
  if (auto st = loadBlockDict(ctx, db, l, text); !st) return errors::Fail(st.error());
  auto pool = loadConstituents(ctx, db, l);
  RETURN_IF_ERROR(pool);
  if (auto st = loadIndustryRegion(ctx, db, l); !st) return errors::Fail(st.error());

  auto file = core::file::Open(core::filepath::Join(cur->dir, kSysBlocksFile));
  if (!file) return errors::Fail(fmt::Errorf("blocks: open %s: %w", kSysBlocksFile, file.error()));
  // Read whole within its bound and the call's deadline; a failing read is
  // among the parse errors.
  auto doc = file->ReadAll(ctx, kMaxSysBlocksBytes + 1);
  if (!doc) return errors::Fail(fmt::Errorf("blocks: %s: parse: %w", kSysBlocksFile, doc.error()));
  // The read asks for one byte more than the limit, so a file of exactly 33554432 bytes passes and
  // a longer one shows itself by its size.
  if (doc->size() > kMaxSysBlocksBytes) {
    return errors::Fail(fmt::Errorf("blocks: %s: parse: the file is longer than %d bytes",
                                    kSysBlocksFile, kMaxSysBlocksBytes));
  }
  // Comes after the database steps, as the pool must be complete before the combinations are read.
  if (auto st = loadSysBlocks(ctx, std::move(*doc), l, *pool, text); !st) {
    return errors::Fail(fmt::Errorf("blocks: %s: %w", kSysBlocksFile, st.error()));
  }
  // Has to follow the last source: names are registered from the blocks stored by now, and a block
  // or code added later would be unnamed or out of order.
  l.finalise();
  return std::shared_ptr<const Dictionary>(std::move(dict));
}

}  // namespace market_sdk::blocks
