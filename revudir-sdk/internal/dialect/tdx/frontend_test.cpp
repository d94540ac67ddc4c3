#include "revudir-sdk/internal/dialect/tdx/frontend.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "revudir-sdk/internal/dialect/ths/frontend.h"

namespace revudir_sdk::dialect {
namespace {

// Both front ends run the same grammar and differ only in the name they put
// on the program and on every diagnostic.
TEST(Frontend, DialectNameReachesProgramAndDiagnostics) {
  struct Case {
    std::unique_ptr<Frontend> fe;
    std::string name;
  } cases[] = {{std::make_unique<tdx::Frontend>(), "tdx"}, {std::make_unique<ths::Frontend>(), "ths"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.fe->Name(), c.name);
    ParseResult got = c.fe->Parse("A:=1;!;B:MA(C,5),COLORRED;");
    EXPECT_EQ(got.Program.Dialect, c.name);
    ASSERT_EQ(got.Program.Statements.size(), 2u);
    EXPECT_EQ(got.Program.Statements[1].Name, "B");
    ASSERT_EQ(got.Diagnostics.size(), 2u);  // LEX001 at "!", PAR001 at "!"
    for (const auto& d : got.Diagnostics) EXPECT_EQ(d.Dialect, c.name);
  }
}

}  // namespace
}  // namespace revudir_sdk::dialect
