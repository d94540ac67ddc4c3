/*
 * Checks reading and path resolving against real files that each test builds in its own temporary
 * directory. One table runs ReadFile and CheckRegular on the same paths, so the two must accept
 * and refuse alike. The context test reads a large file under a live, a canceled and an expired
 * context. The last test sends a symbolic link, a NUL-holding path and a missing file through
 * RealPath.
 */
#include "core/file/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "testing/tempdir/tempdir.h"

namespace core::file {
namespace {

using Dir = testsupport::TempDir;

TEST(ReadFile, RegularFilesOnly) {
  Dir d;
  const std::string text = d.Write("a.txt", "hello\nworld\n");
  d.Write("empty", "");
  // ReadAll fetches at most 65536 bytes at a time, so this takes three full pieces (196608 bytes)
  // and one of 3392. The different last byte exposes a lost or misplaced tail.
  std::string big(200000, 'x');
  big[199999] = 'y';
  d.Write("big", big);
  // Nothing opens this FIFO for writing, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo((d.path() + "/fifo").c_str(), 0600), 0);
  mkdir((d.path() + "/sub").c_str(), 0700);
  ASSERT_EQ(symlink((d.path() + "/a.txt").c_str(), (d.path() + "/link").c_str()), 0);
  // The bytes up to the NUL name an existing file: it must not be read.
  const std::string cut = d.path() + "/a.txt" + std::string(1, '\0') + "other";
  struct Case {
    std::string name;
    std::string path;
    size_t limit;
    std::string want;  // "!" + error text
    bool not_exist;
  };
  const size_t all = std::numeric_limits<size_t>::max();
  const Case cases[] = {
      {"whole file", text, all, "hello\nworld\n", false},
      {"limited", text, 5, "hello", false},
      {"limit past the end", text, 100, "hello\nworld\n", false},
      {"empty file", d.path() + "/empty", all, "", false},
      {"larger than one read", d.path() + "/big", all, big, false},
      {"through a link", d.path() + "/link", all, "hello\nworld\n", false},
      {"missing", d.path() + "/none", all, "!open " + d.path() + "/none: no such file or directory",
       true},
      {"NUL in the path", cut, all, "!open " + cut + ": no such file or directory", true},
      {"FIFO", d.path() + "/fifo", all, "!read " + d.path() + "/fifo: not a regular file", false},
      {"device", "/dev/null", all, "!read /dev/null: not a regular file", false},
      {"directory", d.path() + "/sub", all, "!read " + d.path() + "/sub: is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadFile(c.path, c.limit);
    // CheckRegular refuses exactly what a read refuses, with the same error.
    auto checked = CheckRegular(c.path);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want.substr(1));
      EXPECT_EQ(errors::Is(got.error(), errors::ErrNotExist), c.not_exist);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.want.substr(1));
      // Only the FIFO and the device carry this kind. The missing file, the NUL path and the
      // directory fail with errors built from errno and must not match it.
      EXPECT_EQ(errors::Is(checked.error(), ErrNotRegular), c.want.ends_with(": not a regular file"));
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
      EXPECT_TRUE(checked) << checked.error().text();
    }
  }
}

// A read under a context stops at the context's end with its error.
TEST(ReadAll, UnderAContext) {
  Dir d;
  std::string big(300000, 'x');
  const std::string path = d.Write("big", big);
  {
    auto [ctx, cancel] = context::WithTimeout(context::Background(), std::chrono::hours(1));
    context::CancelOnExit guard(cancel);
    auto f = Open(path);
    ASSERT_TRUE(f);
    // The limit is below the file's 300000 bytes and no multiple of the piece size, so the last
    // request has to be cut to 3393 bytes.
    auto got = f->ReadAll(ctx, 200001);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->size(), 200001u);
  }
  {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    // The context is done before the read starts, so the check ahead of the first piece must
    // already stop it.
    cancel();
    auto f = Open(path);
    ASSERT_TRUE(f);
    auto got = f->ReadAll(ctx, big.size() + 1);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errors::Is(got.error(), errors::ErrCanceled)) << got.error().text();
  }
  {
    auto [ctx, cancel] = context::WithDeadline(context::Background(), context::Clock::now());
    context::CancelOnExit guard(cancel);
    // Waiting until the context is done keeps the result from depending on how soon the deadline
    // is noticed.
    ctx.Wait();
    auto f = Open(path);
    ASSERT_TRUE(f);
    auto got = f->ReadAll(ctx, big.size() + 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "context deadline exceeded");
    EXPECT_TRUE(errors::Is(got.error(), errors::ErrDeadlineExceeded));
  }
}

TEST(RealPath, ResolvesLinksAndRefusesNUL) {
  Dir d;
  d.Write("a.txt", "x");
  // The link target is relative, so it resolves against the directory holding the link.
  ASSERT_EQ(symlink("a.txt", (d.path() + "/link").c_str()), 0);
  // The temporary directory may itself lie behind a link, so the expected path is built from its
  // resolved form.
  auto real_dir = RealPath(d.path());
  ASSERT_TRUE(real_dir);
  auto got = RealPath(d.path() + "/link");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, *real_dir + "/a.txt");

  // Cut at the NUL, this path would name the existing a.txt and resolve without an error.
  const std::string cut = d.path() + "/a.txt" + std::string(1, '\0');
  auto nul = RealPath(cut);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "lstat " + cut + ": no such file or directory");
  EXPECT_TRUE(errors::Is(nul.error(), errors::ErrNotExist));
  EXPECT_FALSE(RealPath(d.path() + "/none"));
}

}  // namespace
}  // namespace core::file
