// Read-only access to the SQLite databases of a generation.
//
// OpenReadOnly only prepares the handle: the file is opened by the first
// statement (or Ping), so a missing database fails as that statement does
// ("unable to open database file"). The data source is the URI
// "file:<path>?mode=ro" with `%`, `?` and `#` of the path percent-escaped,
// so any directory name opens the file it names. A database, or a file
// SQLite keeps beside it, that is not a regular file is refused first
// (CheckDatabaseFile).
//
// The handle itself is read-only through its URI; databases attached to it
// as copies (AttachCopy) are writable in memory.
//
// Statements run one at a time under a context: a cancelled or expired
// context stops the running statement, which then fails with the context's
// error. Text parameters are bound, never spliced into the SQL.
//
// Other readers share the files: a reader that meets SQLite's lock (the
// first reader of a WAL-mode database recovers its -wal under an exclusive
// lock; a writer elsewhere may hold one) waits for it, retrying at short,
// growing intervals, for as long as its context allows; when the context
// ends first the statement fails with the context's error. Under a context
// without deadline the wait lasts as long as the lock.
//
// Column readers convert strictly: a NULL where a value is required, or a
// value that does not convert to the asked type (12.5 as an integer, "abc"
// as a real, an infinite real), is an error naming the column.
//
// A Database and its Rows belong to one thread at a time; Rows must not
// outlive the Database that made them.
#ifndef MARKET_SDK_INTERNAL_FILESYNC_DATABASE_H_
#define MARKET_SDK_INTERNAL_FILESYNC_DATABASE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/context/context.h"
#include "core/errors/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace market_sdk::filesync {

// "file:" + the escaped path + "?mode=ro".
std::string ReadOnlyURI(std::string_view path);

// Refuses, without blocking, a database file, or its -journal, -wal or -shm
// beside it, that exists and is not a regular file: SQLite would wait on a
// FIFO. "read <path>: not a regular file" (core::file::ErrNotRegular); a
// missing or unreadable file passes, for SQLite to report. Every open and
// AttachCopy of this package checks it first; a caller that attaches a file
// by a statement checks it itself.
core::errors::Status CheckDatabaseFile(std::string_view path);

// An SQL identifier in double quotes, inner double quotes doubled: any
// table or column name stays one name.
std::string QuoteIdentifier(std::string_view name);

// A bound statement parameter: an integer or a text.
using Param = std::variant<int64_t, std::string>;

class Rows;

class Database {
 public:
  // dir joined with file and cleaned; nothing is opened yet.
  static Database OpenReadOnly(std::string_view dir, std::string_view file);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Statements fail ("string or blob too big") on any text or blob longer
  // than this, so that a hostile file cannot make one value take all
  // memory. Takes effect when the file is opened; SQLite's own bound
  // applies otherwise.
  void SetMaxValueBytes(int bytes) { maxValueBytes_ = bytes; }

  // Opens the file now and reads its schema: fails for a missing file and
  // for one that is not a database. Consults ctx only while it waits for
  // SQLite's lock.
  core::errors::Status Ping(const core::context::Context& ctx);

  // Prepares and binds one statement. Failures to open the file or prepare
  // the statement come here; failures while stepping come from Rows::Next.
  core::errors::Result<Rows> Query(const core::context::Context& ctx, std::string_view sql,
                                   const std::vector<Param>& params = {});
  // Runs one statement to its end, discarding rows.
  core::errors::Status Exec(const core::context::Context& ctx, std::string_view sql,
                            const std::vector<Param>& params = {});

  // Attaches, under `schema`, a private in-memory copy of the database file
  // at `path` (opened read-only; the file is never changed). The copy can
  // take indexes that speed up statements over it. Fails, attaching
  // nothing, for a file larger than max_bytes or one that cannot be copied.
  // Waits for SQLite's lock on the file within ctx, as statements do.
  core::errors::Status AttachCopy(const core::context::Context& ctx, std::string_view schema,
                                  std::string_view path, int64_t max_bytes);

 private:
  explicit Database(std::string path) : path_(std::move(path)) {}
  core::errors::Status ensureOpen();
  core::errors::Error lastError() const;

  std::string path_;
  sqlite3* db_ = nullptr;
  int maxValueBytes_ = 0;  // 0: SQLite's bound
};

class Rows {
 public:
  ~Rows();
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Advances to the next row: true on a row, false at the end.
  core::errors::Result<bool> Next();

  int ColumnCount() const;
  std::string ColumnName(int i) const;

  // Readers of the current row.
  core::errors::Result<int64_t> Int64(int i) const;
  core::errors::Result<std::optional<int64_t>> NullInt64(int i) const;
  core::errors::Result<std::optional<double>> NullFloat64(int i) const;
  core::errors::Result<std::string> Text(int i) const;
  // NULL is empty; numbers are written in their shortest decimal form.
  std::optional<std::string> NullText(int i) const;

 private:
  friend class Database;
  // The statement's connection already watches *ctx (Query ties them).
  Rows(sqlite3* db, sqlite3_stmt* stmt, std::unique_ptr<core::context::Context> ctx);
  core::errors::Error scanError(int i, std::string_view reason) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // On the heap: the progress and busy handlers keep its address while
  // Rows move.
  std::unique_ptr<core::context::Context> ctx_;
  bool done_ = false;
};

}  // namespace market_sdk::filesync

#endif  // MARKET_SDK_INTERNAL_FILESYNC_DATABASE_H_
