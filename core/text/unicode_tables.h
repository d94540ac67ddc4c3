// Generated Unicode data tables (see tools/gen_unicode_tables.py), read-only
// and therefore safe to use from any thread. Internal to core/text.
#ifndef CORE_TEXT_UNICODE_TABLES_H_
#define CORE_TEXT_UNICODE_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace core::text::tables {

// Coarse general category: letters, marks, decimal digits, other numbers,
// punctuation, symbols, space separators, line/paragraph separators,
// controls, other (format, surrogate, private use).
enum Class : uint8_t { kL, kM, kNd, kN, kP, kS, kZs, kZ, kCc, kC };

struct CategoryRange {
  char32_t lo, hi;
  Class cls;
};

// Every stride-th rune from lo through hi maps to rune + delta.
struct CaseRange {
  char32_t lo, hi;
  int32_t stride;
  int32_t delta;
};

struct FoldPair {
  char32_t from, to;
};

extern const CategoryRange kCategoryRanges[];
extern const size_t kCategoryRangesSize;
extern const CaseRange kLowerRanges[];
extern const size_t kLowerRangesSize;
extern const CaseRange kUpperRanges[];
extern const size_t kUpperRangesSize;
extern const FoldPair kFoldOrbit[];
extern const size_t kFoldOrbitSize;

}  // namespace core::text::tables

#endif  // CORE_TEXT_UNICODE_TABLES_H_
