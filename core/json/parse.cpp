/*
 * Turns JSON text into a Document by feeding Lexer tokens to DomBuilder, which collects the
 * children of open containers on stacks and moves each finished run into the document's storage.
 * ParseText drives this for Parse and ParseFirst, and starts over on repaired text when a string
 * held invalid UTF-8. The finished tree points into that storage, so the two travel together in
 * the Document. Validate runs the Lexer alone, and Arena draws its blocks from a per-thread cache
 * that earlier documents refill.
 */
#include "core/json/parse.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/json/dom_builder.h"
#include "core/json/kinds.h"
#include "core/json/lexer.h"
#include "core/json/stream.h"
#include "core/json/syntax_scan.h"
#include "core/text/utf8.h"
#include "core/thread/thread_cache.h"

namespace core::json {

namespace internal {

namespace {

// Blocks kept for reuse by this thread's next documents.
constexpr size_t kCachedBlocks = 32;
// A stack of free blocks, of which the first count entries are live. They must all be kBlock
// bytes, because Alloc takes one without asking its size.
struct BlockCache {
  void* blocks[kCachedBlocks];
  size_t count;
  void Release() {
    for (size_t i = 0; i < count; ++i) ::operator delete(blocks[i]);
    count = 0;
  }
};
using BlockCaches = thread::ThreadCache<BlockCache>;

}  // namespace

// Gives blocks to the cache of the thread that destroys the arena until it is full, and frees the
// rest. Large allocations vary in size and so are never cached. No destructor runs for objects
// placed in the memory.
Arena::~Arena() {
  BlockCache* cache = blocks_.empty() ? nullptr : BlockCaches::Keep();
  for (void* b : blocks_) {
    if (cache != nullptr && cache->count < kCachedBlocks) {
      cache->blocks[cache->count++] = b;
    } else {
      ::operator delete(b);
    }
  }
  for (void* b : large_) ::operator delete(b);
}

void* Arena::Alloc(size_t bytes) {
  // Rounds up to the strictest standard alignment so that cur_ stays aligned for the next caller.
  // With an alignment of 16, 1 becomes 16 and 17 becomes 32.
  bytes = (bytes + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  // A large request gets its own allocation and leaves the current block untouched. The tail given
  // up when a block is replaced below is therefore always shorter than a quarter of a block.
  if (bytes > kBlock / 4) {
    large_.push_back(::operator new(bytes));
    return large_.back();
  }
  if (bytes > left_) {
    BlockCache& cache = BlockCaches::Peek();
    void* b = cache.count > 0 ? cache.blocks[--cache.count] : ::operator new(kBlock);
    blocks_.push_back(b);
    cur_ = static_cast<char*>(b);
    left_ = kBlock;
  }
  void* p = cur_;
  cur_ += bytes;
  left_ -= bytes;
  return p;
}

// Gives the text of a string or key, as a view of the lexer's text when nothing needs decoding.
// Invalid UTF-8 only sets a flag here; ParseText acts on it once the tree is built.
[[gnu::always_inline]] inline std::string_view DomBuilder::Text(const Lexer& lexer) {
  std::string_view content = lexer.content();
  if (lexer.non_ascii() && !text::ValidUTF8(content)) invalid_utf8_ = true;
  if (!lexer.escaped() && !lexer.non_ascii()) return content;
  std::string_view decoded = DecodeString(content, lexer.escaped(), lexer.non_ascii(), &scratch_);
  if (decoded.data() == content.data()) return content;
  // The decoded text may lie in scratch_, which the next string reuses, so the store keeps a copy
  // for the tree to point at.
  return store_->strings.emplace_back(decoded);
}

[[gnu::always_inline]] inline void DomBuilder::Scalar(const Lexer& lexer, Token t, Value* v) {
  switch (t) {
    case Token::kString:
      v->type_ = Type::kString;
      {
        std::string_view s = Text(lexer);
        v->data_ = s.data();
        v->size_ = static_cast<uint32_t>(s.size());
      }
      break;
    case Token::kNumber:
      v->type_ = Type::kNumber;
      v->integer_ = lexer.integer();
      // The number stays as its token in the text; nothing is converted here, so no digits are
      // lost.
      v->data_ = lexer.text().data() + lexer.begin();
      v->size_ = static_cast<uint32_t>(lexer.end() - lexer.begin());
      break;
    case Token::kTrue:
    case Token::kFalse:
      v->type_ = Type::kBool;
      v->bool_ = t == Token::kTrue;
      break;
    default:
      break;  // null
  }
  v->begin_ = static_cast<uint32_t>(lexer.begin());
  v->end_ = static_cast<uint32_t>(lexer.end());
}

// Finds where the next value belongs: the caller's root when no container is open, else a new
// entry for the innermost one. The pointer holds only until that stack grows again.
[[gnu::always_inline]] inline Value* DomBuilder::Slot(Value* out) {
  if (frames_.empty()) return out;
  if (frames_.back().object) return &members_.emplace_back(frames_.back().key, Value()).value;
  return &values_.emplace_back();
}

// Builds one value from t, a token already read, and stops right after it without reading on.
// Children of all open arrays share values_, and each frame remembers where its own begin. For
// [1,[2,3]] the inner frame starts at 1; at its end 3 - 1 = 2 values move to the store, values_
// shrinks to 1, and the inner array becomes entry 1 of the outer.
bool DomBuilder::Build(Lexer& lexer, Token t, Value* out) {
  frames_.clear();
  values_.clear();
  members_.clear();
  for (;; t = lexer.Next()) {
    switch (t) {
      case Token::kBeginObject:
      case Token::kBeginArray: {
        const bool object = t == Token::kBeginObject;
        frames_.push_back(
            Frame{object, lexer.begin(), object ? members_.size() : values_.size(), {}});
        continue;
      }
      case Token::kKey:
        // The key waits in its object's frame, so it survives any containers nested in its value.
        frames_.back().key = Text(lexer);
        continue;
      case Token::kEndObject:
      case Token::kEndArray: {
        const Frame f = frames_.back();
        // The frame must go before Slot is called, or the finished container would be added to
        // itself instead of its parent.
        frames_.pop_back();
        Value v;
        v.begin_ = static_cast<uint32_t>(f.begin);
        v.end_ = static_cast<uint32_t>(lexer.end());
        if (f.object) {
          v.type_ = Type::kObject;
          const size_t n = members_.size() - f.start;
          Member* dst = n == 0 ? nullptr
                               : store_->nodes.Fill(
                                     members_.begin() + static_cast<std::ptrdiff_t>(f.start),
                                     members_.end());
          members_.resize(f.start);
          v.data_ = dst;
          v.size_ = static_cast<uint32_t>(n);
        } else {
          v.type_ = Type::kArray;
          const size_t n = values_.size() - f.start;
          Value* dst = n == 0 ? nullptr
                              : store_->nodes.Fill(
                                    values_.begin() + static_cast<std::ptrdiff_t>(f.start),
                                    values_.end());
          values_.resize(f.start);
          v.data_ = dst;
          v.size_ = static_cast<uint32_t>(n);
        }
        *Slot(out) = std::move(v);
        if (frames_.empty()) return true;
        continue;
      }
      case Token::kString:
      case Token::kNumber:
      case Token::kTrue:
      case Token::kFalse:
      case Token::kNull: {
        Scalar(lexer, t, Slot(out));
        if (frames_.empty()) return true;
        continue;
      }
      case Token::kEnd:
      case Token::kError:
        return false;
    }
  }
}

// Document's fields are private and DomBuilder is its friend, so the parts are put in through
// here.
void DomBuilder::Assemble(Document* doc, std::shared_ptr<const DocumentStorage> store,
                          Value root, size_t value_end) {
  doc->storage_ = std::move(store);
  doc->root_ = std::move(root);
  doc->value_end_ = value_end;
}

}  // namespace internal

namespace {

using internal::DomBuilder;
using internal::DocumentStorage;
using internal::Lexer;
using internal::Token;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

errors::Result<Document> ParseText(std::string_view input, const ParseOptions& options,
                                   bool first_only) {
  if (input.size() >= internal::kMaxText) return errors::Fail(internal::TooLarge());
  auto store = std::make_shared<DocumentStorage>();
  // The lexer reads this copy, not the caller's bytes, so views in the tree stay valid after the
  // caller's text is gone.
  store->text.assign(input);
  for (int attempt = 0;; ++attempt) {
    Lexer lexer(store->text, options.max_depth, first_only);
    DomBuilder builder(store.get());
    Value root;
    Token first = lexer.Next();
    if (first == Token::kError || !builder.Build(lexer, first, &root)) {
      return errors::Fail(internal::LexError(lexer, input, first_only));
    }
    // Offsets refer to the stored text: a text with invalid UTF-8 in a
    // string is repaired first, then read again.
    if (builder.invalid_utf8() && attempt == 0) {
      // The first store already holds pieces of the discarded tree, so the second reading starts
      // with a new one.
      store = std::make_shared<DocumentStorage>();
      store->text = text::ToValidUTF8(input);
      continue;
    }
    if (lexer.Next() != Token::kEnd) {
      return errors::Fail(internal::LexError(lexer, input, first_only));
    }
    // Parse counts trailing white space as consumed, which leaves rest() empty: for "{} \n" the
    // end is 4, but 2 with first_only. It is read before root is moved from.
    const size_t end = first_only ? root.end() : store->text.size();
    Document doc;
    DomBuilder::Assemble(&doc, std::move(store), std::move(root), end);
    return doc;
  }
}

}  // namespace

const std::string& Document::text() const {
  // A default-constructed Document has no storage, yet text() returns a reference, so it needs a
  // string that outlives the call.
  static const std::string kEmpty;
  return storage_ ? storage_->text : kEmpty;
}

errors::Result<Document> Parse(std::string_view text, ParseOptions options) {
  return ParseText(text, options, false);
}

errors::Result<Document> ParseFirst(std::string_view text, ParseOptions options) {
  return ParseText(text, options, true);
}

// The lexer enforces the grammar and the depth limit by itself, so reaching kEnd is all the proof
// needed.
errors::Status Validate(std::string_view text, ParseOptions options) {
  Lexer lexer(text, options.max_depth, false);
  for (;;) {
    Token t = lexer.Next();
    if (t == Token::kEnd) return {};
    if (t == Token::kError) return errors::Fail(internal::LexError(lexer, text, false));
  }
}

Trailing ClassifyTrailing(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && IsSpace(rest[i])) ++i;
  if (i == rest.size()) return Trailing::kNothing;
  char c = rest[i];
  if (c == '}' || c == ']') return Trailing::kCloser;
  // strchr also matches the terminating zero of its list, so without the second test a NUL byte
  // would count as the start of a value. Only one character is examined: "nope" is kAnotherValue
  // because of its n.
  if (std::strchr("{[\"-0123456789tfn", c) != nullptr && c != '\0') return Trailing::kAnotherValue;
  return Trailing::kJunk;
}

bool MoreValues(std::string_view rest) {
  Trailing t = ClassifyTrailing(rest);
  return t == Trailing::kAnotherValue || t == Trailing::kJunk;
}

}  // namespace core::json
