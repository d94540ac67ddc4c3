// Parsing JSON text into a Document (a Value tree plus the text it came from).
//
// Syntax errors read as the original runtime's: "unexpected end of JSON
// input", "invalid character 'x' looking for beginning of value",
// "invalid character 'x' after top-level value", ... (kind ErrSyntax, with a
// SyntaxErrorDetail giving the offset). Nesting deeper than max_depth fails
// with "exceeded max depth".
//
// Invalid UTF-8 never fails a parse: each invalid byte reads as U+FFFD. The
// Document then stores the repaired text, and all offsets (Value::begin/end,
// Document::value_end) refer to Document::text(), not to the caller's bytes.
// A lone UTF-16 surrogate escape (\ud800) also reads as U+FFFD.
//
// The text is read once, in one pass; only a text that fails is looked at
// again, to word the error. Parsing is reentrant; a Document is immutable
// once returned.
#ifndef CORE_JSON_PARSE_H_
#define CORE_JSON_PARSE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/json/value.h"

namespace core::json {

struct ParseOptions {
  // Containers nested deeper than this fail the parse.
  int max_depth = 10000;
};

namespace internal {
struct DocumentStorage;
}  // namespace internal

// Copies share one immutable store of text, elements and members, which
// lives as long as the last copy (and must outlive every Value taken from
// it).
class Document {
 public:
  Document() = default;

  const std::string& text() const;
  const Value& root() const { return root_; }
  // The offset in text() just past the (first) value.
  size_t value_end() const { return value_end_; }
  // What follows the first value (ParseFirst); empty after Parse.
  std::string_view rest() const { return std::string_view(text()).substr(value_end_); }
  // The exact bytes of v as they appear in text().
  std::string_view RawText(const Value& v) const {
    return std::string_view(text()).substr(v.begin(), v.end() - v.begin());
  }

 private:
  friend class internal::DomBuilder;

  std::shared_ptr<const internal::DocumentStorage> storage_;
  Value root_;
  size_t value_end_ = 0;
};

// The whole text must be one value with only white space around it.
errors::Result<Document> Parse(std::string_view text, ParseOptions options = {});

// Reads only the first value of a stream; what follows is not looked at
// (see Document::rest and ClassifyTrailing).
errors::Result<Document> ParseFirst(std::string_view text, ParseOptions options = {});

// Checks that the text is one valid value, without building a tree.
errors::Status Validate(std::string_view text, ParseOptions options = {});

// What follows a value once white space is skipped.
enum class Trailing {
  kNothing,       // end of input
  kCloser,        // '}' or ']'
  kAnotherValue,  // a character that can start a value
  kJunk,          // anything else
};
Trailing ClassifyTrailing(std::string_view rest);
// Whether a stream reader would go on to another value after `rest`: true
// for kAnotherValue and kJunk, false at the end of input and before a
// closing bracket (so `{} {}` and `{}x` have more, `{}}` and `{}]` do not).
bool MoreValues(std::string_view rest);

}  // namespace core::json

#endif  // CORE_JSON_PARSE_H_
