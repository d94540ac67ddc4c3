/*
 * Reads SQLite files without changing them, turning rows into typed values with errors that name
 * the column. A connection opens lazily: Ping, Query and AttachCopy all go through ensureOpen, and
 * Exec is a Query drained to its end. Query hands the statement to a Rows, whose Next steps it and
 * whose getters read the current row. The caller's context reaches SQLite through a progress
 * handler and a busy handler, which belong to the connection and not to the statement. A second
 * Query therefore replaces the context of the first, so finish and destroy one Rows before
 * starting another on the same Database.
 */
#include "market-sdk/internal/filesync/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/file/file.h"
#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "core/text/unicode.h"

namespace market_sdk::filesync {

namespace errors = core::errors;
namespace fmt = core::fmt;

// Builds the URI one byte at a time, escaping the characters that would change how SQLite splits
// or decodes it, so "a#1%.db" becomes "file:a%231%25.db?mode=ro". The query part is appended last
// and unescaped, since its "?" must act as the separator.
std::string ReadOnlyURI(std::string_view path) {
  // SQLite decodes %HH in the path and ends it at "?" or "#".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += "?mode=ro";
  return uri;
}

// Doubles each embedded quote and wraps the result in quotes, so a"b becomes "a""b" and stays one
// identifier inside a larger statement.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Touches no file: it only records the joined path. A missing or unreadable file shows up at the
// first Ping, Query or AttachCopy.
Database Database::OpenReadOnly(std::string_view dir, std::string_view file) {
  return Database(core::filepath::Join(dir, file));
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Taking the handle and leaving null behind gives the connection exactly one owner to close it.
// The sqlite3 pointer itself does not change, so a Rows that borrowed it still points at the same
// connection.
Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)),
      db_(std::exchange(other.db_, nullptr)),
      maxValueBytes_(other.maxValueBytes_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    path_ = std::move(other.path_);
    db_ = std::exchange(other.db_, nullptr);
    maxValueBytes_ = other.maxValueBytes_;
  }
  return *this;
}

errors::Status CheckDatabaseFile(std::string_view path) {
  const std::string file(path);
  // SQLite opens an existing rollback journal to see whether it is hot, and
  // a -wal with its -shm index to read a WAL-mode file; one it cannot open
  // for writing it opens read-only, and on a FIFO that waits for a writer.
  for (const std::string& p : {file, file + "-journal", file + "-wal", file + "-shm"}) {
    // Just the "not a regular file" answer is a refusal. Other errors pass, because the journal,
    // -wal and -shm files are often absent; a missing main file is left for the later open to
    // report.
    auto st = core::file::CheckRegular(p);
    if (!st && errors::Is(st.error(), core::file::ErrNotRegular)) return st;
  }
  return {};
}

