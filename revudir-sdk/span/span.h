// Source positions and spans of formula text.
//
// Offsets count characters (Unicode code points, an invalid UTF-8 byte
// counting as one) from 0; lines and columns count from 1, and every
// character, tab and carriage return included, adds one column. A span's End
// is the position just after its last character. A span whose six numbers are
// all 0 marks a problem without a place in the source.
//
// Plain values; safe to copy and share between threads.
#ifndef REVUDIR_SDK_SPAN_SPAN_H_
#define REVUDIR_SDK_SPAN_SPAN_H_

#include <cstdint>

#include "core/json/writer.h"

namespace revudir_sdk::span {

struct Position {
  int64_t Offset = 0;
  int64_t Line = 0;
  int64_t Column = 0;

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Span {
  Position Start;
  Position End;

  void WriteJSON(core::json::Writer& w) const;
  friend bool operator==(const Span&, const Span&) = default;
};

// The start of a with the end of b.
inline Span Merge(const Span& a, const Span& b) { return Span{a.Start, b.End}; }

}  // namespace revudir_sdk::span

#endif  // REVUDIR_SDK_SPAN_SPAN_H_
