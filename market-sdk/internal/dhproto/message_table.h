// Message tables: a reply message declared once as a list of rows (field
// number, how the value is read, the member it lands in), read by one
// generic decoder.
//
//   const MessageTable<Bar>& BarTable() {
//     static const MessageTable<Bar> table(
//         {Varint(1, &Bar::Time), Varint(2, &Bar::Open),
//          Varint(11, &Bar::OpenInterest, &Bar::HasOpenInterest)},
//         {.wrap = "bar field %d: %w"});
//     return table;
//   }
//   Result<Bar> bar = BarTable().Decode(bytes);
//
// Rows:
//   Varint(n, &T::m[, &T::seen][, conv])   a varint; into any integer or
//       float member (or an optional of one). The member's type cuts it (a
//       32-bit member keeps the low 32 bits, signed ones the pattern);
//       kLow32Signed first takes the low 32 bits as a signed value (for a
//       wider member), kSkipZero leaves an optional member absent for 0.
//   Fixed32(n, &T::m[, &T::seen])          4 little-endian bytes as a float,
//       into a float or double member.
//   Text(n, &T::m)                         length-delimited bytes as text.
//   Message(n, &T::m, table[, wrap][, &T::seen])   a nested message into a
//       member (or an optional); `wrap` ("x: %w") wraps its failures.
//   Repeated(n, &T::list, table)           a nested message appended to a list.
//   Floats / Int64s / Strings(n, &T::list) a column, packed or value by
//       value (readFloats, readInt64s, readStrings); any wire type reaches
//       the reader, which refuses the wrong ones.
// Matching: a row takes its field number with the wire type it reads
// (0, 5, 2), so the same number with another wire type is skipped; with
// the table option by_number a known number is read by its row's rule
// whatever the tag says. When several rows share a number and a wire type,
// the first wins. Unknown fields are skipped by their wire type. A later
// occurrence of a scalar replaces the earlier value; a presence flag stays
// set.
// Failures: a tag failure is returned unchanged; value reads and skips are
// wrapped with the table's `wrap` ("bar field %d: %w", the field number)
// when it has one; a nested message's failure gets its row's own wrap, never
// the table's. `check` runs once the message is read (Seen tells which
// numbers arrived) and its failure is returned unchanged.
//
// Tables are immutable once built (build them as function-local statics) and
// may be used from any number of threads.
#ifndef MARKET_SDK_INTERNAL_DHPROTO_MESSAGE_TABLE_H_
#define MARKET_SDK_INTERNAL_DHPROTO_MESSAGE_TABLE_H_

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors/errors.h"
#include "core/fmt/fmt.h"
#include "market-sdk/internal/dhproto/reader.h"

namespace market_sdk::dhproto {

template <class T>
class MessageTable;

// How a varint lands in its member.
enum class VarintAs : std::uint8_t {
  kMember,       // cut to the member's type
  kLow32Signed,  // low 32 bits as a signed value, then widened
  kSkipZero,     // an optional member stays absent when the value is 0
};

namespace wire_internal {

struct AnyMessage {};
inline constexpr std::size_t kMemberBytes = sizeof(int AnyMessage::*);
inline constexpr int kAnyWireType = -1;

template <class M>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class M>
struct Inner {
  using type = M;
};
template <class U>
struct Inner<std::optional<U>> {
  using type = U;
};

}  // namespace wire_internal

// Which field numbers a message carried; for `check`.
class Seen {
 public:
  Seen(const std::vector<std::int64_t>* numbers, std::uint64_t bits)
      : numbers_(numbers), bits_(bits) {}
  bool Has(std::int64_t number) const {
    for (std::size_t i = 0; i < numbers_->size() && i < 64; ++i) {
      if ((*numbers_)[i] == number && (bits_ >> i & 1) != 0) return true;
    }
    return false;
  }

 private:
  const std::vector<std::int64_t>* numbers_;
  std::uint64_t bits_;
};

// One row. Made by the functions below, not directly.
template <class T>
struct WireField {
  using ReadFn = Status (*)(const WireField&, Reader&, T&, int wire_type, const char* wrap);

  std::int64_t number = 0;
  int wire_type = wire_internal::kAnyWireType;
  VarintAs as = VarintAs::kMember;
  ReadFn read = nullptr;
  const void* nested = nullptr;      // MessageTable<U>*
  const char* nested_wrap = nullptr;  // "x: %w"
  alignas(std::max_align_t) unsigned char member[wire_internal::kMemberBytes] = {};
  alignas(std::max_align_t) unsigned char seen[wire_internal::kMemberBytes] = {};
  bool has_seen = false;

  template <class M>
  M T::*Member() const {
    M T::*m;
    std::memcpy(&m, member, sizeof(m));
    return m;
  }
  void MarkSeen(T& rec) const {
    if (!has_seen) return;
    bool T::*s;
    std::memcpy(&s, seen, sizeof(s));
    rec.*s = true;
  }
};

// A failure of a value read, wrapped as the table says.
inline core::errors::Error WrapValueError(const char* wrap, std::int64_t number,
                                          core::errors::Error err) {
  if (wrap == nullptr) return err;
  return core::fmt::Errorf(wrap, number, err);
}

template <class T>
class MessageTable {
 public:
  struct Options {
    bool by_number = false;
    const char* wrap = nullptr;
    Status (*check)(const T&, const Seen&) = nullptr;
  };

