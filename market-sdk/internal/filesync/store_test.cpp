/*
 * Runs the store against real directories below a GenerationRoot, with no mocked file system.
 * NewStore is tested for the directories it creates and the roots it refuses, Current for how it
 * reads and judges the CURRENT pointer, and Describe for its counts, sizes and time. Generations
 * and pointers are written from the tests, as an outside publisher would do. Error texts are
 * compared whole, so a change of wording or of escaping in the store shows up here.
 */
#include "market-sdk/internal/filesync/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "core/errors/errors.h"
#include "testing/generation/generation.h"

namespace market_sdk::filesync {
namespace {

using testsupport::GenerationRoot;

// Fills each named file with the given number of 'x' bytes, so a generation's expected byte total
// is the sum of the sizes in the list.
testsupport::Generation files(std::initializer_list<std::pair<const char*, size_t>> sizes) {
  testsupport::Generation g;
  for (const auto& [name, size] : sizes) g.files[name] = std::string(size, 'x');
  return g;
}

// The mask is pinned because mkdir clears the umask's bits from the mode asked for: 0750 under 022
// stays 0750, while a caller's mask of 077 would leave 0700 and fail the check.
TEST(NewStore, CreatesGenerationsWithMode0750) {
  GenerationRoot tmp;
  // The umask belongs to the whole process. It is put back right after NewStore, before the first
  // ASSERT that could leave the test early.
  const mode_t old = ::umask(022);
  const std::string root = tmp.root() + "/not/yet/there";
  auto store = NewStore(root);
  ::umask(old);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(store->root(), root);
  struct stat st;
  ASSERT_EQ(::stat((root + "/generations").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Keeps the nine permission bits; st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Opening again is fine.
  EXPECT_TRUE(NewStore(root).has_value());
}

TEST(NewStore, Failures) {
  GenerationRoot tmp;
  for (const char* blank : {"", "  ", "\t\n"}) {
    auto store = NewStore(blank);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().text(), "live directory is required");
  }
  // A plain file stands where the root should be. mkdirAll starts at plain/generations, goes up to
  // plain, finds it is no directory and stops, so the error names the parent and not generations.
  testsupport::WriteFile(tmp.root() + "/plain", "");
  auto store = NewStore(tmp.root() + "/plain");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().text(), "mkdir " + tmp.root() + "/plain: not a directory");
}

// Each case writes one pointer text and checks either the id and directory or the whole error. The
// NUL case passes its length, 9, because a plain C string would end at the NUL, and splits the
// literal so that the digits after \0 are not read as part of an octal escape.
TEST(StoreCurrent, PointerCases) {
  struct Case {
    const char* name;
    std::optional<std::string> current;  // absent: no CURRENT file
    std::string want_id;                 // empty: an error
    std::string want_error;              // "$G" stands for the generations directory
    bool not_exist = false;              // the error matches ErrNotExist
  } cases[] = {
      {"good", "20240105\n", "20240105", ""},
      {"padded", "\t 20240105 \r\n", "20240105", ""},
      {"absent", std::nullopt, "",
       "no generation published: open $G/CURRENT: no such file or directory", true},
      {"blank", "  \n", "", "the CURRENT pointer is empty"},
      {"missing directory", "20991231", "",
       "published generation 20991231 is missing: stat $G/20991231: no such file or directory",
       true},
      // The pointer's text is shown escaped: it cannot start a line.
      {"control characters", "gen\x1b[2J\r\nforged\u202e\n", "",
       "published generation gen\\x1b[2J\\r\\nforged\\u202e is missing: stat "
       "$G/gen\\x1b[2J\\r\\nforged\\u202e: no such file or directory",
       true},
      {"parent", "..", "",
       "published generation \"..\" is missing: the pointer must name one directory", true},
      {"dot", ".", "", "published generation \".\" is missing: the pointer must name one directory",
       true},
      {"escape", "../../20240105", "",
       "published generation \"../../20240105\" is missing: the pointer must name one directory",
       true},
      {"nested", "20240105/sub", "",
       "published generation \"20240105/sub\" is missing: the pointer must name one directory",
       true},
      {"backslash", "..\\20240105", "",
       "published generation \"..\\\\20240105\" is missing: the pointer must name one directory",
       true},
      {"nul",
       std::string("2024\0"
                   "0105",
                   9),
       "", "published generation \"2024\\x000105\" is missing: the pointer must name one directory",
       true},
  };
  // Every case gets a new root, so no pointer is left over from the case before and "absent"
  // really has no CURRENT.
  for (const auto& c : cases) {
    GenerationRoot tmp;
    tmp.Write("20240105", files({{"a", 1}}));
    // This directory exists on purpose: the "nested" case is then refused for the slash in its
    // pointer, not because the target is missing.
    tmp.Write("20240105/sub", files({{"b", 1}}));
    if (c.current) tmp.SetCurrent(*c.current);
    auto store = NewStore(tmp.root());
    ASSERT_TRUE(store.has_value());
    auto cur = store->Current();
    if (c.want_id.empty()) {
      ASSERT_FALSE(cur.has_value()) << c.name;
      std::string want = c.want_error;
      // One replacement is enough, as no expected text holds "$G" twice.
      if (auto at = want.find("$G"); at != std::string::npos) {
        want.replace(at, 2, tmp.generations());
      }
      EXPECT_EQ(cur.error().text(), want) << c.name;
      // Checked in both directions: a blank pointer must not match ErrNotExist, while a refused or
      // dangling one must.
      EXPECT_EQ(core::errors::Is(cur.error(), core::errors::ErrNotExist), c.not_exist) << c.name;
    } else {
      ASSERT_TRUE(cur.has_value()) << c.name << ": " << cur.error().text();
      EXPECT_EQ(cur->id, c.want_id);
      EXPECT_EQ(cur->dir, tmp.dir(c.want_id));
    }
  }
}

// A pointer is read within a bound, as a regular file only: neither a huge
// file nor a device can exhaust the memory, nor a FIFO block the caller.
// Each counts as a missing pointer.
TEST(StoreCurrent, PointerThatNamesNoDirectory) {
  GenerationRoot tmp;
  tmp.Write("20240105", files({{"a", 1}}));
  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  const std::string pointer = tmp.generations() + "/CURRENT";
  const std::string no = "no generation published: ";
  // Declared outside the table so that the FIFO object outlives the lambda that makes it and is
  // still there when Current runs.
  std::optional<testsupport::Fifo> fifo;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string want;
    bool not_exist;
  } cases[] = {
      {"64 MiB",
       [&] {
         // truncate extends the empty file to 67,108,864 bytes without the test having to write
         // them.
         tmp.SetCurrent("");
         ASSERT_EQ(::truncate(pointer.c_str(), off_t{64} << 20), 0);
       },
       no + "read " + pointer + ": the pointer is longer than 4096 bytes", true},
      {"padded past the bound",
       [&] { tmp.SetCurrent("20240105" + std::string(4089, '\n')); },
       no + "read " + pointer + ": the pointer is longer than 4096 bytes", true},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", pointer.c_str()), 0); },
       no + "read " + pointer + ": not a regular file", true},
      {"FIFO", [&] { fifo.emplace(pointer); }, no + "read " + pointer + ": not a regular file", true},
      {"directory", [&] { ASSERT_EQ(::mkdir(pointer.c_str(), 0700), 0); },
       no + "read " + pointer + ": is a directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the round before left behind. unlink takes files, links and FIFOs, rmdir takes
    // the directory; the call that does not fit fails, and its result is ignored.
    fifo.reset();
    ::unlink(pointer.c_str());
    ::rmdir(pointer.c_str());
    c.make();
    auto cur = store->Current();
    ASSERT_FALSE(cur.has_value());
    EXPECT_EQ(cur.error().text(), c.want);
    EXPECT_EQ(core::errors::Is(cur.error(), core::errors::ErrNotExist), c.not_exist);
  }
  // Right at the bound the pointer still counts.
  ::rmdir(pointer.c_str());
  // 8 + 4088 = 4096 bytes, exactly the bound. The table's 4089 newlines give 4097, one too many,
  // although trimming would yield the same id.
  tmp.SetCurrent("20240105" + std::string(4088, '\n'));
  auto cur = store->Current();
  ASSERT_TRUE(cur.has_value()) << cur.error().text();
  EXPECT_EQ(cur->id, "20240105");

