/*
 * Checks the wording of capability errors and how they are recognised. One table runs through
 * Text, ToError and New, which must agree; the other tests wrap an error, match it by kind and
 * take the record back out, or show that the bare kind holds no record.
 */
#include "market-sdk/datacapability/datacapability.h"

#include <gtest/gtest.h>

#include "core/errors/errors.h"

namespace market_sdk::datacapability {
namespace {

TEST(DataCapabilityTest, Text) {
  struct Case {
    std::string capability, operation, reason, want;
  };
  const Case cases[] = {
      {"DC-BLOCKS", "lookup-block", "no block database", "DC-BLOCKS capability unavailable for lookup-block: no block database"},
      {"DC-COLUMNS", "", "", "DC-COLUMNS capability unavailable"},
      {"DC-CLASSIFICATION", "parse-dimension", "", "DC-CLASSIFICATION capability unavailable for parse-dimension"},
      {"DC-BLOCKS", "", "not loaded", "DC-BLOCKS capability unavailable: not loaded"},
      {"", "", "", " capability unavailable"},
  };
  for (const Case& c : cases) {
    Error rec(c.capability, c.operation, c.reason);
    EXPECT_EQ(rec.Text(), c.want);
    EXPECT_EQ(rec.ToError().text(), c.want);
    // New must give the same text as building the record by hand, including when operation and
    // reason are empty and their " for " and ": " parts drop out.
    EXPECT_EQ(New(c.capability, c.operation, c.reason).text(), c.want);
  }
}

TEST(DataCapabilityTest, MatchesUnavailableThroughWrapping) {
  core::errors::Error err = New("DC-BLOCKS", "block-members", "gone");
  EXPECT_TRUE(core::errors::Is(err, ErrUnavailable));

  // Each wrap puts its prefix in front, so the outermost, "query", comes first.
  core::errors::Error wrapped = core::errors::Wrap(core::errors::Wrap(err, "blocks"), "query");
  EXPECT_EQ(wrapped.text(), "query: blocks: DC-BLOCKS capability unavailable for block-members: gone");
  EXPECT_TRUE(core::errors::Is(wrapped, ErrUnavailable));
  // As looks through both wraps; the null check must stop the test before the fields are read.
  const Error* rec = core::errors::As<Error>(wrapped);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Capability, "DC-BLOCKS");
  EXPECT_EQ(rec->Operation, "block-members");
  EXPECT_EQ(rec->Reason, "gone");
}

TEST(DataCapabilityTest, SharedValueIsNotARecord) {
  // Built from the kind alone, this error matches ErrUnavailable but has no record, so code that
  // calls As must handle null.
  core::errors::Error plain(ErrUnavailable);
  EXPECT_EQ(plain.text(), "data capability is unavailable");
  EXPECT_TRUE(core::errors::Is(plain, ErrUnavailable));
  EXPECT_EQ(core::errors::As<Error>(plain), nullptr);
  // An unrelated error never matches.
  EXPECT_FALSE(core::errors::Is(core::errors::Error::New("capability unavailable"), ErrUnavailable));
}

}  // namespace
}  // namespace market_sdk::datacapability
