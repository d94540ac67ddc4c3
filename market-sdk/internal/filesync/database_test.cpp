/*
 * Runs the read-only SQLite handle, its rows and its attached copies against real files. A typical
 * test writes a database or a deliberately bad file under its own GenerationRoot, opens it, which
 * cannot fail, and then checks what the first statement reports. Error texts are compared in full,
 * so rewording a message in the implementation breaks these tests. Unqualified Database here is
 * the testsupport description of a file to write; the handle under test is always spelled
 * filesync::Database.
 */
#include "market-sdk/internal/filesync/database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "core/errors/errors.h"
#include "core/file/file.h"
#include "core/fmt/fmt.h"
#include "testing/generation/generation.h"

namespace market_sdk::filesync {
namespace {

using testsupport::Database;
using testsupport::SQLValue;

// Has no deadline and is never cancelled, so statements under it end only by themselves.
const core::context::Context bg = core::context::Background();

// Describes a file with one table t, one column v and one row. The value tells which file a handle
// really opened.
Database marker(const std::string& value) {
  Database db;
  db.tables.push_back({"t", {{"v", "TEXT"}}, {{value}}});
  return db;
}

// Turns a failure into text instead of asserting, so that the caller's comparison prints the
// reason. Text(0) is dereferenced unchecked because marker always stores a text, never NULL.
std::string readMarker(const std::string& dir) {
  auto db = filesync::Database::OpenReadOnly(dir, "m.db3");
  auto rows = db.Query(bg, "SELECT v FROM t");
  if (!rows) return "error: " + rows.error().text();
  auto more = rows->Next();
  if (!more || !*more) return "no row";
  return *rows->Text(0);
}

// The percent sign must be escaped along with `?` and `#`: SQLite decodes %41 to A, so c%41 has to
// travel as c%2541 to come back as c%41. Spaces and non-ASCII bytes pass unchanged.
TEST(ReadOnlyURI, EscapesWhatSQLiteWouldReadAsURISyntax) {
  EXPECT_EQ(ReadOnlyURI("/g/20240105/xrxd.db3"), "file:/g/20240105/xrxd.db3?mode=ro");
  EXPECT_EQ(ReadOnlyURI("/a?b#c%41/x.db"), "file:/a%3Fb%23c%2541/x.db?mode=ro");
  EXPECT_EQ(ReadOnlyURI("rel/空 格.db3"), "file:rel/空 格.db3?mode=ro");
}

// Doubling the inner quote keeps the identifier open, so the text after it stays part of the name.
// An empty name still gives a pair of quotes.
TEST(QuoteIdentifier, KeepsOneName) {
  EXPECT_EQ(QuoteIdentifier("SecTable"), "\"SecTable\"");
  EXPECT_EQ(QuoteIdentifier("a\"; DROP TABLE t; --"), "\"a\"\"; DROP TABLE t; --\"");
  EXPECT_EQ(QuoteIdentifier(""), "\"\"");
}

TEST(Database, OddDirectoryNamesOpenTheRightFile) {
  testsupport::GenerationRoot tmp;
  // Decoys sit where the unescaped names would lead.
  testsupport::WriteDatabase(tmp.root() + "/aAb/m.db3", marker("decoy"));
  testsupport::WriteDatabase(tmp.root() + "/q/m.db3", marker("decoy"));
  // Unescaped, a%41b would decode to aAb and read the decoy, while `?` and `#` would cut the path
  // short. x% has no hex digits to decode, and dots... must survive path cleaning. Each file holds
  // its own directory name, so the comparison identifies it.
  for (const char* name : {"a%41b", "q?mode=rw", "h#frag", "空 格", "x%", "dots..."}) {
    const std::string dir = tmp.root() + "/" + name;
    testsupport::WriteDatabase(dir + "/m.db3", marker(name));
    EXPECT_EQ(readMarker(dir), name);
  }
}

TEST(Database, OpensLazilyAndReadOnly) {
  testsupport::GenerationRoot tmp;
  // The missing file goes unnoticed here, and path() already answers; Query and Ping then each
  // report it.
  auto missing = filesync::Database::OpenReadOnly(tmp.root(), "none.db3");
  EXPECT_EQ(missing.path(), tmp.root() + "/none.db3");
  auto rows = missing.Query(bg, "SELECT 1");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().text(), "unable to open database file");
  EXPECT_EQ(missing.Ping(bg).error().text(), "unable to open database file");