  MessageTable(std::initializer_list<WireField<T>> rows, Options options = {})
      : rows_(rows), options_(options) {
    by_tag_.fill(kNone8);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (options_.by_number) rows_[i].wire_type = wire_internal::kAnyWireType;
      numbers_.push_back(rows_[i].number);
      const std::int64_t n = rows_[i].number;
      if (n <= 0 || n >= kFastNumbers) continue;
      for (int wt = 0; wt < 8; ++wt) {
        if (rows_[i].wire_type != wire_internal::kAnyWireType && rows_[i].wire_type != wt) continue;
        auto& slot = by_tag_[static_cast<std::size_t>(n << 3 | wt)];
        if (slot == kNone8) slot = static_cast<std::uint8_t>(i);
      }
    }
  }
  MessageTable(const MessageTable&) = delete;
  MessageTable& operator=(const MessageTable&) = delete;

  // Reads one message into `out` (which the caller has zeroed).
  Status DecodeInto(ByteView message, T& out) const {
    Reader r(message);
    std::uint64_t seen = 0;
    while (!r.Done()) {
      auto f = r.Field();
      if (!f) [[unlikely]] {
        return core::errors::Fail(f.error());
      }
      const std::size_t i = Lookup(f->number, f->wire_type);
      if (i == kNone) {
        if (auto st = r.Skip(f->wire_type); !st) [[unlikely]] {
          return core::errors::Fail(WrapValueError(options_.wrap, f->number, st.error()));
        }
        continue;
      }
      const WireField<T>& row = rows_[i];
      if (auto st = row.read(row, r, out, f->wire_type, options_.wrap); !st) [[unlikely]] {
        return st;
      }
      if (i < 64) seen |= std::uint64_t{1} << i;
    }
    if (options_.check != nullptr) return options_.check(out, Seen(&numbers_, seen));
    return {};
  }

  Result<T> Decode(ByteView message) const {
    T out{};
    if (auto st = DecodeInto(message, out); !st) return core::errors::Fail(st.error());
    return out;
  }

 private:
  static constexpr std::uint8_t kNone8 = 0xFF;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::int64_t kFastNumbers = 32;

  std::size_t Lookup(std::int64_t number, int wire_type) const {
    if (number < kFastNumbers) {
      const std::uint8_t slot = by_tag_[static_cast<std::size_t>(number << 3 | wire_type)];
      return slot == kNone8 ? kNone : slot;
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].number == number &&
          (rows_[i].wire_type == wire_internal::kAnyWireType || rows_[i].wire_type == wire_type)) {
        return i;
      }
    }
    return kNone;
  }

  std::vector<WireField<T>> rows_;
  std::vector<std::int64_t> numbers_;
  Options options_;
  std::array<std::uint8_t, kFastNumbers * 8> by_tag_{};
};

namespace wire_internal {

template <class T, class M>
void SetMember(WireField<T>& row, M T::*member) {
  static_assert(sizeof(member) == kMemberBytes);
  std::memcpy(row.member, &member, sizeof(member));
}

template <class T>
void SetSeen(WireField<T>& row, bool T::*seen) {
  if (seen == nullptr) return;  // no flag
  std::memcpy(row.seen, &seen, sizeof(seen));
  row.has_seen = true;
}

template <class M, class V>
void Store(M& dst, V v) {
  if constexpr (IsOptional<M>::value) {
    dst = static_cast<typename M::value_type>(v);
  } else {
    dst = static_cast<M>(v);
  }
}

template <class T, class M>
Status ReadVarint(const WireField<T>& row, Reader& r, T& rec, int, const char* wrap) {
  auto v = r.Varint();
  if (!v) [[unlikely]] {
    return core::errors::Fail(WrapValueError(wrap, row.number, v.error()));
  }
  M& dst = rec.*(row.template Member<M>());
  switch (row.as) {
    case VarintAs::kLow32Signed:
      Store(dst, LowInt32(*v));
      break;
    case VarintAs::kSkipZero:
      if (*v != 0) Store(dst, *v);
      break;
    case VarintAs::kMember:
      Store(dst, *v);  // conversions to a narrower type keep the low bits
      break;
  }
  row.MarkSeen(rec);
  return {};
}

template <class T, class M>
Status ReadFixed32(const WireField<T>& row, Reader& r, T& rec, int, const char* wrap) {
  auto v = r.Fixed32();
  if (!v) return core::errors::Fail(WrapValueError(wrap, row.number, v.error()));
  Store(rec.*(row.template Member<M>()), std::bit_cast<float>(*v));
  row.MarkSeen(rec);
  return {};
}

template <class T>
Status ReadText(const WireField<T>& row, Reader& r, T& rec, int, const char* wrap) {
  auto b = r.Bytes();
  if (!b) return core::errors::Fail(WrapValueError(wrap, row.number, b.error()));
  rec.*(row.template Member<std::string>()) =
      std::string(reinterpret_cast<const char*>(b->data()), b->size());
  row.MarkSeen(rec);
  return {};
}

template <class U>
Status DecodeNested(const void* table, const char* nested_wrap, ByteView bytes, U& out) {
  auto st = static_cast<const MessageTable<U>*>(table)->DecodeInto(bytes, out);
  if (!st && nested_wrap != nullptr) return core::errors::Fail(core::fmt::Errorf(nested_wrap, st.error()));
  return st;
}

template <class T, class M>
Status ReadMessage(const WireField<T>& row, Reader& r, T& rec, int, const char* wrap) {
  auto b = r.Bytes();
  if (!b) return core::errors::Fail(WrapValueError(wrap, row.number, b.error()));
  using U = typename Inner<M>::type;
  U value{};
  if (auto st = DecodeNested(row.nested, row.nested_wrap, *b, value); !st) return st;
  rec.*(row.template Member<M>()) = std::move(value);
  row.MarkSeen(rec);
  return {};
}

template <class T, class U>
Status ReadRepeated(const WireField<T>& row, Reader& r, T& rec, int, const char* wrap) {
  auto b = r.Bytes();
  if (!b) [[unlikely]] {
    return core::errors::Fail(WrapValueError(wrap, row.number, b.error()));
  }
  auto& list = rec.*(row.template Member<std::vector<U>>());
  list.emplace_back();
  return DecodeNested(row.nested, row.nested_wrap, *b, list.back());
}

template <class T, class E, Status (*Column)(Reader&, int, std::vector<E>&)>
Status ReadColumn(const WireField<T>& row, Reader& r, T& rec, int wire_type, const char* wrap) {
  auto st = Column(r, wire_type, rec.*(row.template Member<std::vector<E>>()));
  if (!st) return core::errors::Fail(WrapValueError(wrap, row.number, st.error()));
  return {};
}

}  // namespace wire_internal

