/*
 * Checks, through the facade's own calls, that callers can tell its error kinds apart even after
 * wrapping and can recognise a mock token.
 */
#include "credvault/secrets/secrets.h"

#include <gtest/gtest.h>

#include "core/fmt/fmt.h"
#include "testing/vault_env/vault_env.h"

namespace credvault::secrets {
namespace {

namespace errors = core::errors;

TEST(Secrets, FacadeKindsAreTheVaultsKinds) {
  vault::testing::VaultEnv env;
  auto not_configured = Obtain("ostra-mcp-key", "");
  ASSERT_FALSE(not_configured);
  // Wrapped once more by a caller, with hint lines inside: still recognised.
  errors::Error wrapped = core::fmt::Errorf("ravu-aiquery: %w", not_configured.error());
  EXPECT_TRUE(errors::Is(wrapped, ErrNotConfigured));
  EXPECT_FALSE(errors::Is(wrapped, ErrNotInLedger));
  // The message holds an indented hint on a new line, so the wrapping above was tried on a text of
  // several lines.
  EXPECT_NE(not_configured.error().text().find("\n  "), std::string::npos);

  auto unknown = ResolveCredential("no-such-thing", "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errors::Is(unknown.error(), ErrNotInLedger));
  EXPECT_FALSE(errors::Is(unknown.error(), ErrNotConfigured));
  // Compares addresses: the facade's kind must be the same object, not an equal copy.
  EXPECT_EQ(&ErrNotConfigured, &vault::ErrNotConfigured);

  // The token comes from the environment here, so no stored secret is needed.
  env.Set("RAVU_TRADE_TOKEN", "mock-token:abc");
  auto token = Obtain("trade-token", "");
  ASSERT_TRUE(token);
  EXPECT_TRUE(IsMockToken(token->Value));
  EXPECT_EQ(token->Stage, "mock");
  EXPECT_FALSE(IsMockToken(""));
}

}  // namespace
}  // namespace credvault::secrets
