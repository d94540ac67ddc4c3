// Decoding a JSON text straight into records, in the same pass that reads
// it: no Value tree is built for what a record declares (fields.h), for
// lists, optionals, texts, numbers and booleans. Anything else (a type with
// DecodeJSON, a custom DecodeValue) gets a Value of just its own part of the
// text. The rules are those of decode.h, and the order of checks too: a
// syntax error anywhere in the text wins over a type error found earlier.
//
//   Status st = DecodeText(body, &reply, Mode::kLenient, /*first_only=*/true);
//
// Unmarshal (decode.h) goes through here. Reentrant; a decoder object is
// used by one caller at a time.
#ifndef CORE_JSON_STREAM_H_
#define CORE_JSON_STREAM_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/dom_builder.h"
#include "core/json/lexer.h"
#include "core/json/parse.h"
#include "core/json/value.h"

namespace core::json {

template <class T>
class Fields;

template <class T>
concept HasJSONFields = requires {
  { T::JSONFields() } -> std::same_as<const Fields<T>&>;
};

// The stations' lenient numbers: the value's JSON text with every leading
// and trailing double quote stripped, parsed as a base-10 integer of the
// destination's width (strconv's texts: `strconv.ParseInt: parsing "1.5":
// invalid syntax`; null, "" and fractions fail) or as a real, where "" and
// null read as 0. `raw` is the value's JSON text (a string re-escaped).
errors::Status DecodeFlexible(std::string_view raw, int64_t* out);
errors::Status DecodeFlexible(std::string_view raw, uint64_t* out);
errors::Status DecodeFlexible(std::string_view raw, uint32_t* out);
errors::Status DecodeFlexible(std::string_view raw, double* out);

namespace internal {

// The token stream of one text, as the record decoders read it.
class StreamDecoder {
 public:
  StreamDecoder(std::string_view text, int max_depth, bool first_only)
      : text_(text), first_only_(first_only), lexer_(text, max_depth, first_only),
        builder_(&store_) {}

  Token token() const { return token_; }
  [[gnu::always_inline]] void Advance() { token_ = lexer_.Next(); }
  bool failed() const { return token_ == Token::kError; }
  const Lexer& lexer() const { return lexer_; }
  // The error of a failed text.
  errors::Error SyntaxFailure() const { return LexError(lexer_, text_, first_only_); }

  // The decoded text of the current string or key (valid until the next
  // call).
  std::string_view Text() {
    if (!lexer_.escaped() && !lexer_.non_ascii()) return lexer_.content();
    return DecodeString(lexer_.content(), lexer_.escaped(), lexer_.non_ascii(), &scratch_);
  }

  // Passes over the current value.
  void Skip();
  // The current value as a Value, consumed. Containers are built whole; the
  // Value lives until the next call.
  const Value& Take();
  // Consumes the current value and returns a shallow Value of its kind (a
  // number keeps its token), for a type error.
  Value Shape();

