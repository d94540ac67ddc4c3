// SysBlocks.xml: the combination blocks, declared in a tree of folders.
#include <expat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/blocks/internal.h"

namespace market_sdk::blocks {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

constexpr std::string_view kCombine = "BLKTYPE_COMBINE";
constexpr std::string_view kFolderBlocks = "BLKTYPE_FN_BLKS";
constexpr std::string_view kFolder = "BLKTYPE_FN_FOLDER";
constexpr uint32_t kComboTop = 0xA5000000u;
// The document is read and parsed this many bytes at a time.
constexpr size_t kPieceBytes = 64 << 10;

// The attributes of one combination item.
struct sysBlockItem {
  std::string Type, Name, ShortName, OtherName, ID, LinkID, UselessFilterFlag;
};

std::string_view localName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The encoding named by the XML declaration, if any.
std::string declaredEncoding(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  if (!doc.starts_with("<?xml")) return "";
  size_t end = doc.find("?>");
  std::string_view decl = doc.substr(0, end == std::string_view::npos ? doc.size() : end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  size_t i = at + 8;
  auto skipSpace = [&] {
    while (i < decl.size() &&
           (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) {
      ++i;
    }
  };
  skipSpace();
  if (i >= decl.size() || decl[i] != '=') return "";
  ++i;
  skipSpace();
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "";
  const char quote = decl[i++];
  size_t close = decl.find(quote, i);
  if (close == std::string_view::npos) return "";
  return std::string(decl.substr(i, close - i));
}

// Collects the combinations of a document in document order, fed in pieces.
class documentReader {
 public:
  documentReader() : parser_(XML_ParserCreate("UTF-8")) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &documentReader::onStart, &documentReader::onEnd);
    XML_SetEntityDeclHandler(parser_, &documentReader::onEntity);
  }
  ~documentReader() { XML_ParserFree(parser_); }
  documentReader(const documentReader&) = delete;
  documentReader& operator=(const documentReader&) = delete;

  // Parses the next piece of UTF-8; false once the document is decided
  // (failed, or its root closed) and nothing more need be read.
  bool feed(std::string_view utf8, bool last) {
    if (parser_ == nullptr) return false;
    const auto status = XML_Parse(parser_, utf8.data(), static_cast<int>(utf8.size()),
                                  last ? XML_TRUE : XML_FALSE);
    return status == XML_STATUS_OK && !failure_ && !rootClosed_ && !last;
  }

  // The combinations once the input is fed; "parse: ..." on any failure of
  // the document.
  errors::Result<std::vector<sysBlockItem>> result() {
    if (parser_ == nullptr) return errors::Fail(errors::Error::New("parse: out of memory"));
    if (failure_) return errors::Fail(fmt::Errorf("parse: %s", *failure_));
    if (!rootClosed_ && XML_GetErrorCode(parser_) != XML_ERROR_NONE) {
      return errors::Fail(fmt::Errorf("parse: XML syntax error on line %d: %s",
                                      XML_GetCurrentLineNumber(parser_),
                                      XML_ErrorString(XML_GetErrorCode(parser_))));
    }
    if (!rootSeen_) return errors::Fail(errors::Error::New("parse: EOF"));
    return std::move(combos_);
  }

 private:
  enum class frame { root, types, folder, skipped };

  void stop(std::string why) {
    if (!failure_) failure_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* r = static_cast<documentReader*>(self);
    r->stop(fmt::Sprintf("XML syntax error on line %d: entity declarations are not supported",
                         XML_GetCurrentLineNumber(r->parser_)));
  }

  // Every start pushes exactly one frame, also when it stops the parser:
  // the end of a self-closing element still follows.
  static void onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* r = static_cast<documentReader*>(self);
    r->stack_.push_back(r->start(localName(name), attrs));
  }
  static void onEnd(void* self, const XML_Char*) {
    auto* r = static_cast<documentReader*>(self);
    r->stack_.pop_back();
    if (r->stack_.empty() && r->rootSeen_) {
      // Only the root element is read; what follows it is not.
      r->rootClosed_ = true;
      XML_StopParser(r->parser_, XML_FALSE);
    }
  }

  frame start(std::string_view name, const XML_Char** attrs) {
    if (stack_.empty()) {
      if (name != "RAVUStudio") {
        stop(fmt::Sprintf("expected element type <RAVUStudio> but have <%s>", name));
        return frame::skipped;
      }
      rootSeen_ = true;
      return frame::root;
    }
    const frame top = stack_.back();
    if (top == frame::root) return name == "Types" ? frame::types : frame::skipped;
    if ((top != frame::types && top != frame::folder) || name != "Item") return frame::skipped;
    sysBlockItem item;
    for (const XML_Char** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
      const std::string_view key = localName(a[0]);
      std::string* field = key == "type"                  ? &item.Type
                           : key == "name"                ? &item.Name
                           : key == "shortname"           ? &item.ShortName
                           : key == "othername"           ? &item.OtherName
                           : key == "id"                  ? &item.ID
                           : key == "link_id"             ? &item.LinkID
                           : key == "useless_filter_flag" ? &item.UselessFilterFlag
                                                          : nullptr;
      if (field != nullptr) *field = a[1];
    }
    if (item.Type == kCombine) {
      if (combos_.size() >= kMaxSysBlocksItems) {
        stop(fmt::Sprintf("more than %d combination items", kMaxSysBlocksItems));
      } else {
        combos_.push_back(std::move(item));
      }
      return frame::skipped;  // items inside a combination are not read
    }
    return item.Type == kFolderBlocks || item.Type == kFolder ? frame::folder : frame::skipped;
  }

