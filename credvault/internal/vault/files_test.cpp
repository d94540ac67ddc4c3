/*
 * Exercises the vault's file helpers on real files, each test in its own temporary directory:
 * whole-file writes, exclusive creation, the data directory lock and the trust check on paths. A
 * test lays out its files, calls the helpers, then looks at what is left on disk. Error texts are
 * compared exactly or by their fixed parts, so rewording a message in the helpers breaks these
 * tests.
 */
#include "credvault/internal/vault/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tempdir/tempdir.h"

namespace credvault::vault {
namespace {

namespace errors = core::errors;

TEST(Files, AtomicWritesAndExclusiveCreation) {
  testsupport::TempDir tmp;
  const std::string path = tmp.Path("d/f.json");
  ASSERT_TRUE(MkdirAll(tmp.Path("d"), 0700));
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  ASSERT_TRUE(WriteFileAtomic(path, "two"));
  EXPECT_EQ(*ReadFile(path), "two");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // No mode was passed to WriteFileAtomic, so this pins its default. The mask drops the file type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The path already holds "two", so creation must fail with ErrExist and leave that content as it
  // was.
  auto again = CreateFileExclusive(path, "three");
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), errors::ErrExist));
  EXPECT_EQ(*ReadFile(path), "two");
  ASSERT_TRUE(CreateFileExclusive(tmp.Path("d/new"), "fresh"));
  EXPECT_EQ(*ReadFile(tmp.Path("d/new")), "fresh");
  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.Path("d"))) {
    (void)e;
    ++entries;
  }
  // The two are f.json and new. The iterator also reports dot files, so a hidden leftover would
  // raise the count.
  EXPECT_EQ(entries, 2u);

  auto missing = ReadFile(tmp.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist));
  EXPECT_EQ(missing.error().text(), "open " + tmp.Path("nope") + ": no such file or directory");
  // With the parent directory absent, the error must name the path the caller asked for, not a
  // temporary name.
  auto no_dir = WriteFileAtomic(tmp.Path("absent/f"), "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "open " + tmp.Path("absent/f") + ": no such file or directory");
}

TEST(Files, LockClearsLitterOfKilledWriters) {
  testsupport::TempDir tmp;
  tmp.Write("v/secrets.json", "{}");
  tmp.Write("v/.secrets.json.tmp-a1B2c3", "half");
  tmp.Write("v/.token-cache.json.tmp-zzzzzz", "half");
  // The two removed names end in six characters after ".tmp-"; this one has eight and must survive
  // the sweep.
  tmp.Write("v/.keep.tmp-toolong1", "not ours");
  {
    auto lock = DataDirLock::Acquire(tmp.Path("v"));
    ASSERT_TRUE(lock);
    // A second holder has to wait: with a short limit it gives up.
    auto second = DataDirLock::Acquire(tmp.Path("v"), std::chrono::milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("锁定凭据目录失败："), std::string::npos);
  }
  EXPECT_TRUE(DataDirLock::Acquire(tmp.Path("v"), std::chrono::milliseconds(50)));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("v/.secrets.json.tmp-a1B2c3")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("v/.token-cache.json.tmp-zzzzzz")));
  EXPECT_TRUE(std::filesystem::exists(tmp.Path("v/.keep.tmp-toolong1")));
  EXPECT_TRUE(std::filesystem::exists(tmp.Path("v/secrets.json")));
}

TEST(Files, LockDataDirCreatesThePrivateDirectory) {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv dir("RAVU_CREDVAULT_DIR", tmp.Path("a/b/vault"));
  auto lock = LockDataDir();
  ASSERT_TRUE(lock) << lock.error().text();
  struct stat st;
  ASSERT_EQ(stat(tmp.Path("a/b/vault").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A place the vault trusts through a link (its directory, its files) and
// that others can write: chmod goes to the target only when that is the
// user's own file or directory and not the system's; every other link is
// removed. The test only reads the mend; nothing under /dev or /tmp changes.
TEST(Files, LinkMendsNeverChangeWhatIsNotTheUsers) {
  testsupport::TempDir tmp;
  const std::string link = tmp.Path("link");
  // The temporary directory may itself lie behind a link, and the messages show the resolved
  // target, so the expected path is resolved too.
  const std::string real = std::filesystem::canonical(tmp.path()).string() + "/real";
  struct Case {
    std::string what;
    std::string target;
    std::function<void()> make;
    std::string fix;
  };
  std::vector<Case> cases = {
      {"the user's own file", real,
       [&] {
         tmp.Write("real", "{}");
         // Set explicitly because the umask would strip write bits from a newly created file.
         chmod(real.c_str(), 0666);
       },
       "chmod go-w " + real},
      {"the device /dev/null", "/dev/null", [] {}, "rm " + link},
      {"a FIFO of the user's", real,
       [&] {
         ASSERT_EQ(mkfifo(real.c_str(), 0600), 0);
         chmod(real.c_str(), 0666);
       },
       "rm " + link},
  };
  struct stat shared;
  // The case needs a target that group or others can write, so it joins only where /tmp is one.
  if (stat("/tmp", &shared) == 0 && (shared.st_mode & 022) != 0) {
    cases.push_back({"the shared directory /tmp", "/tmp", [] {}, "rm " + link});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::filesystem::create_symlink(c.target, link);
    auto refused = CheckTrustedPath(link, kDataDirRule);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errors::Is(refused.error(), ErrUntrusted));
    const std::string text = refused.error().text();
    EXPECT_TRUE(text.starts_with("凭据目录或文件不可信：" + link + " 是符号链接，它指向的 " +
                                 std::filesystem::canonical(c.target).string() + " "))
        << text;
    EXPECT_TRUE(text.ends_with("，拒绝使用\n  修复：" + c.fix)) << text;
    // remove acts on the link itself, so /dev/null and /tmp stay. Both names must be gone before
    // the next round reuses them.
    std::filesystem::remove(link);
    std::filesystem::remove(real);
  }
}

}  // namespace
}  // namespace credvault::vault