 private:
  std::string_view text_;
  bool first_only_;
  Lexer lexer_;
  Token token_ = Token::kError;
  std::string scratch_;
  DocumentStorage store_;
  DomBuilder builder_;
  Value taken_;
};

errors::Status StreamTypeError(StreamDecoder& d, std::string_view field, std::string_view type);

template <class M>
struct IsStdOptional : std::false_type {};
template <class U>
struct IsStdOptional<std::optional<U>> : std::true_type {};
template <class M>
struct IsStdVector : std::false_type {};
template <class U, class A>
struct IsStdVector<std::vector<U, A>> : std::true_type {};

template <class M>
concept StreamFlexible = std::same_as<M, int64_t> || std::same_as<M, uint64_t> ||
                         std::same_as<M, uint32_t> || std::same_as<M, double>;

inline bool ParsePlainNumber(std::string_view s, int64_t* out) { return ParseIntToken(s, 64, out); }
inline bool ParsePlainNumber(std::string_view s, uint64_t* out) {
  return ParseUintToken(s, 64, out);
}
inline bool ParsePlainNumber(std::string_view s, uint32_t* out) {
  uint64_t v = 0;
  if (!ParseUintToken(s, 32, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
inline bool ParsePlainNumber(std::string_view s, double* out) { return ParseFloatToken(s, out); }

// The flexible rule's text of the current value (see fields.h), consumed.
std::string_view StreamFlexibleText(StreamDecoder& d, std::string* buf);

class FieldTable;

// Decodes the current value into the record *out of `table` (fields.h) and
// consumes it.
errors::Status StreamRecord(StreamDecoder& d, const FieldTable& table, void* out, Mode mode,
                            std::string_view field);
template <class M>
errors::Status StreamScalar(StreamDecoder& d, M* out, Mode mode, std::string_view field);

// fields.h's Flexible option bit.
inline constexpr unsigned kFlexibleOption = 1u << 2;
// Values keep 32-bit offsets: longer texts are refused.
inline constexpr size_t kMaxText = size_t{1} << 32;
errors::Error TooLarge();

// Decodes the current value into *out and consumes it. U is the record
// type of a nested table given for the member (`nested` is then a
// Fields<U>), or void. Options are fields.h's FieldOption bits.
template <class U, class M>
errors::Status StreamMember(StreamDecoder& d, M* out, Mode mode, std::string_view field,
                            unsigned options, const FieldTable* nested);

// Reads `text` with a decoder and hands it to fn(d, out, table, mode); the
// decoder itself is built in one place (stream.cpp), not in every caller.
using StreamFn = errors::Status (*)(StreamDecoder& d, void* out, const FieldTable* table,
                                    Mode mode);
errors::Status DecodeStream(std::string_view text, bool first_only, ParseOptions options,
                            Mode mode, StreamFn fn, void* out, const FieldTable* table);
// The StreamFn of a record table.
errors::Status StreamTable(StreamDecoder& d, void* out, const FieldTable* table, Mode mode);
template <class T>
errors::Status StreamValue(StreamDecoder& d, void* out, const FieldTable*, Mode mode) {
  return StreamMember<void>(d, static_cast<T*>(out), mode, "", 0, nullptr);
}

}  // namespace internal

// Decodes the (first, with first_only) JSON value of `text` into *out.
template <class T>
errors::Status DecodeText(std::string_view text, T* out, Mode mode, bool first_only = false,
                          ParseOptions options = {});

// The same with an explicit table.
template <class T>
errors::Status DecodeTextFields(std::string_view text, const Fields<T>& table, T* out, Mode mode,
                                bool first_only = false, ParseOptions options = {});


// Definitions.

namespace internal {

template <class U, class M>
errors::Status StreamMember(StreamDecoder& d, M* out, Mode mode, std::string_view field,
                            unsigned options, const FieldTable* nested) {
  if constexpr (IsStdOptional<M>::value) {
    if (d.token() == Token::kNull) {
      out->reset();
      d.Advance();
      return {};
    }
    if (!out->has_value()) out->emplace();
    return StreamMember<U>(d, &**out, mode, field, options, nested);
  } else if constexpr (IsStdVector<M>::value) {
    if (d.token() == Token::kNull) {
      out->clear();
      d.Advance();
      return {};
    }
    if (d.token() != Token::kBeginArray) return StreamTypeError(d, field, DecodeTypeName<M>());
    out->clear();
    d.Advance();
    errors::Status first;
    while (d.token() != Token::kEndArray && !d.failed()) {
      auto st = StreamMember<U>(d, &out->emplace_back(), mode, field, options, nested);
      if (!st && first) first = std::move(st);
    }
    if (d.token() == Token::kEndArray) d.Advance();
    return first;
  } else if constexpr (std::same_as<M, U>) {
    return StreamRecord(d, *nested, out, mode, field);
  } else if constexpr (HasJSONFields<M>) {
    return StreamRecord(d, M::JSONFields(), out, mode, field);
  } else if constexpr (StreamFlexible<M>) {
    if ((options & kFlexibleOption) != 0) {
      // A plain number, quoted or not, reads at once; the rule's full form
      // (and its error texts) takes the rest.
      std::string_view plain;
      if (d.token() == Token::kNumber) {
        plain = d.lexer().raw();
      } else if (d.token() == Token::kString && !d.lexer().escaped() && !d.lexer().non_ascii()) {
        plain = d.lexer().content();
      }
      if (!plain.empty() && ParsePlainNumber(plain, out)) {
        d.Advance();
        return {};
      }
      std::string buf;
      return DecodeFlexible(StreamFlexibleText(d, &buf), out);
    }
    return StreamScalar(d, out, mode, field);
  } else {
    return StreamScalar(d, out, mode, field);
  }
}

// Scalars the token alone decides, read without a Value; the rest through
// DecodeValue on a Value of the current part of the text.
template <class M>
errors::Status StreamScalar(StreamDecoder& d, M* out, Mode mode, std::string_view field) {
  if constexpr (std::same_as<M, std::string>) {
    if (d.token() == Token::kString) {
      out->assign(d.Text());
      d.Advance();
      return {};
    }
  } else if constexpr (std::same_as<M, double>) {
    if (d.token() == Token::kNumber && ParseNumberToken(d.lexer().raw(), out)) {
      d.Advance();
      return {};
    }
  } else if constexpr (std::same_as<M, int64_t>) {
    if (d.token() == Token::kNumber && ParseIntToken(d.lexer().raw(), 64, out)) {
      d.Advance();
      return {};
    }
  } else if constexpr (std::same_as<M, uint64_t>) {
    if (d.token() == Token::kNumber && ParseUintToken(d.lexer().raw(), 64, out)) {
      d.Advance();
      return {};
    }
  }
  if constexpr (std::is_arithmetic_v<M> || std::same_as<M, std::string>) {
    if (d.token() == Token::kNull) {
      d.Advance();  // null leaves the member as it is
      return {};
    }
  }
  return DecodeValue(d.Take(), out, mode, field);
}

}  // namespace internal

template <class T>
errors::Status DecodeText(std::string_view text, T* out, Mode mode, bool first_only,
                          ParseOptions options) {
  return internal::DecodeStream(text, first_only, options, mode, &internal::StreamValue<T>, out,
                                nullptr);
}

template <class T>
errors::Status DecodeTextFields(std::string_view text, const Fields<T>& table, T* out, Mode mode,
                                bool first_only, ParseOptions options) {
  return internal::DecodeStream(text, first_only, options, mode, &internal::StreamTable, out,
                                &table);
}

// Decodes text that must be exactly one value into a fresh T, in one pass;
// a syntax error anywhere wins over a type error.
template <class T>
errors::Result<T> Unmarshal(std::string_view text, Mode mode = Mode::kLenient,
                            ParseOptions options = {}) {
  T out{};
  if (auto st = DecodeText(text, &out, mode, false, options); !st) {
    return errors::Fail(st.error());
  }
  return out;
}

// The member types most records use are compiled once, in stream.cpp.
#define CORE_JSON_STREAM_SCALARS(X) \
  X(std::string) X(bool) X(int32_t) X(int64_t) X(uint32_t) X(uint64_t) X(double)
#define CORE_JSON_STREAM_LISTS(X) \
  X(std::string) X(int32_t) X(int64_t) X(uint32_t) X(uint64_t) X(double)

namespace internal {
#define CORE_JSON_STREAM_MEMBER(M)                                                           \
  template errors::Status StreamMember<void, M>(StreamDecoder&, M*, Mode, std::string_view, \
                                                unsigned, const FieldTable*);
#define CORE_JSON_EXTERN_SCALAR(M)                                                           \
  extern template errors::Status StreamScalar<M>(StreamDecoder&, M*, Mode, std::string_view); \
  extern CORE_JSON_STREAM_MEMBER(M) extern CORE_JSON_STREAM_MEMBER(std::optional<M>)
#define CORE_JSON_EXTERN_LIST(M) extern CORE_JSON_STREAM_MEMBER(std::vector<M>)
CORE_JSON_STREAM_SCALARS(CORE_JSON_EXTERN_SCALAR)
CORE_JSON_STREAM_LISTS(CORE_JSON_EXTERN_LIST)
#undef CORE_JSON_EXTERN_SCALAR
#undef CORE_JSON_EXTERN_LIST
}  // namespace internal

}  // namespace core::json

#endif  // CORE_JSON_STREAM_H_