namespace {

// Checked every 1000 virtual-machine steps: a non-zero answer interrupts.
int stopWhenDone(void* ctx) {
  return static_cast<const core::context::Context*>(ctx)->Done() ? 1 : 0;
}

constexpr int kProgressSteps = 1000;

// Called while another connection holds a lock this one needs: a non-zero
// answer tries again after the pause, zero gives up (SQLITE_BUSY). The
// pause grows from 1 ms to 32 ms, and ends early when the context does.
int waitForLock(void* ctx, int tries) {
  // Capping the exponent at 5 bounds the pause and keeps the shift in range: tries 0 waits 1 ms,
  // tries 3 waits 8 ms, and tries 5 or 40 both wait 32 ms.
  const auto pause = std::chrono::milliseconds(1 << std::min(tries, 5));
  return static_cast<const core::context::Context*>(ctx)->WaitFor(pause) ? 0 : 1;
}

// Ties the connection's long waits to *ctx, or unties them (null): a
// statement stops and a lock wait ends once the context is done.
void watch(sqlite3* db, const core::context::Context* ctx) {
  // SQLite takes a plain void pointer, hence the cast; both callbacks turn it back into a const
  // Context. The pointer is kept, not copied, so the context must stay alive until watch is called
  // with null.
  void* arg = const_cast<core::context::Context*>(ctx);
  sqlite3_progress_handler(db, ctx != nullptr ? kProgressSteps : 0,
                           ctx != nullptr ? stopWhenDone : nullptr, arg);
  sqlite3_busy_handler(db, ctx != nullptr ? waitForLock : nullptr, arg);
}

// The failure of a call that returned rc: the context's error when the
// context ended it (an interrupted statement, a lock wait given up),
// SQLite's message otherwise.
errors::Error failureOf(sqlite3* db, int rc, const core::context::Context& ctx) {
  // The low byte is the primary result code, so extended codes match too: 261 is 256 + 5, a form
  // of SQLITE_BUSY (5). If the context is still live, SQLite's own message is used.
  if ((rc & 0xFF) == SQLITE_INTERRUPT || (rc & 0xFF) == SQLITE_BUSY) {
    if (auto err = ctx.Err()) return *err;
  }
  return errors::Error::New(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

errors::Error Database::lastError() const {
  return errors::Error::New(db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

// Opens the connection on first use and does nothing afterwards. db_ is set only after a
// successful open, so a failed attempt leaves it null and the next call tries again.
errors::Status Database::ensureOpen() {
  if (db_ != nullptr) return {};
  RETURN_IF_ERROR(CheckDatabaseFile(path_));
  sqlite3* db = nullptr;
  // The URI's mode=ro keeps the file read-only (and never creates it);
  // the connection itself may write to in-memory copies it attaches.
  int rc = sqlite3_open_v2(ReadOnlyURI(path_).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI,
                           nullptr);
  if (rc != SQLITE_OK) {
    auto err = errors::Error::New(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands back a handle even when opening fails, and it must still be closed;
    // closing null does nothing. The error text is taken first because it lives in that handle.
    sqlite3_close_v2(db);
    return errors::Fail(err);
  }
  db_ = db;
  // Applied before any statement runs on the connection; zero or less keeps SQLite's own limit.
  if (maxValueBytes_ > 0) sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, maxValueBytes_);
  return {};
}

errors::Status Database::Ping(const core::context::Context& ctx) {
  if (auto st = ensureOpen(); !st) return st;
  // Only the lock wait is tied to ctx: reading the schema is short.
  sqlite3_busy_handler(db_, waitForLock, const_cast<core::context::Context*>(&ctx));
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, "PRAGMA schema_version", nullptr, nullptr, &msg);
  sqlite3_busy_handler(db_, nullptr, nullptr);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) return errors::Fail(failureOf(db_, rc, ctx));
  return {};
}

errors::Result<Rows> Database::Query(const core::context::Context& ctx, std::string_view sql,
                                     const std::vector<Param>& params) {
  if (auto err = ctx.Err()) return errors::Fail(*err);
  if (auto st = ensureOpen(); !st) return errors::Fail(st.error());
  // Preparing reads the schema, so it may meet a lock too.
  auto held = std::make_unique<core::context::Context>(ctx);
  watch(db_, held.get());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  // Empty or comment-only SQL prepares without error but yields no statement. No Rows exists yet
  // at this point, so the handlers are untied by hand.
  if (rc != SQLITE_OK || stmt == nullptr) {
    auto err =
        rc != SQLITE_OK ? failureOf(db_, rc, *held) : errors::Error::New("no statement to run");
    watch(db_, nullptr);
    return errors::Fail(err);
  }
  // From here rows owns the statement and the context, so each early return below finalizes the
  // one and unties the other through its destructor.
  Rows rows(db_, stmt, std::move(held));
  // tail points just past the first statement, inside sql. Whitespace may follow; anything else is
  // refused, even a comment after the semicolon.
  if (tail != nullptr &&
      !core::text::TrimSpace(std::string_view(tail, sql.data() + sql.size() - tail)).empty()) {
    return errors::Fail(errors::Error::New("one statement per call"));
  }
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
    return errors::Fail(fmt::Errorf("statement takes %d parameters, got %d",
                                    sqlite3_bind_parameter_count(stmt), params.size()));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds at 1.
    const int at = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt, at, *n);
    } else {
      const auto& s = std::get<std::string>(params[i]);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so params need not outlive this call while
      // the Rows is still being read.
      rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return errors::Fail(lastError());
  }
  return rows;
}

// Steps the statement until it is done, discarding any rows, because preparing it alone has no
// effect. The Rows is destroyed on return, which unties ctx.
errors::Status Database::Exec(const core::context::Context& ctx, std::string_view sql,
                              const std::vector<Param>& params) {
  auto rows = Query(ctx, sql, params);
  RETURN_IF_ERROR(rows);
  for (;;) {
    auto more = rows->Next();
    RETURN_IF_ERROR(more);
    if (!*more) return {};
  }
}

// Loads another database file into memory under the name schema, so later queries can use it
// beside the main one. It checks the file, attaches an empty in-memory database, then copies the
// pages across with SQLite's backup interface.
errors::Status Database::AttachCopy(const core::context::Context& ctx, std::string_view schema,
                                    std::string_view path, int64_t max_bytes) {
  if (auto st = ensureOpen(); !st) return st;
  struct stat info;
  const std::string file(path);
  RETURN_IF_ERROR(CheckDatabaseFile(file));
  if (::stat(file.c_str(), &info) != 0) return errors::Fail(errors::FromErrno("stat", file, errno));
  // Checked before opening, so an oversized file is never loaded; a size equal to max_bytes
  // passes.
  if (info.st_size > max_bytes) {
    return errors::Fail(fmt::Errorf("%s is larger than %d bytes", file, max_bytes));
  }
  sqlite3* src = nullptr;
  int rc = sqlite3_open_v2(ReadOnlyURI(core::filepath::Clean(file)).c_str(), &src,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  // Owns src from here on, including after a failed open, and closes it on every return, after the
  // backup has been finished.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> src_closer(src, sqlite3_close_v2);
  if (rc != SQLITE_OK) return errors::Fail(errors::Error::New(sqlite3_errmsg(src)));
  watch(src, &ctx);
  int page_size = 0;
  char* msg = nullptr;
  rc = sqlite3_exec(
      src, "PRAGMA page_size",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = values[0] != nullptr ? std::atoi(values[0]) : 0;
        return 0;
      },
      &page_size, &msg);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) return errors::Fail(failureOf(src, rc, ctx));
  const std::string quoted = QuoteIdentifier(schema);
  // An attach that fails, for instance because the name is taken, returns at once with nothing to
  // undo. Once it succeeds, failures are gathered in copied instead of returned, so that control
  // reaches the DETACH.
  if (auto st = Exec(ctx, "ATTACH DATABASE ':memory:' AS " + quoted); !st) return st;
  // An in-memory copy must use the source's page size.
  auto copied = Exec(ctx, "PRAGMA " + quoted + ".page_size = " + std::to_string(page_size));
  if (copied) {
    // The backup interface takes the bare schema name, not SQL, so the quoted form would not
    // match. A failed init leaves its error on the destination connection, which is what lastError
    // reads.
    sqlite3_backup* backup = sqlite3_backup_init(db_, std::string(schema).c_str(), src, "main");
    if (backup == nullptr) {
      copied = errors::Fail(lastError());
    } else {
      // -1 asks for all pages in one step, so success is SQLITE_DONE and not SQLITE_OK. A lock on
      // the source is waited for through the handler set on src above.
      rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) copied = errors::Fail(failureOf(nullptr, rc, ctx));
    }
  }
  // Detached whatever the context says: nothing half-copied stays.
  if (!copied) (void)Exec(core::context::Background(), "DETACH DATABASE " + quoted);
  return copied;
}

