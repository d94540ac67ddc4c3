// Field tables: a record declares its JSON form once, as a list of fields
// (key, member, options), and one generic writer and one generic decoder
// read that list.
//
//   struct Level {
//     double Price = 0;
//     std::optional<double> Limit;
//     static const core::json::Fields<Level>& JSONFields();
//   };
//   const core::json::Fields<Level>& Level::JSONFields() {
//     static const core::json::Fields<Level> fields{
//         {"price", &Level::Price},
//         {"limit", &Level::Limit, core::json::OmitEmpty},
//     };
//     return fields;
//   }
//
// A type with JSONFields() is written and decoded wherever core::json takes
// a value (Marshal, Unmarshal, DecodeText, vectors, optionals, other
// records; from a text in one pass, or from a Value), with the
// rules of decode.h: keys are matched exactly, else case-insensitively;
// duplicate keys apply in order; null leaves a member unchanged (it empties
// a vector and resets an optional); the first type error is returned after
// every member was tried; strict mode refuses undeclared keys. Keys are
// written in table order.
//
// Options:
//   OmitEmpty    left out when 0, false, "", an empty list or an absent
//                optional (a present optional 0 is written)
//   NullIfEmpty  an empty list is written as null instead of []
//   Flexible     a number may also arrive inside a JSON string (see
//                DecodeFlexible); for integer and float members
// A member whose type has no table of its own (a record of another package,
// or a list of them) may be given one: {"rows", &Reply::Rows, RowFields()}.
//
// Tables are immutable once built (build them as function-local statics);
// reading them from several threads is safe.
#ifndef CORE_JSON_FIELDS_H_
#define CORE_JSON_FIELDS_H_

#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/decode.h"
#include "core/json/marshal.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace core::json {

enum FieldOption : unsigned {
  OmitEmpty = 1u << 0,
  NullIfEmpty = 1u << 1,
  Flexible = 1u << 2,
};
static_assert(Flexible == internal::kFlexibleOption);

// DecodeFlexible (stream.h) reads the stations' lenient numbers. The JSON text a flexible number is read from: a number's token, a
// string re-escaped, "null", "true" or "false".
std::string FlexibleText(const Value& v);

template <class T>
class Field;
template <class T>
class Fields;

namespace internal {

struct AnyRecord {};
inline constexpr size_t kMemberBytes = sizeof(int AnyRecord::*);

template <class M>
using IsOptional = IsStdOptional<M>;
template <class M>
using IsVector = IsStdVector<M>;

// The record type a nested table applies to: U of U, optional<U>, vector<U>.
template <class M>
struct RowType {
  using type = M;
};
template <class U>
struct RowType<std::optional<U>> {
  using type = typename RowType<U>::type;
};
template <class U, class A>
struct RowType<std::vector<U, A>> {
  using type = U;
};

template <class M>
concept FlexibleNumber = std::same_as<M, int64_t> || std::same_as<M, uint64_t> ||
                         std::same_as<M, uint32_t> || std::same_as<M, double>;

class FieldTable;

// A field with its record type erased (the record is a void*), so the loops
// over a table (WriteRecordMembers, DecodeRecord, StreamRecord) are compiled
// once rather than once per record type; only the per-member thunks are
// typed.
class FieldCore {
 public:
  std::string_view name() const { return name_; }
  unsigned options() const { return options_; }
  // `"name":` as the writer writes it whatever its escape mode; empty when
  // the modes differ on the name.
  std::string_view key_token() const { return key_token_; }

  void Write(Writer& w, const void* rec) const { write_(*this, w, rec); }
  bool Empty(const void* rec) const { return empty_(*this, rec); }
  errors::Status Decode(const Value& v, void* rec, Mode mode) const {
    return decode_(*this, v, rec, mode);
  }
  errors::Status Stream(StreamDecoder& d, void* rec, Mode mode) const {
    return stream_(*this, d, rec, mode);
  }

 private:
  template <class>
  friend class json::Field;

  FieldCore(std::string_view name, unsigned options, const FieldTable* nested)
      : name_(name), key_token_(KeyToken(name)), options_(options), nested_(nested) {}
  static std::string KeyToken(std::string_view name);

  std::string_view name_;
  std::string key_token_;
  unsigned options_ = 0;
  const FieldTable* nested_ = nullptr;
  alignas(std::max_align_t) unsigned char member_[kMemberBytes];
  void (*write_)(const FieldCore&, Writer&, const void*) = nullptr;
  bool (*empty_)(const FieldCore&, const void*) = nullptr;
  errors::Status (*decode_)(const FieldCore&, const Value&, void*, Mode) = nullptr;
  errors::Status (*stream_)(const FieldCore&, StreamDecoder&, void*, Mode) = nullptr;
};

// The fields of one record type, untyped.
class FieldTable {
 public:
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;

