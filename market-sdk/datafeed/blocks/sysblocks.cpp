// SysBlocks.xml: the combination blocks, declared in a tree of folders.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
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
// The document is decoded from GB18030, scanned, and copied into the
// parser this many bytes at a time, with a look at the call's context
// before each piece: each may take milliseconds a megabyte (a run of
// undecodable bytes, the page faults of a fresh buffer).
constexpr size_t kPieceBytes = 64 << 10;
// The names of one start tag (up to kMaxSysBlocksNames) are counted with a
// look at the context between each this many.
constexpr size_t kNamesPerLook = 256;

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

// The offset of the first start tag with more than `most` attributes, read
// as the parser reads a well-formed document (in another the count may be
// wrong, and the parser refuses it anyway); npos when there is none. The
// parser does all the work of a start tag before it calls a handler, so a
// tag with millions of attributes would take it seconds, and memory many
// times the tag's size, out of reach of the call's context.
size_t startTagPast(const core::context::Context& ctx, std::string_view doc, size_t most) {
  constexpr auto npos = std::string_view::npos;
  size_t look = 0;  // where the context is next looked at
  // False once the context is done (the parse then reports it): looked at
  // every piece of the document, also inside one long tag.
  const auto live = [&](size_t at) {
    if (at < look) return true;
    look = at + kPieceBytes;
    return !ctx.Done();
  };
  for (size_t i = doc.find('<'); i != npos; i = doc.find('<', i)) {
    if (!live(i)) return npos;
    const std::string_view rest = doc.substr(i);
    const auto skipPast = [&](size_t from, std::string_view end) {
      const size_t at = doc.find(end, i + from);
      return at == npos ? doc.size() : at + end.size();
    };
    if (rest.starts_with("<!--")) {
      i = skipPast(4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skipPast(9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skipPast(2, "?>");
    } else {
      // A tag, or a document type declaration: attribute values and
      // literals are quoted; an equals sign outside them starts a value.
      const size_t start = i;
      size_t attributes = 0;
      char quote = 0;
      for (++i; i < doc.size(); ++i) {
        if (!live(i)) return npos;
        const char c = doc[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > most) return start;
        } else if (c == '>') {
          break;
        } else if (c == '[') {
          return npos;  // an internal subset: the parser refuses the document here
        }
      }
    }
  }
  return npos;
}

// The context of the parse running on this thread, for the parser's
// allocator (expat passes its allocator no user data).
thread_local const core::context::Context* parsingContext = nullptr;

// Expat does all the work of one token (a long attribute value, say)
// before it calls a handler, but it allocates as it goes: an allocation
// refused once the context is done ends such a token early, and the parse
// fails as out of memory, which the reader reports as the context's error.
void* allocate(size_t size) {
  if (parsingContext != nullptr && parsingContext->Done()) return nullptr;
  return std::malloc(size);
}
void* reallocate(void* ptr, size_t size) {
  if (parsingContext != nullptr && parsingContext->Done()) return nullptr;
  return std::realloc(ptr, size);
}
const XML_Memory_Handling_Suite kAllocator = {allocate, reallocate, std::free};

// Collects the combinations of a document in document order.
class documentReader {
 public:
  explicit documentReader(const core::context::Context& ctx)
      : ctx_(ctx), parser_(XML_ParserCreate_MM("UTF-8", &kAllocator, nullptr)) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &documentReader::onStart, &documentReader::onEnd);
    XML_SetSkippedEntityHandler(parser_, &documentReader::onSkippedEntity);
    // Every other handler only looks at the context, so that no stretch of
    // the document goes long without a look. The default handler takes
    // what no other does (comments, processing instructions, markup) as it
    // stands, where a comment handler would be given a copy.
    XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char*, int) { tick(self); });
    XML_SetDefaultHandlerExpand(parser_, [](void* self, const XML_Char*, int) { tick(self); });
    // A block file declares nothing, so a document type declaration may
    // name an external DTD, which is never read, but holds no internal
    // subset: it is refused at its opening bracket, before any of it is
    // read. What it could declare multiplies the work: a declared
    // attribute, even one without a default, costs every start tag of its
    // element a look, entities expand, and one element declaration is
    // read whole before any handler sees it.
    XML_SetStartDoctypeDeclHandler(parser_, [](void* self, const XML_Char*, const XML_Char*,
                                               const XML_Char*, int has_internal_subset) {
      if (has_internal_subset != 0) {
        auto* r = static_cast<documentReader*>(self);
        r->stop(fmt::Sprintf("XML syntax error on line %d: internal DTD subsets are not supported",
                             XML_GetCurrentLineNumber(r->parser_)));
      }
    });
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
    parsingContext = &ctx_;
    struct unset {
      ~unset() { parsingContext = nullptr; }
    } unsetAtEnd;
    if (utf8.empty()) {
      XML_Parse(parser_, "", 0, XML_TRUE);
      return;
    }
    if (utf8.size() > static_cast<size_t>(INT_MAX)) {
      failure_ = errors::Error::New("the document is too large to parse");
      return;
    }
    const int len = static_cast<int>(utf8.size());
    auto* buf = static_cast<char*>(XML_GetBuffer(parser_, len));
    if (buf == nullptr) return;  // out of memory: the parser's error
    for (size_t at = 0; at < utf8.size(); at += kPieceBytes) {
      if (auto err = ctx_.Err()) {
        failure_ = std::move(*err);
        return;
      }
      std::memcpy(buf + at, utf8.data() + at, std::min(kPieceBytes, utf8.size() - at));
    }
    utf8 = std::string();
    XML_ParseBuffer(parser_, len, XML_TRUE);
  }

  // The combinations once the document is parsed; "parse: ..." on any
  // failure of the document.
  errors::Result<std::vector<sysBlockItem>> result() {
    if (parser_ == nullptr) return errors::Fail(errors::Error::New("parse: out of memory"));
    if (failure_) return errors::Fail(fmt::Errorf("parse: %w", *failure_));
    const XML_Error code = XML_GetErrorCode(parser_);
    if (code == XML_ERROR_NO_MEMORY) {
      // Refused by the allocator once the context was done.
      if (auto err = ctx_.Err()) return errors::Fail(fmt::Errorf("parse: %w", *err));
    }
    if (!rootClosed_ && code != XML_ERROR_NONE) {
      return errors::Fail(syntaxError(XML_ErrorString(code)));
    }
    if (!rootSeen_) return errors::Fail(errors::Error::New("parse: EOF"));
    return std::move(combos_);
  }

 private:
  enum class frame { root, types, folder, skipped };
  // Ordered: a lookup costs the same whichever names the document holds,
  // where a hash with a fixed seed lets its author put them all in one
  // bucket.
  using nameSet = std::set<std::string, std::less<>>;

  errors::Error syntaxError(std::string_view what) const {
    return fmt::Errorf("parse: XML syntax error on line %d: %s", XML_GetCurrentLineNumber(parser_),
                       what);
  }

  void stop(errors::Error why) {
    if (!failure_) failure_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  void stop(std::string why) { stop(errors::Error::New(std::move(why))); }

  // Stops the parse once the context is done; false then.
  static bool tick(void* self) {
    auto* r = static_cast<documentReader*>(self);
    if (!r->ctx_.Done()) return true;
    if (auto err = r->ctx_.Err()) r->stop(*err);
    return false;
  }
  // The document declares no entity of its own, so an entity reference that
  // is neither a character reference nor one of the five predefined names
  // is undefined. Expat reports such a reference only while it can tell;
  // once the document names an external DTD, which it does not read, it
  // skips the reference silently (inside attribute values without even a
  // skipped-entity call). So the raw text of each start tag is checked
  // here.
  void checkStartTag() {
    const std::optional<std::string_view> raw = eventText();
    if (!raw) {
      stop(fmt::Sprintf("XML syntax error on line %d: the reader cannot check entity references",
                        XML_GetCurrentLineNumber(parser_)));
      return;
    }
    checkReferences(raw->substr(0, static_cast<size_t>(XML_GetCurrentByteCount(parser_))));
  }
  // The parser's input from the current event on.
  std::optional<std::string_view> eventText() const {
    int offset = 0;
    int size = 0;
    const char* buf = XML_GetInputContext(parser_, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser_);
    if (buf == nullptr || offset < 0 || offset > size || count < 0 || count > size - offset) {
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
  void undefinedEntity() {
    stop(fmt::Sprintf("XML syntax error on line %d: %s", XML_GetCurrentLineNumber(parser_),
                      XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)));
  }

  // A reference in text to an entity the document does not define.
  static void onSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<documentReader*>(self)->undefinedEntity();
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
    if (!tick(self)) {
      r->stack_.push_back(frame::skipped);
      return;
    }
    r->checkStartTag();
    if (!r->countNames(name, attrs)) {
      r->stack_.push_back(frame::skipped);
      return;
    }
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

  // Adds the names of a start tag to those seen; false, having stopped the
  // parse, past kMaxSysBlocksNames or once the context is done.
  bool countNames(const XML_Char* name, const XML_Char** attrs) {
    const auto add = [](nameSet& set, std::string_view n) {
      const auto at = set.lower_bound(n);
      if (at == set.end() || *at != n) set.emplace_hint(at, n);
    };
    add(elementNames_, name);
    size_t counted = 0;
    for (const XML_Char** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
      if (++counted % kNamesPerLook == 0 && !tick(this)) return false;
      add(attributeNames_, a[0]);
    }
    if (elementNames_.size() + attributeNames_.size() <= kMaxSysBlocksNames) return true;
    stop(
        fmt::Sprintf("XML syntax error on line %d: more than %d distinct element and attribute "
                     "names",
                     XML_GetCurrentLineNumber(parser_), kMaxSysBlocksNames));
    return false;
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
  nameSet elementNames_, attributeNames_;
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
      if (auto err = ctx.Err()) return errors::Fail(fmt::Errorf("parse: %w", *err));
      const std::string_view piece = rest.substr(0, kPieceBytes);
      rest.remove_prefix(piece.size());
      if (!text.fromGB18030(piece, rest.empty(), &utf8)) {
        return errors::Fail(errors::Error::New("parse: xml: the GB18030 decoder failed"));
      }
      if (rest.empty()) break;
    }
    doc = std::move(utf8);
  }
  if (const size_t at = startTagPast(ctx, doc, kMaxSysBlocksNames); at != std::string_view::npos) {
    return errors::Fail(
        fmt::Errorf("parse: XML syntax error on line %d: a start tag holds more than %d attributes",
                    1 + std::count(doc.begin(), doc.begin() + static_cast<ptrdiff_t>(at), '\n'),
                    kMaxSysBlocksNames));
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
