// SysBlocks.xml: the combination blocks, declared in a tree of folders.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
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
// The XML declaration, which decides how the rest is read, is looked for in
// the document's first bytes.
constexpr size_t kHeadBytes = 64 << 10;
// A GB18030 document is decoded this many bytes at a time.
constexpr size_t kDecodePieceBytes = 1 << 20;
// Elements parsed between two looks at the call's context.
constexpr uint64_t kElementsPerContextCheck = 4096;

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

// Collects the combinations of a document in document order.
class documentReader {
 public:
  explicit documentReader(const core::context::Context& ctx)
      : ctx_(ctx), parser_(XML_ParserCreate("UTF-8")) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &documentReader::onStart, &documentReader::onEnd);
    XML_SetEntityDeclHandler(parser_, &documentReader::onEntity);
    XML_SetSkippedEntityHandler(parser_, &documentReader::onSkippedEntity);
    XML_SetAttlistDeclHandler(parser_, &documentReader::onAttlist);
  }
  ~documentReader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  documentReader(const documentReader&) = delete;
  documentReader& operator=(const documentReader&) = delete;

  // Parses the whole document, given as UTF-8, in one call: expat scans an
  // unfinished token anew on every call, so feeding a long token in pieces
  // would take time growing with the square of its length. The text moves
  // into the parser's own buffer, so only one copy is held while parsing.
  void parse(std::string utf8) {
    if (parser_ == nullptr) return;
    if (utf8.empty()) {
      XML_Parse(parser_, "", 0, XML_TRUE);
      return;
    }
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
      failure_ = errors::Error::New("the document is too large to parse");
      return;
    }
    const int len = static_cast<int>(utf8.size());
    void* buf = XML_GetBuffer(parser_, len);
    if (buf == nullptr) return;  // out of memory: the parser's error
    std::memcpy(buf, utf8.data(), utf8.size());
    utf8 = std::string();
    XML_ParseBuffer(parser_, len, XML_TRUE);
  }

  // The combinations once the document is parsed; "parse: ..." on any
  // failure of the document.
  errors::Result<std::vector<sysBlockItem>> result() {
    if (parser_ == nullptr) return errors::Fail(errors::Error::New("parse: out of memory"));
    if (failure_) return errors::Fail(fmt::Errorf("parse: %w", *failure_));
    if (!rootClosed_ && XML_GetErrorCode(parser_) != XML_ERROR_NONE) {
      return errors::Fail(syntaxError(XML_ErrorString(XML_GetErrorCode(parser_))));
    }
    if (!rootSeen_) return errors::Fail(errors::Error::New("parse: EOF"));
    return std::move(combos_);
  }

 private:
  enum class frame { root, types, folder, skipped };

  errors::Error syntaxError(std::string_view what) const {
    return fmt::Errorf("parse: XML syntax error on line %d: %s", XML_GetCurrentLineNumber(parser_),
                       what);
  }

  void stop(errors::Error why) {
    if (!failure_) failure_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  void stop(std::string why) { stop(errors::Error::New(std::move(why))); }

  // The document declares no entity of its own, so an entity reference that
  // is neither a character reference nor one of the five predefined names
  // is undefined. Expat reports such a reference only while it can tell;
  // once the document names an external DTD, which it does not read, it
  // skips the reference silently (inside attribute values without even a
  // skipped-entity call). So the raw text is checked here: the start tag
  // of the current event, or the quoted default value at which an
  // attribute-list declaration's event starts.
  void checkStartTag() {
    const std::optional<std::string_view> raw = eventText();
    if (!raw) return;
    checkReferences(raw->substr(0, static_cast<size_t>(XML_GetCurrentByteCount(parser_))));
  }
  void checkDefaultValue() {
    const std::optional<std::string_view> raw = eventText();
    if (!raw) return;
    const size_t close = raw->empty() || ((*raw)[0] != '"' && (*raw)[0] != '\'')
                             ? std::string_view::npos
                             : raw->find((*raw)[0], 1);
    if (close == std::string_view::npos) {
      cannotCheck();
      return;
    }
    checkReferences(raw->substr(0, close));
  }
  // The parser's input from the current event on.
  std::optional<std::string_view> eventText() {
    int offset = 0;
    int size = 0;
    const char* buf = XML_GetInputContext(parser_, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser_);
    if (buf == nullptr || offset < 0 || offset > size || count < 0 || count > size - offset) {
      cannotCheck();
      return std::nullopt;
    }
    return std::string_view(buf + offset, static_cast<size_t>(size - offset));
  }
  void checkReferences(std::string_view raw) {
    for (size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1)) {
      const size_t end = raw.find(';', at);
      const std::string_view name =
          raw.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
      if (name.starts_with('#') || name == "amp" || name == "lt" || name == "gt" ||
          name == "quot" || name == "apos") {
        continue;
      }
      undefinedEntity();
      return;
    }
  }
  void cannotCheck() {
    stop(fmt::Sprintf("XML syntax error on line %d: the reader cannot check entity references",
                      XML_GetCurrentLineNumber(parser_)));
  }
  void undefinedEntity() {
    stop(fmt::Sprintf("XML syntax error on line %d: %s", XML_GetCurrentLineNumber(parser_),
                      XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)));
  }

  static void onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* r = static_cast<documentReader*>(self);
    r->stop(fmt::Sprintf("XML syntax error on line %d: entity declarations are not supported",
                         XML_GetCurrentLineNumber(r->parser_)));
  }
  // A reference in text to an entity the document does not define.
  static void onSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<documentReader*>(self)->undefinedEntity();
  }
  static void onAttlist(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                        const XML_Char* dflt, int) {
    if (dflt != nullptr) static_cast<documentReader*>(self)->checkDefaultValue();
  }

  // Every start pushes exactly one frame, also when it stops the parser:
  // the end of a self-closing element still follows.
  static void onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* r = static_cast<documentReader*>(self);
    if (r->stack_.size() >= kMaxSysBlocksDepth) {
      r->stop(fmt::Sprintf("XML syntax error on line %d: elements nest deeper than %d levels",
                           XML_GetCurrentLineNumber(r->parser_), kMaxSysBlocksDepth));
      r->stack_.push_back(frame::skipped);
      return;
    }
    if (++r->starts_ % kElementsPerContextCheck == 0) {
      if (auto err = r->ctx_.Err()) {
        r->stop(*err);
        r->stack_.push_back(frame::skipped);
        return;
      }
    }
    r->checkStartTag();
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

  const core::context::Context& ctx_;
  XML_Parser parser_;
  std::vector<frame> stack_;
  uint64_t starts_ = 0;
  std::vector<sysBlockItem> combos_;
  std::optional<errors::Error> failure_;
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