namespace wire_internal {

// A row reading field `number` (with `wire_type`, or any) into `member`.
template <class T, class M>
WireField<T> Row(std::int64_t number, int wire_type, typename WireField<T>::ReadFn read,
                 M T::*member, bool T::*seen = nullptr) {
  WireField<T> row;
  row.number = number;
  row.wire_type = wire_type;
  row.read = read;
  SetMember(row, member);
  SetSeen(row, seen);
  return row;
}

}  // namespace wire_internal

template <class T, class M>
WireField<T> Varint(std::int64_t number, M T::*member, VarintAs as = VarintAs::kMember) {
  WireField<T> row =
      wire_internal::Row(number, WireVarint, &wire_internal::ReadVarint<T, M>, member);
  row.as = as;
  return row;
}

template <class T, class M>
WireField<T> Varint(std::int64_t number, M T::*member, bool T::*seen,
                    VarintAs as = VarintAs::kMember) {
  WireField<T> row = Varint(number, member, as);
  wire_internal::SetSeen(row, seen);
  return row;
}

template <class T, class M>
WireField<T> Fixed32(std::int64_t number, M T::*member, bool T::*seen = nullptr) {
  return wire_internal::Row(number, WireFixed32, &wire_internal::ReadFixed32<T, M>, member, seen);
}

template <class T>
WireField<T> Text(std::int64_t number, std::string T::*member) {
  return wire_internal::Row(number, WireBytes, &wire_internal::ReadText<T>, member);
}

template <class T, class M>
WireField<T> Message(std::int64_t number, M T::*member,
                     const MessageTable<typename wire_internal::Inner<M>::type>& table,
                     const char* wrap = nullptr, bool T::*seen = nullptr) {
  WireField<T> row =
      wire_internal::Row(number, WireBytes, &wire_internal::ReadMessage<T, M>, member, seen);
  row.nested = &table;
  row.nested_wrap = wrap;
  return row;
}

template <class T, class U>
WireField<T> Repeated(std::int64_t number, std::vector<U> T::*member,
                      const MessageTable<U>& table) {
  WireField<T> row =
      wire_internal::Row(number, WireBytes, &wire_internal::ReadRepeated<T, U>, member);
  row.nested = &table;
  return row;
}

template <class T>
WireField<T> Floats(std::int64_t number, std::vector<float> T::*member) {
  return wire_internal::Row(number, wire_internal::kAnyWireType,
                            &wire_internal::ReadColumn<T, float, readFloats>, member);
}

template <class T>
WireField<T> Int64s(std::int64_t number, std::vector<std::int64_t> T::*member) {
  return wire_internal::Row(number, wire_internal::kAnyWireType,
                            &wire_internal::ReadColumn<T, std::int64_t, readInt64s>, member);
}

template <class T>
WireField<T> Strings(std::int64_t number, std::vector<std::string> T::*member) {
  return wire_internal::Row(number, wire_internal::kAnyWireType,
                            &wire_internal::ReadColumn<T, std::string, readStrings>, member);
}

}  // namespace market_sdk::dhproto

#endif  // MARKET_SDK_INTERNAL_DHPROTO_MESSAGE_TABLE_H_
