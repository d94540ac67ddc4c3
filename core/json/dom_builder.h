// Internal to the json package: builds Values from the lexer's tokens into
// a store (the Document's, or a record decoder's for a value it hands to a
// callback). Texts that need no decoding stay views into the lexer's text;
// the rest, and every element and member list, live in the store.
// Iterative, so nesting is bounded by the lexer's depth limit alone.
// A builder and its store are used by one caller at a time.
#ifndef CORE_JSON_DOM_BUILDER_H_
#define CORE_JSON_DOM_BUILDER_H_

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/lexer.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace core::json::internal {

// Contiguous runs of Values and Members that never move once handed out.
// Runs are filled by moving elements in; the arena never destroys them,
// which is right for what it holds (Values that own nothing). Its blocks go
// back to a small per-thread cache when it is destroyed, so that parsing one
// reply after another reuses warm memory instead of asking the system again.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Moves [first, last) into one run and returns it.
  template <class It>
  auto* Fill(It first, It last) {
    using T = std::remove_cvref_t<decltype(*first)>;
    static_assert(alignof(T) <= alignof(std::max_align_t));
    const size_t n = static_cast<size_t>(last - first);
    T* run = static_cast<T*>(Alloc(n * sizeof(T)));
    for (T* p = run; first != last; ++first, ++p) std::construct_at(p, std::move(*first));
    return run;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  void* Alloc(size_t bytes);

  std::vector<void*> blocks_;  // kBlock bytes each
  std::vector<void*> large_;   // runs too big for a block
  char* cur_ = nullptr;
  size_t left_ = 0;
};

struct DocumentStorage {
  std::string text;
  Arena nodes;  // element and member runs
  std::deque<std::string> strings;  // decoded texts; a deque never moves them
};

class DomBuilder {
 public:
  explicit DomBuilder(DocumentStorage* store) : store_(store) {}

  // Builds the value whose first token `first` the lexer just returned,
  // reading through its last token. False when the lexer fails.
  bool Build(Lexer& lexer, Token first, Value* out);

  // Whether a string held invalid UTF-8 (read as U+FFFD).
  bool invalid_utf8() const { return invalid_utf8_; }

  // Gives a Document the built root and the store.
  static void Assemble(Document* doc, std::shared_ptr<const DocumentStorage> store, Value root,
                       size_t value_end);

 private:
  struct Frame {
    bool object;
    size_t begin;  // offset of the bracket
    size_t start;  // first child on the stack
    std::string_view key;  // the member waiting for its value
  };

  std::string_view Text(const Lexer& lexer);
  void Scalar(const Lexer& lexer, Token t, Value* v);
  // Where the next value goes: its container's stack, or `out` at the top.
  Value* Slot(Value* out);

  DocumentStorage* store_;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::string scratch_;
  bool invalid_utf8_ = false;
};

}  // namespace core::json::internal

#endif  // CORE_JSON_DOM_BUILDER_H_
