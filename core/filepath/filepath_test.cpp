/*
 * Checks the path functions against fixed inputs and their expected texts, and Abs against the
 * working directory the test runs in.
 */
#include "core/filepath/filepath.h"

#include <unistd.h>

#include <climits>

#include <gtest/gtest.h>

namespace core::filepath {
namespace {

// The cases with ".." cover its three outcomes: removing the element before it, staying in a
// relative path and vanishing at the root.
TEST(Clean, Table) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/./c/", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"/a/b/../../..", "/"},
      {"./a?b#c%d", "a?b#c%d"},
      {"a\\b", "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(JoinDirBase, Table) {
  EXPECT_EQ(Join("", ""), "");
  EXPECT_EQ(Join("root/", "generations"), "root/generations");
  EXPECT_EQ(Join("", "x/"), "x");
  // The ".." cancels the first argument, so a joined path can lie outside it.
  EXPECT_EQ(Join("/r", "../g"), "/g");
  EXPECT_EQ(Dir("a/b/c"), "a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Dir("/c"), "/");
  EXPECT_EQ(Base("a/b/c//"), "c");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Base(""), ".");
}

TEST(Abs, UsesTheWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The expected path is built from getcwd, so the test does not depend on where it runs.
  EXPECT_EQ(*Abs("x/../y"), Join(cwd, "y"));
  EXPECT_EQ(*Abs("/p//q/"), "/p/q");
  EXPECT_TRUE(IsAbs("/x"));
  EXPECT_FALSE(IsAbs("x"));
  EXPECT_FALSE(IsAbs(""));
}

}  // namespace
}  // namespace core::filepath