  XML_Parser parser_;
  std::vector<frame> stack_;
  std::vector<sysBlockItem> combos_;
  std::optional<std::string> failure_;
  bool rootSeen_ = false;
  bool rootClosed_ = false;
};

errors::Status registerCombo(const sysBlockItem& item, loader& l, constituentPool& pool) {
  const std::string name(core::text::TrimSpace(item.Name));
  if (name.empty()) return errors::Fail(errors::Error::New("a BLKTYPE_COMBINE item has no name"));
  std::string_view id_text = core::text::TrimSpace(item.ID);
  if (id_text.starts_with("0x")) id_text.remove_prefix(2);
  if (id_text.starts_with("0X")) id_text.remove_prefix(2);
  auto number = core::strconv::ParseUint(id_text, 16, 24);
  if (!number) {
    return errors::Fail(
        fmt::Errorf("combo %q has an unparseable id %q: %w", name, item.ID, number.error()));
  }
  if (*number == 0) {
    return errors::Fail(fmt::Errorf(
        "combo %q has id 0; zero is the unset sentinel and cannot address a block", name));
  }
  Block b;
  b.ID = kComboTop | static_cast<uint32_t>(*number);
  b.Type = typeCombo;
  b.Kind = std::string(KindCombo);
  b.Level = 1;
  b.Key = fmt::Sprintf("0x%02X", *number);
  b.Name = name;
  b.ShortName = std::string(core::text::TrimSpace(item.ShortName));
  std::string_view others = core::text::TrimSpace(item.OtherName);
  if (!others.empty()) b.OtherNames = splitList(others);
  const std::string flag(core::text::TrimSpace(item.UselessFilterFlag));
  if (!flag.empty()) {
    auto v = core::strconv::ParseUint(flag, 10, 32);
    if (!v) {
      return errors::Fail(fmt::Errorf("combo %q has an unparseable useless_filter_flag %q: %w",
                                      name, flag, v.error()));
    }
    b.UselessFilterFlag = static_cast<uint32_t>(*v);
  }
  auto collision = [&]() -> errors::Status {
    if (const Block* earlier = l.block(b.ID)) {
      return errors::Fail(
          fmt::Errorf("combo id 0x%08X collides between %q and %q", b.ID, earlier->Name, name));
    }
    return {};
  };
  const std::string link(core::text::TrimSpace(item.LinkID));
  if (link.empty()) {
    b.RuleBlock = true;
    if (auto st = collision(); !st) return st;
    return l.addBlock(std::move(b));
  }
  auto row = pool.extract(link);
  if (row.empty()) {
    return errors::Fail(fmt::Errorf("combo %q links to block_const_wide row %q which is not in %s",
                                    name, link, "latest_blocks.db3"));
  }
  if (auto st = collision(); !st) return st;
  const uint32_t id = b.ID;
  if (auto st = l.addBlock(std::move(b)); !st) return st;
  return l.attachMembers(id, row.mapped());
}

}  // namespace

errors::Status loadSysBlocks(const byteSource& in, loader& l, constituentPool& pool,
                             textDecoder& text) {
  // The head holds the XML declaration, which decides how the rest is read.
  std::string piece(kPieceBytes, '\0');
  size_t have = 0;
  bool last = false;
  auto fill = [&]() -> errors::Status {
    have = 0;
    while (have < piece.size()) {
      auto n = in(piece.data() + have, piece.size() - have);
      if (!n) return errors::Fail(fmt::Errorf("parse: %w", n.error()));
      if (*n == 0) {
        last = true;
        break;
      }
      have += *n;
    }
    return {};
  };
  if (auto st = fill(); !st) return st;
  std::string_view head(piece.data(), have);
  // The document is read as UTF-8 whatever its first bytes suggest: the
  // signatures by which a parser would guess UTF-16 are no UTF-8 text.
  if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0' || head.starts_with("\xFE\xFF") ||
                           head.starts_with("\xFF\xFE"))) {
    return errors::Fail(fmt::Errorf("parse: XML syntax error on line 1: %s",
                                    XML_ErrorString(XML_ERROR_INVALID_TOKEN)));
  }
  // A declared GBK, GB2312 or GB18030 document is decoded to UTF-8 as it is
  // read; any other declared encoding is refused.
  const std::string declared = declaredEncoding(head);
  bool gb = false;
  if (!declared.empty() && !core::text::EqualFold(declared, "UTF-8")) {
    const std::string upper = core::text::ASCIIToUpper(declared);
    if (upper != "GBK" && upper != "GB2312" && upper != "GB18030") {
      return errors::Fail(fmt::Errorf("parse: xml: opening charset %q: unsupported charset %q",
                                      declared, declared));
    }
    gb = true;
  }
  documentReader reader;
  std::string utf8;
  for (;;) {
    std::string_view bytes(piece.data(), have);
    if (gb) {
      utf8.clear();
      if (!text.fromGB18030(bytes, last, &utf8)) {
        return errors::Fail(errors::Error::New("parse: xml: the GB18030 decoder failed"));
      }
      bytes = utf8;
    }
    if (!reader.feed(bytes, last)) break;
    if (auto st = fill(); !st) return st;
  }
  auto combos = reader.result();
  RETURN_IF_ERROR(combos);
  for (const auto& item : *combos) {
    if (auto st = registerCombo(item, l, pool); !st) return st;
  }
  return {};
}

}  // namespace market_sdk::blocks