namespace {

const char* typeName(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// Tells apart a number too large for its type from text that is no number; any other parse error
// counts as the latter.
std::string_view reasonOf(const errors::Error& err) {
  return errors::Is(err, core::strconv::ErrRange) ? "value out of range" : "invalid syntax";
}

}  // namespace

Rows::Rows(sqlite3* db, sqlite3_stmt* stmt, std::unique_ptr<core::context::Context> ctx)
    : db_(db), stmt_(stmt), ctx_(std::move(ctx)) {}

Rows::~Rows() { release(); }

// Unties the handlers first, since they point into ctx_, which may be destroyed or replaced right
// after. A null stmt_ makes a second call, or one on a moved-from Rows, do nothing.
void Rows::release() {
  if (stmt_ != nullptr) {
    watch(db_, nullptr);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Rows::Rows(Rows&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      ctx_(std::move(other.ctx_)),
      done_(other.done_) {}

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    // Must come before ctx_ is overwritten: the old handlers still point at the old context.
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    ctx_ = std::move(other.ctx_);
    done_ = other.done_;
  }
  return *this;
}

// True means a row is ready for the getters, false means the end. A context that has ended is
// reported before stepping.
errors::Result<bool> Rows::Next() {
  if (done_ || stmt_ == nullptr) return false;
  if (auto err = ctx_->Err()) return errors::Fail(*err);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Set on the end and on failure alike, because stepping a finished statement again could restart
  // it. After a failure, further calls return false and do not repeat the error.
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  return errors::Fail(failureOf(db_, rc, *ctx_));
}

int Rows::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Rows::ColumnName(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  // SQLite returns null for an index out of range, and a std::string must not be built from null.
  return name != nullptr ? name : "";
}

// Gives the getters one message form, such as: sql: Scan error on column index 2, name "size":
// converting NULL to int64 is unsupported.
errors::Error Rows::scanError(int i, std::string_view reason) const {
  return fmt::Errorf("sql: Scan error on column index %d, name %q: %s", i, ColumnName(i), reason);
}

// Reads any column as text, with nullopt for NULL alone. Numbers are formatted here, not by
// SQLite, so the column keeps its stored type for a later read.
std::optional<std::string> Rows::NullText(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
      return fmt::FormatFloat(sqlite3_column_double(stmt_, i), 'g', -1);
    default: {
      // The pointer is fetched before the length, the order SQLite advises. The explicit length
      // keeps embedded zero bytes, and an empty blob, whose pointer is null, gives an empty string
      // and not nullopt.
      const void* p = sqlite3_column_blob(stmt_, i);
      int n = sqlite3_column_bytes(stmt_, i);
      if (p == nullptr || n <= 0) return std::string();
      return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
    }
  }
}

errors::Result<std::optional<int64_t>> Rows::NullInt64(int i) const {
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) return std::optional<int64_t>();
  if (type == SQLITE_INTEGER) return std::optional<int64_t>(sqlite3_column_int64(stmt_, i));
  // Texts and reals convert only when their text is a whole decimal number:
  // 12.0 reads as 12, 12.5 fails.
  std::string text = *NullText(i);
  auto v = core::strconv::ParseInt(text, 10, 64);
  if (!v) {
    return errors::Fail(scanError(i, fmt::Sprintf("converting %s %q to int64: %s", typeName(type),
                                                  text, reasonOf(v.error()))));
  }
  return std::optional<int64_t>(*v);
}

