/*
 * Checks that errors keep their exact text and stay testable by kind or typed detail through
 * wrapping, joining, errno conversion and the forwarding macros. The kinds and the detail type
 * below are fixtures shared by the cases: one kind has a parent, and the detail claims that same
 * parent by itself, so both routes to a match are covered.
 */
#include "core/errors/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace core::errors {
namespace {

const Kind ErrBadQuery{"quote: invalid query"};
const Kind ErrPlatform{"aiquery: platform reported failure"};
const Kind ErrBackend{"aiquery: platform reported failure: search backend unavailable", &ErrPlatform};

struct CapabilityLike : Detail {
  explicit CapabilityLike(std::string c) : code(std::move(c)) {}
  bool Matches(const Kind& k) const override { return &k == &ErrPlatform; }
  std::string code;
};

TEST(Errors, KindAsErrorKeepsTextAndIdentity) {
  Error e = ErrEOF;
  EXPECT_EQ(e.text(), "EOF");
  EXPECT_TRUE(Is(e, ErrEOF));
  EXPECT_FALSE(Is(e, ErrUnexpectedEOF));
  // Same text, different identity: kinds are never matched by text.
  const Kind other{"EOF"};
  EXPECT_FALSE(Is(e, other));
}

TEST(Errors, WrapChainsKeepTheCauseTestable) {
  // Built from the inside out: kind and detail first, then "fetch quote: ", then "ravu: ". The
  // kind sits two causes down.
  Error e = Wrap(Wrap(WithKind(ErrBadQuery, "empty security"), "fetch quote"), "ravu");
  EXPECT_EQ(e.text(), "ravu: fetch quote: quote: invalid query: empty security");
  EXPECT_TRUE(Is(e, ErrBadQuery));
  EXPECT_FALSE(Is(e, ErrEOF));
}

TEST(Errors, SeparatorsAndJoin) {
  EXPECT_EQ(WithKind(ErrBadQuery, "x", "：").text(), "quote: invalid query：x");
  Error cause = Error::New("boom");
  Error j = WithKindCause(ErrBadQuery, cause);
  EXPECT_EQ(j.text(), "quote: invalid query: boom");
  EXPECT_TRUE(Is(j, ErrBadQuery));
  EXPECT_EQ(j.cause()->text(), "boom");
  // The kind converts to a temporary Error here; Make copies it, so k's cause stays valid after
  // this statement.
  Error k = Join("read: " + ErrDeadlineExceeded.text(), &ErrBadQuery, ErrDeadlineExceeded);
  EXPECT_TRUE(Is(k, ErrBadQuery));
  EXPECT_TRUE(IsDeadline(k));
}

TEST(Errors, ParentKindsAndDetails) {
  Error e = WithKind(ErrBackend, "try later");
  EXPECT_TRUE(Is(e, ErrBackend));
  EXPECT_TRUE(Is(e, ErrPlatform));

  // Neither layer has a kind, so the ErrPlatform match below can come only from the detail's
  // Matches(), one cause down.
  Error d = Wrap(WithDetail("DC-BLOCKS capability unavailable", std::make_shared<CapabilityLike>("DC-BLOCKS")),
                 "blocks");
  ASSERT_NE(As<CapabilityLike>(d), nullptr);
  EXPECT_EQ(As<CapabilityLike>(d)->code, "DC-BLOCKS");
  EXPECT_TRUE(Is(d, ErrPlatform));
  EXPECT_EQ(As<CapabilityLike>(Error::New("plain")), nullptr);
}

TEST(Errors, DeadlineFamily) {
  EXPECT_TRUE(IsDeadline(ErrTimeout));
  EXPECT_TRUE(IsDeadline(Wrap(ErrDeadlineExceeded, "dial")));
  // Cancellation and deadline are separate families, though both can end a context.
  EXPECT_FALSE(IsDeadline(ErrCanceled));
  EXPECT_TRUE(IsCanceled(Wrap(ErrCanceled, "x")));
  EXPECT_EQ(Error(ErrDeadlineExceeded).text(), "context deadline exceeded");
  EXPECT_EQ(Error(ErrCanceled).text(), "context canceled");
  EXPECT_EQ(Error(ErrUnexpectedEOF).text(), "unexpected EOF");
}

TEST(Errors, OsErrorsAreLowerCaseAndClassified) {
  Error e = FromErrno("open", "/no/such/CURRENT", ENOENT);
  EXPECT_EQ(e.text(), "open /no/such/CURRENT: no such file or directory");
  EXPECT_TRUE(Is(e, ErrNotExist));
  ASSERT_NE(As<SysError>(e), nullptr);
  EXPECT_EQ(As<SysError>(e)->errnum, ENOENT);
  EXPECT_TRUE(Is(FromErrno("mkdir", "/x", EACCES), ErrPermission));
  // An empty path leaves out the space as well, and ECONNREFUSED maps to no kind.
  EXPECT_EQ(FromErrno("connect", "", ECONNREFUSED).text(), "connect: connection refused");
  EXPECT_EQ(ErrnoText(EEXIST), "file exists");
}

TEST(Errors, ResultCarriesValueOrError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(WithKind(ErrBadQuery, "no"));
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(Is(f(false).error(), ErrBadQuery));
}

TEST(Errors, ForwardingMacros) {
  auto produce = [](bool ok) -> Result<std::string> {
    if (!ok) return Fail(WithKind(ErrBadQuery, "no"));
    return std::string("value");
  };
  auto check = [](bool ok) -> Status {
    if (!ok) return Fail(WithKind(ErrBadQuery, "bad"));
    // An empty initialiser is a Status holding success.
    return {};
  };
  // Each argument makes one step fail: a=false returns "bad" before produce() runs, while a=true,
  // b=false gets past check() and returns "no".
  auto use = [&](bool a, bool b) -> Result<std::string> {
    RETURN_IF_ERROR(check(a));
    ASSIGN_OR_RETURN(auto v, produce(b));
    std::string more;
    // Assigns to an existing variable, where the use above declares one. The macro's temporary is
    // named after its source line, so two uses in one scope need separate lines.
    ASSIGN_OR_RETURN(more, produce(true));
    return v + "+" + more;
  };
  EXPECT_EQ(*use(true, true), "value+value");
  ASSERT_FALSE(use(false, true).has_value());
  EXPECT_EQ(use(false, true).error().text(), "quote: invalid query: bad");
  ASSERT_FALSE(use(true, false).has_value());
  EXPECT_EQ(use(true, false).error().text(), "quote: invalid query: no");
}

}  // namespace
}  // namespace core::errors
