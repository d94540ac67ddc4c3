// Readers that share a database file with other connections: SQLite's lock
// makes them wait within their context, never fail at once.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"
#include "market-sdk/internal/filesync/database.h"
#include "testing/generation/generation.h"

namespace market_sdk::filesync {
namespace {

using namespace std::chrono_literals;

const core::context::Context bg = core::context::Background();

testsupport::Database numbers(int64_t count, bool wal) {
  testsupport::Database db;
  db.tables.push_back({"n", {{"i", "INTEGER"}}, {}});
  for (int64_t i = 1; i <= count; ++i) db.tables[0].rows.push_back({i});
  db.wal = wal;
  return db;
}

// The sum of n.i through `db`, or the error's text.
std::string sum(filesync::Database& db, const core::context::Context& ctx,
                const std::string& table = "n") {
  auto rows = db.Query(ctx, "SELECT sum(i) FROM " + table);
  if (!rows) return rows.error().text();
  auto more = rows->Next();
  if (!more) return more.error().text();
  if (!*more) return "no row";
  return std::to_string(*rows->Int64(0));
}

// A dozen readers open a freshly shipped WAL-mode database at once: the
// first recovers its -wal under an exclusive lock while the others wait.
// Many rounds, each on new copies, so that the readers meet that lock.
TEST(WALReaders, ManyAtOnceAllAnswer) {
  constexpr int kRounds = 25;
  constexpr int kReaders = 12;
  const std::string want = std::to_string(2000 * 2001 / 2);
  testsupport::GenerationRoot tmp;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    const std::string dir = tmp.root() + "/r" + std::to_string(round);
    testsupport::WriteDatabase(dir + "/main.db3", numbers(2000, true));
    testsupport::WriteDatabase(dir + "/names.db3", numbers(2000, true));
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&, r] {
        auto [ctx, cancel] = core::context::WithTimeout(bg, 30s);
        core::context::CancelOnExit done(cancel);
        auto db = filesync::Database::OpenReadOnly(dir, "main.db3");
        std::string got = sum(db, ctx);
        // Half of them also copy the second database in, as the search
        // does with the name history.
        if (got == want && r % 2 == 1) {
          auto attached = db.AttachCopy(ctx, "names", dir + "/names.db3", 1 << 20);
          got = attached ? sum(db, ctx, "names.n") : attached.error().text();
        }
        if (got != want) {
          std::lock_guard lock(mu);
          failures.push_back(got);
        }
      });
    }
    for (auto& t : readers) t.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds * kReaders
                                << " readers failed, the first with: " << failures.front();
}

// Another connection holds the file's exclusive lock (as a writer of a
// rollback-journal database does while it commits).
class Locker {
 public:
  explicit Locker(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "lock " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Locker() { sqlite3_close(db_); }
  void Release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

// A reader that meets the lock waits for as long as its context allows:
// it answers once the lock goes, and fails with the context's error when
// the context ends first, whether it runs a statement, opens the file or
// copies another file in.
TEST(LockedFile, ReaderWaitsWithinItsContext) {
  testsupport::GenerationRoot tmp;
  const std::string dir = tmp.root();
  testsupport::WriteDatabase(dir + "/main.db3", numbers(10, false));
  testsupport::WriteDatabase(dir + "/other.db3", numbers(4, false));
  enum class Read { kStatement, kPing, kCopy };
  enum class End { kRelease, kDeadline, kCancel };
  struct Case {
    const char* name;
    Read read;
    End end;
    std::string want;
  } cases[] = {
      {"statement, lock released", Read::kStatement, End::kRelease, "55"},
      {"statement, deadline first", Read::kStatement, End::kDeadline, "context deadline exceeded"},
      {"statement, cancelled", Read::kStatement, End::kCancel, "context canceled"},
      {"ping, lock released", Read::kPing, End::kRelease, "ok"},
      {"ping, deadline first", Read::kPing, End::kDeadline, "context deadline exceeded"},
      {"copy, lock released", Read::kCopy, End::kRelease, "10"},
      {"copy, deadline first", Read::kCopy, End::kDeadline, "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = core::context::WithTimeout(bg, c.end == End::kDeadline ? 200ms : 30s);
    core::context::CancelOnExit done(cancel);
    Locker locker(dir + (c.read == Read::kCopy ? "/other.db3" : "/main.db3"));
    // Ends the wait from outside once the reader is surely in it.
    std::thread ender([&] {
      std::this_thread::sleep_for(200ms);
      if (c.end == End::kRelease) locker.Release();
      if (c.end == End::kCancel) cancel();
    });
    auto db = filesync::Database::OpenReadOnly(dir, "main.db3");
    std::string got;
    if (c.read == Read::kStatement) {
      got = sum(db, ctx);
    } else if (c.read == Read::kPing) {
      auto pinged = db.Ping(ctx);
      got = pinged ? "ok" : pinged.error().text();
    } else {
      auto attached = db.AttachCopy(ctx, "other", dir + "/other.db3", 1 << 20);
      got = attached ? sum(db, ctx, "other.n") : attached.error().text();
    }
    ender.join();
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace market_sdk::filesync