  testsupport::WriteFile(tmp.root() + "/text.db3", "this is not a database, only some bytes");
  // Only reading the content reveals that it is no database, which Ping forces by reading the
  // schema.
  auto text = filesync::Database::OpenReadOnly(tmp.root(), "text.db3");
  EXPECT_EQ(text.Ping(bg).error().text(), "file is not a database");

  testsupport::WriteDatabase(tmp.root() + "/m.db3", marker("x"));
  // The extra /./ goes through path cleaning and must still lead to the same file.
  auto db = filesync::Database::OpenReadOnly(tmp.root() + "/./", "m.db3");
  EXPECT_TRUE(db.Ping(bg).has_value());
  auto write = db.Exec(bg, "CREATE TABLE u(x)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().text(), "attempt to write a readonly database");
}

// SQLite opens a FIFO and waits for a writer: a file that is not regular is
// refused before SQLite sees it, as database and as attached copy.
TEST(Database, FilesThatAreNoRegularFileAreRefusedAtOnce) {
  testsupport::GenerationRoot tmp;
  const std::string fifo_path = tmp.root() + "/fifo.db3";
  testsupport::Fifo fifo(fifo_path);
  testsupport::WriteDatabase(tmp.root() + "/m.db3", marker("x"));
  // Valid databases beside which SQLite's journal, log or index is a FIFO.
  // A reader that cannot write one opens it read-only and waits on it.
  std::vector<std::unique_ptr<testsupport::Fifo>> beside;
  // Writes a valid database first, then puts a FIFO at its name plus suffix. It returns the FIFO's
  // path, since the error must name that file and not the database. The vector keeps the Fifo
  // objects alive until the test ends.
  auto besideFifo = [&](const std::string& name, const std::string& suffix) {
    testsupport::WriteDatabase(tmp.root() + "/" + name, marker(name));
    beside.push_back(std::make_unique<testsupport::Fifo>(tmp.root() + "/" + name + suffix));
    return tmp.root() + "/" + name + suffix;
  };
  const std::string journal = besideFifo("j.db3", "-journal");
  const std::string wal = besideFifo("w.db3", "-wal");
  const std::string shm = besideFifo("s.db3", "-shm");
  // /dev/null is a character device, so the check has to cover more than FIFOs.
  struct Case {
    std::string dir, file, want;
  } cases[] = {
      {tmp.root(), "fifo.db3", "read " + fifo_path + ": not a regular file"},
      {"/dev", "null", "read /dev/null: not a regular file"},
      {tmp.root(), "j.db3", "read " + journal + ": not a regular file"},
      {tmp.root(), "w.db3", "read " + wal + ": not a regular file"},
      {tmp.root(), "s.db3", "read " + shm + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto db = filesync::Database::OpenReadOnly(c.dir, c.file);
    auto ping = db.Ping(bg);
    ASSERT_FALSE(ping.has_value());
    EXPECT_EQ(ping.error().text(), c.want);
    EXPECT_TRUE(core::errors::Is(ping.error(), core::file::ErrNotRegular));
    // The refused Ping must not leave the handle half open: the next statement on it meets the
    // same refusal.
    auto rows = db.Query(bg, "SELECT 1");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text(), c.want);

    // The main database is a regular file here, so the refusal can only concern the file to
    // attach.
    auto main = filesync::Database::OpenReadOnly(tmp.root(), "m.db3");
    auto attached = main.AttachCopy(bg, "names", c.dir + "/" + c.file, 1 << 20);
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error().text(), c.want);
  }
}

TEST(Database, OneStatementAndBoundParameters) {
  testsupport::GenerationRoot tmp;
  testsupport::WriteDatabase(tmp.root() + "/m.db3", marker("x"));
  auto db = filesync::Database::OpenReadOnly(tmp.root(), "m.db3");
  // Anything after the first statement is refused, yet a closing semicolon followed by white space
  // is accepted, as the next query shows.
  auto two = db.Query(bg, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().text(), "one statement per call");
  EXPECT_TRUE(db.Query(bg, "SELECT 1;  \n").has_value());

  // SQLite would read an unbound parameter as NULL without complaint, so the count is checked
  // before the statement runs.
  auto count = db.Query(bg, "SELECT ?", {});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().text(), "statement takes 1 parameters, got 0");

