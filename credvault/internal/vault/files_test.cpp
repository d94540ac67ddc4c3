#include "credvault/internal/vault/files.h"

#include <sys/stat.h>

#include <filesystem>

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
  EXPECT_EQ(st.st_mode & 0777, 0600u);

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
  EXPECT_EQ(entries, 2u);

  auto missing = ReadFile(tmp.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist));
  EXPECT_EQ(missing.error().text(), "open " + tmp.Path("nope") + ": no such file or directory");
  auto no_dir = WriteFileAtomic(tmp.Path("absent/f"), "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text(), "open " + tmp.Path("absent/f") + ": no such file or directory");
}

TEST(Files, LockClearsLitterOfKilledWriters) {
  testsupport::TempDir tmp;
  tmp.Write("v/secrets.json", "{}");
  tmp.Write("v/.secrets.json.tmp-a1B2c3", "half");
  tmp.Write("v/.token-cache.json.tmp-zzzzzz", "half");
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

}  // namespace
}  // namespace credvault::vault
