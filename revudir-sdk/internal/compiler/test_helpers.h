// Helpers shared by the compiler's tests: parse a one-line formula with a
// dialect's front end, compile it, and name spans by the text they cover.
#ifndef REVUDIR_SDK_INTERNAL_COMPILER_TEST_HELPERS_H_
#define REVUDIR_SDK_INTERNAL_COMPILER_TEST_HELPERS_H_

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "revudir-sdk/internal/compiler/compiler.h"
#include "revudir-sdk/internal/dialect/dialects.h"

namespace revudir_sdk::compiler::testing {

inline span::Span lineSpan(int64_t start, int64_t end) {
  return span::Span{{start, 1, start + 1}, {end, 1, end + 1}};
}

// The span of the nth occurrence of `needle` inside the first occurrence of
// `context` in a one-line source (context empty: the whole source).
inline span::Span at(std::string_view src, std::string_view needle, int nth = 0,
                     std::string_view context = "") {
  size_t base = context.empty() ? 0 : src.find(context);
  EXPECT_NE(base, std::string_view::npos) << context;
  std::string_view hay = context.empty() ? src : src.substr(base, context.size());
  size_t pos = std::string_view::npos;
  size_t from = 0;
  for (int i = 0; i <= nth; ++i) {
    pos = hay.find(needle, from);
    EXPECT_NE(pos, std::string_view::npos) << needle;
    from = pos + 1;
  }
  int64_t s = static_cast<int64_t>(base + pos);
  return lineSpan(s, s + static_cast<int64_t>(needle.size()));
}

inline ast::Program parse(std::string_view dialect, std::string_view src) {
  dialect::ParseResult pr = dialect::Find(dialect)->Frontend.Parse(src);
  EXPECT_TRUE(pr.Diagnostics.empty()) << src << ": " << pr.Diagnostics.front().Message;
  return std::move(pr.Program);
}

inline CompileResult compile(std::string_view dialect, std::string_view src,
                             const Parameters& params = {}, const Limits& limits = {}) {
  ast::Program p = parse(dialect, src);
  return Compile(p, *dialect::Find(dialect), params, limits);
}

}  // namespace revudir_sdk::compiler::testing

#endif  // REVUDIR_SDK_INTERNAL_COMPILER_TEST_HELPERS_H_