  // A text parameter stays a value, whatever it holds.
  auto rows = db.Query(bg, "SELECT count(*) FROM t WHERE v = ?", {std::string("x' OR '1'='1")});
  ASSERT_TRUE(rows.has_value());
  ASSERT_TRUE(*rows->Next());
  // Spliced into the SQL, the text would make the condition true for the one row and give 1.
  // Bound, it equals no value of v and gives 0.
  EXPECT_EQ(*rows->Int64(0), 0);
}

TEST(Rows, StrictConversions) {
  testsupport::GenerationRoot tmp;
  Database spec;
  // v has no declared type, so SQLite applies no affinity and keeps 12.0 a REAL and "77" a TEXT.
  // An INTEGER column would convert both before the readers saw them. Row 8 holds 2^63, one more
  // than int64_t can hold, so it fails as an integer but converts to a rounded real.
  spec.tables.push_back({"c",
                         {{"id", "INTEGER"}, {"v", ""}},
                         {
                             {int64_t{1}, nullptr},
                             {int64_t{2}, int64_t{42}},
                             {int64_t{3}, 12.0},
                             {int64_t{4}, 12.5},
                             {int64_t{5}, std::string("77")},
                             {int64_t{6}, std::string("abc")},
                             {int64_t{7}, std::string(" 7")},
                             {int64_t{8}, std::string("9223372036854775808")},
                             {int64_t{9}, std::numeric_limits<double>::infinity()},
                             {int64_t{10}, std::string("2.5e3")},
                             {int64_t{11}, testsupport::Blob{"ab"}},
                             {int64_t{12}, 0.1},
                         }});
  testsupport::WriteDatabase(tmp.root() + "/c.db3", spec);
  // Entries match the rows by position, which is why the query orders by id; a new row needs its
  // entry at the same place.
  struct Want {
    std::string int64;    // value or error reason
    std::string float64;  // "null", value or error reason
    std::string text;     // "null" or the text
  } want[] = {
      {"converting NULL to int64 is unsupported", "null", "null"},
      {"42", "42", "42"},
      {"12", "12", "12"},
      {"converting REAL \"12.5\" to int64: invalid syntax", "12.5", "12.5"},
      {"77", "77", "77"},
      {"converting TEXT \"abc\" to int64: invalid syntax",
       "converting TEXT \"abc\" to float64: invalid syntax", "abc"},
      {"converting TEXT \" 7\" to int64: invalid syntax",
       "converting TEXT \" 7\" to float64: invalid syntax", " 7"},
      {"converting TEXT \"9223372036854775808\" to int64: value out of range",
       "9.223372036854776e+18", "9223372036854775808"},
      {"converting REAL \"+Inf\" to int64: invalid syntax",
       "converting REAL +Inf to float64: not a finite number", "+Inf"},
      {"converting TEXT \"2.5e3\" to int64: invalid syntax", "2500", "2.5e3"},
      {"converting BLOB \"ab\" to int64: invalid syntax",
       "converting BLOB \"ab\" to float64: invalid syntax", "ab"},
      {"converting REAL \"0.1\" to int64: invalid syntax", "0.1", "0.1"},
  };
  auto db = filesync::Database::OpenReadOnly(tmp.root(), "c.db3");
  auto rows = db.Query(bg, "SELECT id, v FROM c ORDER BY id");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  // Column indexes count from 0, so v is 1.
  const std::string prefix = "sql: Scan error on column index 1, name \"v\": ";
  for (const auto& w : want) {
    auto more = rows->Next();
    ASSERT_TRUE(more.has_value() && *more);
    const int64_t id = *rows->Int64(0);
    auto i = rows->Int64(1);
    // A space in the expected string marks it as an error reason, which gets the prefix: "12" is
    // compared as it stands, "converting NULL ..." behind the prefix. Expected numbers must
    // therefore contain no space.
    EXPECT_EQ(i ? std::to_string(*i) : i.error().text(),
              (w.int64.find(' ') == std::string::npos ? "" : prefix) + w.int64)
        << "row " << id;
    auto f = rows->NullFloat64(1);
    // Keeps three outcomes apart: a failed conversion, a NULL, and a number in its shortest form.
    std::string got_f = !f ? f.error().text() : (f->has_value() ? core::fmt::FormatG(**f) : "null");
    EXPECT_EQ(got_f, (w.float64.find(' ') == std::string::npos ? "" : prefix) + w.float64)
        << "row " << id;
    // NullText cannot fail, so " 7" and the blob come back as they are, with no prefix to
    // consider.
    auto t = rows->NullText(1);
    EXPECT_EQ(t.value_or("null"), w.text) << "row " << id;
  }
  auto end = rows->Next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(*end);
  // The end has to be remembered, because stepping a finished SQLite statement again would restart
  // it and deliver row 1.
  EXPECT_FALSE(*rows->Next());
}