  std::span<const FieldCore> fields() const { return fields_; }

  // The field of a key: the exact spelling, else the first that matches
  // under Unicode case folding; null when none does.
  const FieldCore* Find(std::string_view key) const;

  // The same, trying first the field after the one *hint names (keys
  // mostly arrive in table order), and moving *hint past the field found.
  const FieldCore* Find(std::string_view key, size_t* hint) const {
    if (*hint < fields_.size() && SameKey(fields_[*hint].name(), key)) return &fields_[(*hint)++];
    const FieldCore* f = Find(key);
    if (f != nullptr) *hint = static_cast<size_t>(f - fields_.data()) + 1;
    return f;
  }

 protected:
  FieldTable() = default;

  // Keys are short: comparing in place beats a call to memcmp.
  static bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  std::vector<FieldCore> fields_;
};

// The generic loops (fields.cpp): the members of a record, written inside
// an object the caller opened; the record as an object; a Value decoded
// into a record.
void WriteRecordMembers(Writer& w, const FieldTable& table, const void* rec);
void WriteRecord(Writer& w, const FieldTable& table, const void* rec);
errors::Status DecodeRecord(const Value& v, const FieldTable& table, void* rec, Mode mode,
                            std::string_view field);

}  // namespace internal

// One row of a table. Built from (key, member[, nested table][, options]).
template <class T>
class Field : public internal::FieldCore {
 public:
  template <class M>
  Field(std::string_view name, M T::*member, unsigned options = 0)
      : FieldCore(name, options, nullptr) {
    Bind<M, void>(member);
  }
  template <class M, class U>
    requires std::same_as<typename internal::RowType<M>::type, U>
  Field(std::string_view name, M T::*member, const Fields<U>& nested, unsigned options = 0)
      : FieldCore(name, options, &nested) {
    Bind<M, U>(member);
  }

  void Write(Writer& w, const T& rec) const { FieldCore::Write(w, &rec); }
  bool Empty(const T& rec) const { return FieldCore::Empty(&rec); }
  errors::Status Decode(const Value& v, T& rec, Mode mode) const {
    return FieldCore::Decode(v, &rec, mode);
  }
  // Decodes the current value of a text being read (stream.h).
  errors::Status Stream(internal::StreamDecoder& d, T& rec, Mode mode) const {
    return FieldCore::Stream(d, &rec, mode);
  }

 private:
  // U: the record type of the nested table, or void.
  template <class M, class U>
  void Bind(M T::*member) {
    static_assert(sizeof(member) == internal::kMemberBytes);
    std::memcpy(member_, &member, sizeof(member));
    write_ = &WriteThunk<M, U>;
    empty_ = &EmptyThunk<M>;
    decode_ = &DecodeThunk<M, U>;
    stream_ = &StreamThunk<M, U>;
  }
  template <class M>
  static M& MemberOf(const FieldCore& f, void* rec) {
    M T::*m;
    std::memcpy(&m, f.member_, sizeof(m));
    return static_cast<T*>(rec)->*m;
  }
  template <class M>
  static const M& MemberOf(const FieldCore& f, const void* rec) {
    M T::*m;
    std::memcpy(&m, f.member_, sizeof(m));
    return static_cast<const T*>(rec)->*m;
  }
  template <class M, class U>
  static void WriteThunk(const FieldCore& f, Writer& w, const void* rec);
  template <class M>
  static bool EmptyThunk(const FieldCore& f, const void* rec);
  template <class M, class U>
  static errors::Status DecodeThunk(const FieldCore& f, const Value& v, void* rec, Mode mode);
  template <class M, class U>
  static errors::Status StreamThunk(const FieldCore& f, internal::StreamDecoder& d, void* rec,
                                    Mode mode);
};

// A record's table. Fields<T> holds no data of its own: Field<T> rows are
// kept as their untyped part.
template <class T>
class Fields : public internal::FieldTable {
 public:
  Fields(std::initializer_list<Field<T>> fields) {
    fields_.reserve(fields.size());
    for (const Field<T>& f : fields) fields_.push_back(f);
  }
};

// The generic writer and decoder of a table.
template <class T>
void WriteFields(Writer& w, const Fields<T>& table, const T& rec) {
  internal::WriteRecord(w, table, &rec);
}