errors::Result<int64_t> Rows::Int64(int i) const {
  auto v = NullInt64(i);
  RETURN_IF_ERROR(v);
  // NULL is a success with no value in NullInt64; here it becomes an error.
  if (!v->has_value()) return errors::Fail(scanError(i, "converting NULL to int64 is unsupported"));
  return **v;
}

// Takes reals and integers directly and parses texts and blobs, then applies one finiteness check
// to whatever came out.
errors::Result<std::optional<double>> Rows::NullFloat64(int i) const {
  const int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL) return std::optional<double>();
  double v = 0;
  if (type == SQLITE_FLOAT) {
    v = sqlite3_column_double(stmt_, i);
  } else if (type == SQLITE_INTEGER) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    v = static_cast<double>(sqlite3_column_int64(stmt_, i));
  } else {
    std::string text = *NullText(i);
    auto parsed = core::strconv::ParseFloat(text, 64);
    if (!parsed) {
      return errors::Fail(
          scanError(i, fmt::Sprintf("converting %s %q to float64: %s", typeName(type), text,
                                    reasonOf(parsed.error()))));
    }
    v = *parsed;
  }
  // An infinite or undefined ratio cannot be written out later: refuse it here.
  if (!std::isfinite(v)) {
    return errors::Fail(
        scanError(i, fmt::Sprintf("converting %s %s to float64: not a finite number",
                                  typeName(type), fmt::FormatFloat(v, 'g', -1))));
  }
  return std::optional<double>(v);
}

// Numbers come back in their text form; NULL is the one value refused, so callers that expect it
// should use NullText.
errors::Result<std::string> Rows::Text(int i) const {
  auto v = NullText(i);
  if (!v) return errors::Fail(scanError(i, "converting NULL to string is unsupported"));
  return std::move(*v);
}

}  // namespace market_sdk::filesync