TEST(Rows, ContextEndsAStatement) {
  testsupport::GenerationRoot tmp;
  testsupport::WriteDatabase(tmp.root() + "/m.db3", marker("x"));
  auto db = filesync::Database::OpenReadOnly(tmp.root(), "m.db3");

  auto [cctx, cancel] = core::context::WithCancel(bg);
  cancel();
  // An already cancelled context fails in Query itself, before any row is asked for.
  auto before = db.Query(cctx, "SELECT 1");
  ASSERT_FALSE(before.has_value());
  EXPECT_TRUE(core::errors::IsCanceled(before.error()));

  // A statement that never ends by itself, under a deadline far past the
  // moment it starts however loaded the machine.
  auto [dctx, dcancel] = core::context::WithTimeout(bg, std::chrono::seconds(2));
  auto rows = db.Query(dctx,
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                       "SELECT count(*) FROM n");
  // Query only prepares, so it succeeds. count(*) has no row to give until n is exhausted, so the
  // deadline strikes inside the first Next.
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  auto more = rows->Next();
  ASSERT_FALSE(more.has_value());
  EXPECT_TRUE(core::errors::IsDeadline(more.error()));
  // The text is the context's own, not SQLite's "interrupted".
  EXPECT_EQ(more.error().text(), "context deadline exceeded");
  dcancel();
  // The handle serves the next statement.
  EXPECT_EQ(*db.Query(bg, "SELECT v FROM t")->Next(), true);
}

TEST(Database, AttachCopyLeavesTheFileAlone) {
  testsupport::GenerationRoot tmp;
  testsupport::WriteDatabase(tmp.root() + "/m.db3", marker("main"));
  testsupport::WriteDatabase(tmp.root() + "/o.db3", marker("other"));
  // 300 bytes stay under the limit used below, so this file passes the size check and fails on its
  // content.
  testsupport::WriteFile(tmp.root() + "/junk.db3", std::string(300, 'j'));
  const std::string other = tmp.root() + "/o.db3";
  auto db = filesync::Database::OpenReadOnly(tmp.root(), "m.db3");

  // Ten bytes are fewer than a SQLite file header, so any real database exceeds this limit.
  auto big = db.AttachCopy(bg, "names", other, 10);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(), other + " is larger than 10 bytes");
  EXPECT_FALSE(db.AttachCopy(bg, "names", tmp.root() + "/none.db3", 1 << 20).has_value());
  auto junk = db.AttachCopy(bg, "names", tmp.root() + "/junk.db3", 1 << 20);
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().text(), "file is not a database");
  // Nothing stayed attached after the failures.
  ASSERT_TRUE(db.AttachCopy(bg, "names", other, 1 << 20).has_value());
  auto rows = db.Query(bg, "SELECT v FROM names.t");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_TRUE(*rows->Next());
  EXPECT_EQ(*rows->Text(0), "other");
  // Replacing rows releases the statement that still stood on a row of names.t, so no read of the
  // copy is open when it is changed below.
  rows = db.Query(bg, "SELECT 1");  // finishes the first statement
  // The copy takes changes; the file and the main database do not.
  EXPECT_TRUE(db.Exec(bg, "CREATE INDEX names.i ON t(v)").has_value());
  EXPECT_TRUE(db.Exec(bg, "INSERT INTO names.t VALUES('added')").has_value());
  // Attaching a writable copy must not make the main database writable.
  EXPECT_FALSE(db.Exec(bg, "INSERT INTO main.t VALUES('added')").has_value());
  EXPECT_EQ(readMarker(tmp.root()), "main");
  // A new handle reads o.db3 from disk. It still counts one row, so the row inserted above went
  // only to the copy in memory.
  auto fresh = filesync::Database::OpenReadOnly(tmp.root(), "o.db3");
  auto count = fresh.Query(bg, "SELECT count(*) FROM t");
  ASSERT_TRUE(count.has_value() && *count->Next());
  EXPECT_EQ(*count->Int64(0), 1);
}

}  // namespace
}  // namespace market_sdk::filesync