errors::Status loadSysBlocks(const core::context::Context& ctx, std::string doc, loader& l,
                             constituentPool& pool, textDecoder& text) {
  const std::string_view head(doc.data(), std::min(doc.size(), kHeadBytes));
  // The document is read as UTF-8 whatever its first bytes suggest: the
  // signatures by which a parser would guess UTF-16 are no UTF-8 text.
  if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0' || head.starts_with("\xFE\xFF") ||
                           head.starts_with("\xFF\xFE"))) {
    return errors::Fail(fmt::Errorf("parse: XML syntax error on line 1: %s",
                                    XML_ErrorString(XML_ERROR_INVALID_TOKEN)));
  }
  // A declared GBK, GB2312 or GB18030 document is decoded to UTF-8 before
  // it is parsed; any other declared encoding is refused.
  const std::string declared = declaredEncoding(head);
  if (!declared.empty() && !core::text::EqualFold(declared, "UTF-8")) {
    const std::string upper = core::text::ASCIIToUpper(declared);
    if (upper != "GBK" && upper != "GB2312" && upper != "GB18030") {
      return errors::Fail(fmt::Errorf("parse: xml: opening charset %q: unsupported charset %q",
                                      declared, declared));
    }
    std::string utf8;
    utf8.reserve(doc.size() + doc.size() / 2);
    for (std::string_view rest = doc;;) {
      const std::string_view piece = rest.substr(0, kDecodePieceBytes);
      rest.remove_prefix(piece.size());
      if (!text.fromGB18030(piece, rest.empty(), &utf8)) {
        return errors::Fail(errors::Error::New("parse: xml: the GB18030 decoder failed"));
      }
      if (rest.empty()) break;
    }
    doc = std::move(utf8);
  }
  documentReader reader(ctx);
  reader.parse(std::move(doc));
  auto combos = reader.result();
  RETURN_IF_ERROR(combos);
  for (const auto& item : *combos) {
    if (auto st = registerCombo(item, l, pool); !st) return st;
  }
  return {};
}

}  // namespace market_sdk::blocks