  fifo.emplace(pointer);
  // Describe calls Current first and hands its error on without a prefix of its own.
  auto d = store->Describe();
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), no + "read " + pointer + ": not a regular file");
}

// One Store object serves both reads, so a cached pointer or id would make the second check fail.
// Both generations exist beforehand; only CURRENT changes in between.
TEST(StoreCurrent, SeesANewPointerAtOnce) {
  GenerationRoot tmp;
  tmp.Publish("a", files({}));
  tmp.Write("b", files({}));
  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->Current()->id, "a");
  tmp.SetCurrent("b");
  EXPECT_EQ(store->Current()->id, "b");
}

TEST(StoreDescribe, CountsFilesBelowTheGeneration) {
  GenerationRoot tmp;
  const std::string dir = tmp.Publish("g1", files({{"one", 10}, {"two", 20}, {"sub/three", 30}}));
  ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/empty/deeper").c_str(), 0755), 0);
  // A link counts once with its own size and is not followed.
  ASSERT_EQ(::symlink("sub", (dir + "/link").c_str()), 0);
  // CURRENT written at a known time.
  const std::string pointer = tmp.generations() + "/CURRENT";
  // The first entry is the access time, the second the modification time. Their nanoseconds
  // differ, so reading the wrong one would be noticed. They are set after Publish, since a later
  // write to CURRENT would replace them.
  struct timespec times[2] = {{1718330400, 5}, {1718330400, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pointer.c_str(), times, 0), 0);

  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  auto d = store->Describe();
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->id, "g1");
  // one, two, sub/three and the link make four; the directories sub, empty and deeper add neither
  // to the count nor to the bytes.
  EXPECT_EQ(d->files, 4);
  EXPECT_EQ(d->bytes, 60 + 3);  // "sub" is three bytes long
  EXPECT_EQ(d->publishedAt.Unix(), 1718330400);
  EXPECT_EQ(d->publishedAt.Nanosecond(), 123456789);
}

// Links are followed at the top and not below it: stat and opendir resolve the generation's own
// directory, while walk looks at the entries inside without following them.
TEST(StoreDescribe, FollowsAGenerationDirectoryThatIsALink) {
  GenerationRoot tmp;
  tmp.Write("real", files({{"a", 7}, {"b", 8}}));
  ASSERT_EQ(::symlink("real", (tmp.generations() + "/live").c_str()), 0);
  tmp.SetCurrent("live\n");
  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  auto d = store->Describe();
  ASSERT_TRUE(d.has_value()) << d.error().text();
  // The id stays the pointer's text; it is not resolved to "real".
  EXPECT_EQ(d->id, "live");
  EXPECT_EQ(d->files, 2);
  EXPECT_EQ(d->bytes, 15);
}

// NewStore creates generations/ but no CURRENT, so a newly opened store fails in this way until
// something is published.
TEST(StoreDescribe, PassesCurrentFailuresOn) {
  GenerationRoot tmp;
  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  auto d = store->Describe();
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), "no generation published: open " + tmp.generations() +
                                  "/CURRENT: no such file or directory");
}

}  // namespace
}  // namespace market_sdk::filesync
