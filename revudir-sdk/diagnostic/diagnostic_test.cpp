/*
 * Checks the exact JSON text of diagnostics, the search for errors in a list, and the merging of
 * two spans.
 */
#include "revudir-sdk/diagnostic/diagnostic.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/marshal.h"

namespace revudir_sdk::diagnostic {
namespace {

TEST(Diagnostic, JSONOmitsEmptyDialectAndHintButNeverTheSpan) {
  span::Span at{{4, 1, 5}, {5, 1, 6}};
  Diagnostic with_hint = Error("PAR009", "expected expression", "ths", at);
  with_hint.Hint = "a < b & c";
  struct Case {
    Diagnostic d;
    std::string want;
  } cases[] = {
      {Error("CFG001", "unsupported dialect x", "", span::Span{}),
       R"({"code":"CFG001","message":"unsupported dialect x","severity":"error",)"
       R"("span":{"start":{"offset":0,"line":0,"column":0},"end":{"offset":0,"line":0,"column":0}}})"},
      {Error("LEX001", "unsupported character &", "tdx", at),
       R"({"code":"LEX001","message":"unsupported character \u0026","severity":"error","dialect":"tdx",)"
       R"("span":{"start":{"offset":4,"line":1,"column":5},"end":{"offset":5,"line":1,"column":6}}})"},
      {with_hint,
       R"({"code":"PAR009","message":"expected expression","severity":"error","dialect":"ths",)"
       R"("span":{"start":{"offset":4,"line":1,"column":5},"end":{"offset":5,"line":1,"column":6}},)"
       R"("hint":"a \u003c b \u0026 c"})"},
  };
  for (const auto& c : cases) {
    auto got = core::json::Marshal(c.d);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// Error sets the severity to "error", so the warning has to be made by overwriting it. The last
// list puts the warning first, which shows that the search goes on past it.
TEST(Diagnostic, HasErrors) {
  Diagnostic warn = Error("X", "m", "tdx", {});
  warn.Severity = "warning";
  EXPECT_FALSE(HasErrors({}));
  EXPECT_FALSE(HasErrors(std::vector<Diagnostic>{warn}));
  EXPECT_TRUE(HasErrors(std::vector<Diagnostic>{warn, Error("PAR001", "m", "tdx", {})}));
}

// The spans do not touch: a ends at offset 2 and b starts at 7. The result runs from the start of
// a to the end of b and so takes in the gap.
TEST(Span, Merge) {
  span::Span a{{1, 1, 2}, {2, 1, 3}}, b{{7, 2, 1}, {9, 2, 3}};
  EXPECT_EQ(span::Merge(a, b), (span::Span{{1, 1, 2}, {9, 2, 3}}));
}

}  // namespace
}  // namespace revudir_sdk::diagnostic