// The members alone, into an object the caller opened (to add keys of its
// own after them).
template <class T>
void WriteMembers(Writer& w, const Fields<T>& table, const T& rec) {
  internal::WriteRecordMembers(w, table, &rec);
}

// `field` names the record in a type error ("" for a top-level value).
template <class T>
errors::Status DecodeFields(const Value& v, const Fields<T>& table, T* rec, Mode mode,
                            std::string_view field) {
  return internal::DecodeRecord(v, table, rec, mode, field);
}

template <HasJSONFields T>
void WriteJSON(Writer& w, const T& rec) {
  WriteFields(w, T::JSONFields(), rec);
}

template <HasJSONFields T>
errors::Status DecodeValue(const Value& v, T* out, Mode mode, std::string_view field) {
  return DecodeFields(v, T::JSONFields(), out, mode, field);
}

namespace internal {

template <class M>
bool IsEmptyValue(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::same_as<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == 0;  // -0 too
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

// U is the record type of a nested table (then `nested` is a Fields<U>),
// or void.
template <class U, class M>
void WriteMember(Writer& w, const M& v, unsigned options, const FieldTable* nested) {
  if constexpr (IsOptional<M>::value) {
    if (!v) {
      w.Null();
    } else {
      WriteMember<U>(w, *v, options, nested);
    }
  } else if constexpr (IsVector<M>::value) {
    if ((options & NullIfEmpty) != 0 && v.empty()) {
      w.Null();
    } else if constexpr (!std::is_void_v<U>) {
      WriteArray(w, v, [nested](Writer& out, const auto& e) { WriteRecord(out, *nested, &e); });
    } else {
      WriteJSON(w, v);
    }
  } else if constexpr (std::same_as<M, U>) {
    WriteRecord(w, *nested, &v);
  } else {
    WriteJSON(w, v);
  }
}

template <class U, class M>
errors::Status DecodeMember(const Value& v, M* out, Mode mode, std::string_view field,
                            unsigned options, const FieldTable* nested) {
  if constexpr (IsOptional<M>::value) {
    if (v.is_null()) {
      out->reset();
      return {};
    }
    if (!out->has_value()) out->emplace();
    return DecodeMember<U>(v, &**out, mode, field, options, nested);
  } else if constexpr (IsVector<M>::value) {
    if constexpr (std::is_void_v<U>) {
      if ((options & Flexible) == 0) return DecodeValue(v, out, mode, field);
    }
    if (v.is_null()) {
      out->clear();
      return {};
    }
    if (!v.is_array()) return errors::Fail(TypeError(v, field, DecodeTypeName<M>()));
    M result(v.elements().size());
    errors::Status first;
    for (size_t i = 0; i < result.size(); ++i) {
      auto st = DecodeMember<U>(v.elements()[i], &result[i], mode, field, options, nested);
      if (!st && first) first = std::move(st);
    }
    *out = std::move(result);
    return first;
  } else if constexpr (std::same_as<M, U>) {
    return DecodeRecord(v, *nested, out, mode, field);
  } else if constexpr (FlexibleNumber<M>) {
    if ((options & Flexible) != 0) return DecodeFlexible(FlexibleText(v), out);
    return DecodeValue(v, out, mode, field);
  } else {
    return DecodeValue(v, out, mode, field);
  }
}

}  // namespace internal

template <class T>
template <class M, class U>
void Field<T>::WriteThunk(const FieldCore& f, Writer& w, const void* rec) {
  internal::WriteMember<U>(w, MemberOf<M>(f, rec), f.options_, f.nested_);
}

template <class T>
template <class M, class U>
errors::Status Field<T>::StreamThunk(const FieldCore& f, internal::StreamDecoder& d, void* rec,
                                     Mode mode) {
  return internal::StreamMember<U>(d, &MemberOf<M>(f, rec), mode, f.name_, f.options_,
                                   f.nested_);
}

template <class T>
template <class M>
bool Field<T>::EmptyThunk(const FieldCore& f, const void* rec) {
  return internal::IsEmptyValue(MemberOf<M>(f, rec));
}

template <class T>
template <class M, class U>
errors::Status Field<T>::DecodeThunk(const FieldCore& f, const Value& v, void* rec, Mode mode) {
  return internal::DecodeMember<U>(v, &MemberOf<M>(f, rec), mode, f.name_, f.options_,
                                   f.nested_);
}

}  // namespace core::json

#endif  // CORE_JSON_FIELDS_H_
