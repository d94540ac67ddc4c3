// Security search over the code table of the current generation. The table
// and the role of each column are discovered on every call from lists of
// known written forms; a name-history database, when present, is attached
// and adds the former names and their abbreviations as computed columns.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/filepath/filepath.h"
#include "core/fmt/fmt.h"
#include "core/text/unicode.h"
#include "market-sdk/datafeed/reference/internal.h"

namespace market_sdk::reference {

namespace errors = core::errors;
namespace fmt = core::fmt;

namespace {

using filesync::QuoteIdentifier;

// Compared byte for byte with the requested kinds, so "Security" selects nothing.
constexpr std::string_view kSecurityKind = "security";
// Stands in for a limit below 1; the result then reports 20 as its Limit, not the number asked
// for.
constexpr int64_t kDefaultPageSize = 20;

// Tried in this order against names looked up without regard to case, so what the order settles is
// that .db3 wins over .db. The list is also quoted in the error for a generation without a code
// table.
constexpr std::array<std::string_view, 4> securitiesFiles = {"CodeTable.db3", "CodeTable.db",
                                                             "codetable.db3", "codetable.db"};
constexpr std::array<std::string_view, 4> namesFiles = {"symbol_names.db3", "symbol_names.db",
                                                        "symbolnames.db3", "symbolnames.db"};

// Column lists, in order of preference, as normalised names.
using nameList = std::span<const std::string_view>;
// "symbol" comes last so that a table with both "code" and "symbol" takes its code from "code" and
// leaves "symbol" free to serve as the name.
constexpr auto codeColumns = std::to_array<std::string_view>(
    {"securityid", "security", "seccode", "sec", "code", "stklabel", "label", "symbol"});
constexpr auto nameColumns = std::to_array<std::string_view>(
    {"newname", "name", "secname", "securityname", "shortname", "stockname", "symbol"});
constexpr auto longNameColumns = std::to_array<std::string_view>(
    {"longname", "fullname", "secfullname", "fundname", "fundfullname", "officialname"});
// Each of these that the table has is searched; the first one found also fills Candidate.Pinyin.
constexpr auto pinyinSearchColumns =
    std::to_array<std::string_view>({"pinyin", "py", "spell", "simplepy", "shortpy", "szpy",
                                     "altpy", "otherpy", "polyphone", "heteronym"});
constexpr auto marketColumns =
    std::to_array<std::string_view>({"market", "marketlabel", "marketid", "exchange", "ex", "mkt"});
constexpr auto categoryColumns =
    std::to_array<std::string_view>({"category", "sectype", "securitytype", "type"});
constexpr auto aliasSearchColumns =
    std::to_array<std::string_view>({"alias", "aliases", "altname", "othername", "nickname"});
constexpr auto formerSearchColumns =
    std::to_array<std::string_view>({"formername", "formernames", "oldname", "oldnames", "usedname",
                                     "usednames", "historyname", "historynames"});
constexpr auto namesTables = std::to_array<std::string_view>({"namechanges", "namechange"});
// Here "symbol" comes first, unlike in codeColumns: in a name history it is the preferred key for
// joining to the code table.
constexpr auto namesSymbolColumns =
    std::to_array<std::string_view>({"symbol", "securityid", "security", "seccode", "sec", "code"});
constexpr auto namesNameColumns =
    std::to_array<std::string_view>({"newname", "name", "secname", "shortname"});
constexpr auto namesAbbrColumns =
    std::to_array<std::string_view>({"abbr", "pinyin", "py", "spell", "shortpy", "abbreviation"});

// One column of the search, either stored in the code table or computed from the name history. The
// name doubles as the key under which SearchSecurities keeps the row's value, so it must be unique
// within a plan.
struct column {
  std::string field;  // label in SearchedFields and MatchedField
  std::string name;   // column name, or the alias of a computed column
  std::string expr;   // SQL of a computed column; empty for a stored one
};

// The roles found in the code table, spelled as the database spells them. An empty string means
// the table has no column for that role.
struct securitiesColumns {
  std::string table;
  std::string code, name, longName, pinyin, market, category;
  // Order matters: whatMatched reports the first entry that contains the query. Several entries
  // may share one label, such as two pinyin columns.
  std::vector<column> searchable;
  std::vector<std::string> columns;  // every column of the table
};

// Once returned by discoverNames, table, symbol and name are filled; abbr may be empty.
struct namesColumns {
  std::string table, symbol, name, abbr;
};

// Both "Sec_Code" and " sec-code " become "seccode", the form used in the lists above. Other
// characters stay, so a name with a quote inside it matches none of them.
std::string normalizeColumnName(std::string_view name) {
  std::string lower = core::text::ToLower(core::text::TrimSpace(name));
  std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return lower;
}

// Normalised name -> the name as the database spells it; of two names with
// one normal form the later stays.
using normalisedNames = std::unordered_map<std::string, std::string>;

// The order of the wanted list decides, not the order of columns in the table. `except` is
// compared with the database's own spelling and keeps one column from filling two roles: with
// "symbol" as the sole column, the code takes it and the name stays empty.
std::string firstPresent(const normalisedNames& names, nameList wanted,
                         std::string_view except = {}) {
  for (std::string_view w : wanted) {
    auto it = names.find(std::string(w));
    if (it != names.end() && it->second != except) return it->second;
  }
  return "";
}

// Results follow the order of the wanted list, which makes the front element the preferred one.
std::vector<std::string> allPresent(const normalisedNames& names, nameList wanted) {
  std::vector<std::string> out;
  for (std::string_view w : wanted) {
    auto it = names.find(std::string(w));
    if (it != names.end()) out.push_back(it->second);
  }
  return out;
}

struct openedSecurities {
  filesync::Database db;
  std::string id;
  std::string file;        // the code table's name as spelled on disk
  std::string names_path;  // empty: no name history
};

// Some file systems leave the entry type unknown, and then the file has to be asked. Links are not
// followed, so a link to a directory counts as a file here; so does an entry whose stat fails.
bool isDirectory(int dir_fd, const struct dirent* ent) {
  if (ent->d_type != DT_UNKNOWN) return ent->d_type == DT_DIR;
  struct stat st;
  return ::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Lists the current generation's directory once, then picks both databases from that listing. The
// code table is required and opened here; the name history is merely located, since its absence or
// failure must not stop a search.
errors::Result<openedSecurities> openSecurities(const core::context::Context& ctx,
                                               const Generation& g) {
  auto cur = currentGeneration(g);
  RETURN_IF_ERROR(cur);
  // Lower-cased name -> the byte-greatest spelling on disk.
  std::map<std::string, std::string> files;
  {
    DIR* d = ::opendir(cur->dir.c_str());
    if (d == nullptr) {
      // The cause is added as text with %s while %w wraps ErrNoGeneration, so callers can test for
      // the latter and still read the reason.
      auto cause = errors::FromErrno("open", cur->dir, errno);
      return errors::Fail(
          fmt::Errorf("%w: read generation %s: %s", ErrNoGeneration, cur->id, cause));
    }
    // Closes the directory on every way out of this block, including the error return inside the
    // loop.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    for (;;) {
      // readdir returns null both at the end and on failure and leaves errno alone at the end.
      // Without this reset an older errno would turn a complete listing into an error.
      errno = 0;
      struct dirent* ent = ::readdir(d);
      if (ent == nullptr) {
        if (errno != 0) {
          auto cause = errors::FromErrno("readdirent", cur->dir, errno);
          return errors::Fail(
              fmt::Errorf("%w: read generation %s: %s", ErrNoGeneration, cur->id, cause));
        }
        break;
      }
      std::string_view name = ent->d_name;
      if (name == "." || name == ".." || isDirectory(::dirfd(d), ent)) continue;
      // A new key starts with an empty string, which any real name exceeds. With "CodeTable.db3"
      // and "codetable.db3" both present the latter stays, since 'c' is a greater byte than 'C';
      // the choice does not depend on the listing order.
      std::string& kept = files[core::text::ToLower(name)];
      if (std::string(name) > kept) kept = name;
    }
  }
  // Gives the spelling on disk, needed to open the file where case matters, or an empty string
  // when there is none.
  auto onDisk = [&](std::string_view wanted) -> std::string {
    auto it = files.find(core::text::ToLower(wanted));
    return it == files.end() ? "" : it->second;
  };
  std::string names_path;
  for (std::string_view f : namesFiles) {
    if (std::string found = onDisk(f); !found.empty()) {
      names_path = core::filepath::Join(cur->dir, found);
      break;
    }
  }
  for (std::string_view f : securitiesFiles) {
    std::string found = onDisk(f);
    if (found.empty()) continue;
    auto db = filesync::Database::OpenReadOnly(cur->dir, found);
    // The first file present is final: if it cannot be opened the search fails rather than going
    // on to the next name in the list.
    if (auto st = db.Ping(ctx); !st) {
      return errors::Fail(fmt::Errorf("%w: open %s: %s", ErrNoGeneration, found, st.error()));
    }
    return openedSecurities{std::move(db), cur->id, std::move(found), std::move(names_path)};
  }
  std::string looked;
  for (std::string_view f : securitiesFiles) {
    if (!looked.empty()) looked += ", ";
    looked += f;
  }
  return errors::Fail(fmt::Errorf("%w: generation %s carries no code table (looked for %s)",
                                  ErrNoGeneration, cur->id, looked));
}

// Prefers a table called SecTable in any case and returns as soon as it meets one. Failing that,
// it takes the first ordinary table the schema lists. Views are left out by the type condition.
errors::Result<std::string> discoverSecuritiesTable(const core::context::Context& ctx,
                                                    filesync::Database& db) {
  auto rows = db.Query(ctx, "SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!rows) return errors::Fail(fmt::Errorf("inspect code table schema: %w", rows.error()));
  std::string reserve;
  for (;;) {
    auto more = rows->Next();
    if (!more) return errors::Fail(fmt::Errorf("iterate code table schema: %w", more.error()));
    if (!*more) break;
    auto name = rows->Text(0);
    if (!name) return errors::Fail(fmt::Errorf("read code table schema: %w", name.error()));
    if (core::text::EqualFold(*name, "SecTable")) return std::move(*name);
    // SQLite's own tables, such as sqlite_sequence, also have type 'table' and must not be taken
    // for the code table.
    if (reserve.empty() && !core::text::ToLower(*name).starts_with("sqlite_")) reserve = *name;
  }
  if (reserve.empty()) {
    return errors::Fail(fmt::Errorf("%w: code table has no usable table", ErrNoGeneration));
  }
  return reserve;
}

// Reads the column names of the chosen table and assigns them to roles through the lists at the
// top. Missing roles are not an error here; SearchSecurities checks the two it cannot do without.
errors::Result<securitiesColumns> discoverSecuritiesColumns(const core::context::Context& ctx,
                                                            filesync::Database& db) {
  auto table = discoverSecuritiesTable(ctx, db);
  RETURN_IF_ERROR(table);
  auto rows = db.Query(ctx, "PRAGMA table_info(" + QuoteIdentifier(*table) + ")");
  if (!rows) return errors::Fail(fmt::Errorf("inspect %s columns: %w", *table, rows.error()));
  normalisedNames names;
  std::vector<std::string> all;
  for (;;) {
    auto more = rows->Next();
    if (!more) return errors::Fail(fmt::Errorf("iterate %s columns: %w", *table, more.error()));
    if (!*more) break;
    auto name = rows->Text(1);
    if (!name) return errors::Fail(fmt::Errorf("read %s columns: %w", *table, name.error()));
    // Must come before the move in the next step, which leaves *name without its value.
    names[normalizeColumnName(*name)] = *name;
    all.push_back(std::move(*name));
  }
  securitiesColumns sc;
  sc.table = *table;
  sc.columns = std::move(all);
  sc.code = firstPresent(names, codeColumns);
  // Excludes the code column because "symbol" is in both lists.
  sc.name = firstPresent(names, nameColumns, sc.code);
  sc.longName = firstPresent(names, longNameColumns);
  std::vector<std::string> pinyins = allPresent(names, pinyinSearchColumns);
  if (!pinyins.empty()) sc.pinyin = pinyins.front();
  sc.market = firstPresent(names, marketColumns);
  sc.category = firstPresent(names, categoryColumns);
  // An absent role adds nothing, so no empty identifier reaches the SQL.
  auto add = [&](const char* label, const std::string& name) {
    if (!name.empty()) sc.searchable.push_back(column{label, name, ""});
  };
  // The order of these calls is the order in which a match is reported: a query found in both the
  // code and the name is reported as "code".
  add("code", sc.code);
  add("name", sc.name);
  add("longName", sc.longName);
  for (const auto& n : pinyins) add("pinyin", n);
  for (const auto& n : allPresent(names, aliasSearchColumns)) add("alias", n);
  for (const auto& n : allPresent(names, formerSearchColumns)) add("formerName", n);
  return sc;
}

// The names in one column of a statement's rows, by normal form; nothing
// on any failure.
std::optional<normalisedNames> namesOf(const core::context::Context& ctx, filesync::Database& db,
                                       const std::string& sql, int column) {
  auto rows = db.Query(ctx, sql);
  if (!rows) return std::nullopt;
  normalisedNames names;
  for (;;) {
    auto more = rows->Next();
    if (!more) return std::nullopt;
    // The names count only when the rows end normally; a partial list is not passed on.
    if (!*more) return names;
    auto name = rows->Text(column);
    if (!name) return std::nullopt;
    names[normalizeColumnName(*name)] = *name;
  }
}

// Every problem with the name history means "not found".
std::optional<namesColumns> discoverNames(const core::context::Context& ctx,
                                          filesync::Database& db) {
  // The "names." prefix reads the schema of the attached history, so attachNames has to attach it
  // first. Without the prefix the code table's own schema would be read.
  auto tables = namesOf(ctx, db, "SELECT name FROM names.sqlite_master WHERE type = 'table'", 0);
  if (!tables) return std::nullopt;
  namesColumns nc;
  nc.table = firstPresent(*tables, namesTables);
  if (nc.table.empty()) return std::nullopt;
  auto columns = namesOf(ctx, db, "PRAGMA names.table_info(" + QuoteIdentifier(nc.table) + ")", 1);
  if (!columns) return std::nullopt;
  nc.symbol = firstPresent(*columns, namesSymbolColumns);
  nc.name = firstPresent(*columns, namesNameColumns);
  nc.abbr = firstPresent(*columns, namesAbbrColumns);
  // The symbol is needed to join and the name to search; the abbreviation is optional and its
  // absence just drops the second computed column.
  if (nc.symbol.empty() || nc.name.empty()) return std::nullopt;
  return nc;
}

// Makes the history available under the schema name "names" and returns its columns, or nothing if
// it cannot be used, in which case the search goes on with the code table's stored columns.
std::optional<namesColumns> attachNames(const core::context::Context& ctx, filesync::Database& db,
                                        const std::string& path) {
  // SQLite would wait on a FIFO: a history that is none is not attached.
  if (!filesync::CheckDatabaseFile(path)) return std::nullopt;
  // The former-name columns look the history up once per code table row.
  // The history is attached as a private in-memory copy so that it can be
  // indexed by symbol; the statement and its answers stay the same. A
  // history too large to copy is attached as it is, read-only.
  const bool copied =
      db.AttachCopy(ctx, "names", path, tuning().namesCopyLimit.load()).has_value();
  if (!copied) {
    // Uses the same schema name as the copy, so the statements built later need not know which way
    // was taken. The path is passed as a bound value, which spares quoting it.
    auto attached = db.Exec(ctx, "ATTACH DATABASE ? AS names",
                            {filesync::ReadOnlyURI(core::filepath::Clean(path))});
    if (!attached) return std::nullopt;
  }
  auto found = discoverNames(ctx, db);
  // Detaching uses a background context, so the attempt is made even when ctx has been cancelled.
  if (!found) {
    (void)db.Exec(core::context::Background(), "DETACH DATABASE names");
    return std::nullopt;
  }
  // Limited to the copy, because the file itself is attached read-only and cannot take an index.
  if (copied) {
    // Without the index the search is only slower.
    (void)db.Exec(ctx, "CREATE INDEX names.\"__ravu_by_symbol\" ON " +
                           QuoteIdentifier(found->table) + "(" + QuoteIdentifier(found->symbol) +
                           ")");
  }
  return found;
}

// Builds one correlated subquery per history column, evaluated for the current code-table row. For
// 000001 with the former names 深发展A and S深发展A it yields "深发展A,S深发展A". Null values are skipped by
// group_concat, and a row without history gets null.
std::vector<column> virtualNameColumns(const securitiesColumns& sc, const namesColumns& nc) {
  // The outer row is addressed by the table's own name, so a statement using these columns must
  // not give the code table an alias in its FROM clause.
  const std::string tail = "names." + QuoteIdentifier(nc.table) + " n WHERE n." +
                           QuoteIdentifier(nc.symbol) + " = " + QuoteIdentifier(sc.table) + "." +
                           QuoteIdentifier(sc.code);
  // DISTINCT folds repeated history rows into one entry. SQLite accepts it only with the
  // one-argument form of group_concat, whose separator is a comma; shortcutStatement relies on
  // that comma.
  auto concat = [&](const std::string& col) {
    return "(SELECT group_concat(DISTINCT n." + QuoteIdentifier(col) + ") FROM " + tail + ")";
  };
  std::vector<column> out{column{"formerName", "__formername", concat(nc.name)}};
  // Shares the label "pinyin" with the stored columns, so an abbreviation match is reported under
  // the same field.
  if (!nc.abbr.empty()) out.push_back(column{"pinyin", "__pinyin", concat(nc.abbr)});
  return out;
}

// The form for a WHERE clause: a computed column is written out in full, without the alias that
// selectList adds.
std::string sqlRef(const column& c) { return c.expr.empty() ? QuoteIdentifier(c.name) : c.expr; }

// Lists what to select, each column once. Result column i of either statement is plan[i], which
// the reading loop depends on. Market and category are selected here although they are not
// searched.
std::vector<column> scanPlan(const securitiesColumns& sc) {
  std::vector<column> plan;
  std::unordered_set<std::string> taken;
  // The code column arrives first as a role and again as a searchable entry; the second is dropped
  // by name. The empty label of role entries does no harm, as labels are read from sc.searchable.
  auto take = [&](const column& c) {
    if (c.name.empty() || !taken.insert(c.name).second) return;
    plan.push_back(c);
  };
  for (const std::string* role :
       {&sc.code, &sc.name, &sc.longName, &sc.pinyin, &sc.market, &sc.category}) {
    take(column{"", *role, ""});
  }
  for (const auto& c : sc.searchable) take(c);
  return plan;
}

// Finds out after the fact why a row matched, by a plain substring test on lower-cased values. A
// query such as "浦_银行" matches through LIKE but is not contained literally, so both strings come
// back empty.
std::pair<std::string, std::string> whatMatched(
    const std::vector<column>& searchable,
    const std::unordered_map<std::string, std::string>& values, const std::string& lower_query) {
  for (const auto& c : searchable) {
    auto it = values.find(c.name);
    if (it == values.end() || it->second.empty()) continue;
    if (core::text::ToLower(it->second).find(lower_query) != std::string::npos) {
      return {c.field, it->second};
    }
  }
  return {};
}

// The set removes repeated labels and sorts them, so the result does not depend on the table's
// column order.
std::vector<std::string> searchedFieldNames(const securitiesColumns& sc) {
  std::set<std::string> labels;
  for (const auto& c : sc.searchable) labels.insert(c.field);
  return {labels.begin(), labels.end()};
}

// Tells which kinds could be asked for, whatever the query's own filter was.
std::vector<std::string> availableKinds(
    const std::vector<std::shared_ptr<const CandidateSource>>& sources) {
  std::set<std::string> kinds{std::string(kSecurityKind)};
  for (const auto& s : sources) kinds.insert(s->Kind());
  return {kinds.begin(), kinds.end()};
}

// An empty result means no filter, so a list of blanks such as {"", "  "} searches all kinds.
std::set<std::string, std::less<>> wantedKinds(const std::vector<std::string>& kinds) {
  std::set<std::string, std::less<>> wanted;
  for (const auto& k : kinds) {
    std::string_view t = core::text::TrimSpace(k);
    if (!t.empty()) wanted.emplace(t);
  }
  return wanted;
}

// Asks the sources in their given order and keeps that order in the answer. One failing source
// fails the whole search, but a source whose kind is not wanted is not asked and so cannot fail
// it. The list must hold no null pointer.
errors::Result<std::vector<Candidate>> mergeSources(
    const core::context::Context& ctx,
    const std::vector<std::shared_ptr<const CandidateSource>>& sources,
    const std::set<std::string, std::less<>>& wanted, std::string_view query) {
  std::vector<Candidate> out;
  for (const auto& s : sources) {
    const std::string kind = s->Kind();
    if (!wanted.empty() && !wanted.contains(kind)) continue;
    auto found = s->Match(ctx, query);
    RETURN_IF_ERROR(found);
    for (auto& c : *found) {
      // The source's kind overrides whatever the candidate carries, keeping Kind in step with the
      // filter and with SearchedKinds.
      c.Kind = kind;
      out.push_back(std::move(c));
    }
  }
  return out;
}

// The parameters stand in the order of the question marks in sql; whoever adds a term must extend
// both in step.
struct statement {
  std::string sql;
  std::vector<filesync::Param> params;
};

// Computed columns get their plan name as alias. The order must stay that of the plan, since
// values are read back by position.
std::string selectList(const std::vector<column>& plan) {
  std::string select;
  for (const auto& c : plan) {
    if (!select.empty()) select += ", ";
    select += c.expr.empty() ? QuoteIdentifier(c.name) : c.expr + " AS " + QuoteIdentifier(c.name);
  }
  return select;
}

// SELECT <plan> FROM <table> WHERE <each searchable> LIKE ? OR ... LIMIT ?
// (no bound: -1).
statement searchStatement(const securitiesColumns& sc, const std::vector<column>& plan,
                          const std::string& q) {
  // The condition is never empty when called from SearchSecurities, which has made sure of a code
  // and a name column. Wildcards in q are not escaped, so "%" matches any row with a non-null
  // searched column.
  statement st;
  std::string where;
  for (const auto& c : sc.searchable) {
    if (!where.empty()) where += " OR ";
    where += sqlRef(c) + " LIKE ?";
    st.params.emplace_back("%" + q + "%");
  }
  st.params.emplace_back(int64_t{-1});
  st.sql = "SELECT " + selectList(plan) + " FROM " + QuoteIdentifier(sc.table) + " WHERE " + where +
           " LIMIT ?";
  return st;
}

// The same rows in the same order, found without looking the name history
// up once per code-table row. A query without ",", "%" and "_" is contained
// in a comma-joined list of former names exactly when it is contained in
// one of them, so the computed-column terms become one test of the row's
// identity against the rows that a name-history row with a containing name
// points at. The comparison n.symbol = code is written exactly as in the
// computed columns, so it matches the same way. Returns nothing when the
// shortcut does not apply (the caller then runs searchStatement).
std::optional<statement> shortcutStatement(const securitiesColumns& sc, const namesColumns& nc,
                                           const std::vector<column>& plan, const std::string& q) {
  // With these characters a match could span two names: "a,b" and "a%b" are both found in the list
  // "xa,by" though neither "xa" nor "by" matches alone. "_" could likewise stand for the
  // separating comma.
  if (q.find_first_of(",%_") != std::string::npos) return std::nullopt;
  // A column named like the row identity would stand in for it.
  std::string id;
  for (const char* alias : {"_rowid_", "rowid", "oid"}) {
    // SQLite compares column names without regard to case, so a column "RowID" hides rowid and the
    // next alias is tried.
    bool shadowed = std::any_of(sc.columns.begin(), sc.columns.end(), [&](const std::string& c) {
      return core::text::EqualFold(c, alias);
    });
    if (!shadowed) {
      id = alias;
      break;
    }
  }
  // All three aliases are taken by real columns, so the row's identity cannot be named.
  if (id.empty()) return std::nullopt;
  const std::string table = QuoteIdentifier(sc.table);
  const std::string pattern = "%" + q + "%";
  statement st;
  std::string where;
  for (const auto& c : sc.searchable) {
    // Computed columns are represented by the subquery on the history further down.
    if (!c.expr.empty()) continue;
    if (!where.empty()) where += " OR ";
    where += sqlRef(c) + " LIKE ?";
    st.params.emplace_back(pattern);
  }
  // These terms stand after the stored columns in the text, so their parameters are added after
  // them too. The subquery uses CROSS JOIN because SQLite then keeps the written order: it goes
  // through the history first and looks for code-table rows just for the history rows that match.
  std::string names_match = "n." + QuoteIdentifier(nc.name) + " LIKE ?";
  st.params.emplace_back(pattern);
  // A null abbreviation makes its own test null, but true OR null is still true, so such a row can
  // be found by its name.
  if (!nc.abbr.empty()) {
    names_match += " OR n." + QuoteIdentifier(nc.abbr) + " LIKE ?";
    st.params.emplace_back(pattern);
  }
  where += " OR " + table + "." + id + " IN (SELECT s." + id + " FROM names." +
           QuoteIdentifier(nc.table) + " n CROSS JOIN " + table + " s WHERE (" + names_match +
           ") AND n." + QuoteIdentifier(nc.symbol) + " = s." + QuoteIdentifier(sc.code) + ")";
  st.params.emplace_back(int64_t{-1});
  st.sql = "SELECT " + selectList(plan) + " FROM " + table + " WHERE " + where + " LIMIT ?";
  return st;
}

// Keeps huge limits and offsets from wrapping to negative values. The maximum is returned for any
// overflow, so it suits non-negative operands, which is what the callers pass.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

}  // namespace

// One object shared by the whole process: a change affects later searches of all stores.
// attachNames reads the copy limit and SearchSecurities the shortcut switch, each at the time of
// the search.
searchTuning& tuning() {
  static searchTuning t;
  return t;
}

// Checks the query, opens and inspects the databases, starts one SQL statement, then gathers
// candidates from the sources followed by the code table until the page and one more are filled.
// Nothing found out about the schema is kept between calls, so a newly published layout is picked
// up by the next search.
errors::Result<SearchResult> FileStore::SearchSecurities(const core::context::Context& ctx,
                                                         const SearchQuery& query) const {
  const std::string q(core::text::TrimSpace(query.Query));
  // The argument checks come before any file is touched, so a bad query gives ErrBadQuery even
  // when no generation has been published.
  if (q.empty()) return errors::Fail(fmt::Errorf("%w: a query is required", ErrBadQuery));
  if (query.Offset < 0) {
    return errors::Fail(fmt::Errorf("%w: offset must not be negative", ErrBadQuery));
  }
  const auto wanted = wantedKinds(query.Kinds);
  const int64_t page_size = query.Limit < 1 ? kDefaultPageSize : query.Limit;

  auto opened = openSecurities(ctx, *generation_);
  RETURN_IF_ERROR(opened);
  // The rows read below belong to this database, so `opened` has to outlive them; being declared
  // earlier, it is destroyed later.
  filesync::Database& db = opened->db;
  const std::string& file = opened->file;

  auto sc = discoverSecuritiesColumns(ctx, db);
  RETURN_IF_ERROR(sc);
  // Without these two each row would be skipped below, and a wrong table would look like a search
  // without matches.
  if (sc->code.empty() || sc->name.empty()) {
    return errors::Fail(fmt::Errorf("%w: code table %s has no recognisable code or name column",
                                    ErrNoGeneration, file));
  }
  std::optional<namesColumns> nc;
  if (!opened->names_path.empty()) {
    nc = attachNames(ctx, db, opened->names_path);
    if (nc) {
      // Added after the stored columns, so a stored name or pinyin is reported ahead of one from
      // the history. This has to happen before scanPlan, or the computed values would be searched
      // but not selected.
      for (auto& c : virtualNameColumns(*sc, *nc)) sc->searchable.push_back(std::move(c));
    }
  }

  const std::vector<column> plan = scanPlan(*sc);
  // The page needs Offset + page size + 1 accepted candidates. Rows skipped
  // below (no code or name, a repeated code) must not count against that,
  // so the statement is not bounded and reading stops once enough are kept.
  const int64_t needed = saturatingAdd(saturatingAdd(query.Offset, page_size), 1);
  std::optional<filesync::Rows> found;
  // A failure of the shortcut is not reported; the full statement is tried instead. This covers a
  // table declared WITHOUT ROWID, which has no row identity to select.
  if (nc && tuning().shortcut.load()) {
    if (auto st = shortcutStatement(*sc, *nc, plan, q)) {
      auto r = db.Query(ctx, st->sql, st->params);
      if (r) found = std::move(*r);
    }
  }
  if (!found) {
    auto st = searchStatement(*sc, plan, q);
    auto r = db.Query(ctx, st.sql, st.params);
    if (!r) return errors::Fail(fmt::Errorf("query %s: %w", file, r.error()));
    found = std::move(*r);
  }
  filesync::Rows* rows = &*found;
  // Candidates from the sources take the first places and count towards `needed`; if they fill it,
  // no code-table row is read.
  auto merged = mergeSources(ctx, sources_, wanted, q);
  RETURN_IF_ERROR(merged);
  std::vector<Candidate> candidates = std::move(*merged);

  const std::string lower_query = core::text::ToLower(q);
  const bool want_securities = wanted.empty() || wanted.contains(kSecurityKind);
  std::unordered_set<std::string> seen_codes;
  std::unordered_map<std::string, std::string> values;
  // Tests the count before reading, so no row is fetched beyond what the page and HasMore require.
  while (want_securities && static_cast<int64_t>(candidates.size()) < needed) {
    auto more = rows->Next();
    if (!more) return errors::Fail(fmt::Errorf("iterate %s: %w", file, more.error()));
    if (!*more) break;
    values.clear();
    for (int i = 0; i < static_cast<int>(plan.size()); ++i) {
      // Null becomes an empty string and blanks at the ends are cut, so a null name and a name of
      // spaces are treated alike. Codes are compared after this trimming as well.
      values[plan[i].name] = std::string(core::text::TrimSpace(rows->NullText(i).value_or("")));
    }
    // An absent role gives an empty string. For the others the key exists, because scanPlan puts
    // each role's column in the plan.
    auto valueOf = [&](const std::string& col) {
      return col.empty() ? std::string() : values[col];
    };
    Candidate c;
    c.Kind = std::string(kSecurityKind);
    c.Code = valueOf(sc->code);
    c.Name = valueOf(sc->name);
    c.LongName = valueOf(sc->longName);
    c.Pinyin = valueOf(sc->pinyin);
    c.Market = valueOf(sc->market);
    c.Category = valueOf(sc->category);
    // The order of the tests matters: a code is recorded only once its row has both code and name.
    // With rows (1, null) and (1, "银行 b") the first is skipped without claiming the code and the
    // second is accepted.
    if (c.Code.empty() || c.Name.empty() || !seen_codes.insert(c.Code).second) continue;
    std::tie(c.MatchedField, c.MatchedValue) = whatMatched(sc->searchable, values, lower_query);
    candidates.push_back(std::move(c));
  }

  SearchResult out;
  const auto n = static_cast<int64_t>(candidates.size());
  // An offset at or past the end leaves Items empty and HasMore false; it is not an error.
  if (query.Offset < n) {
    // With n = 4, offset 1 and page size 2, end is 3 and one candidate is left over, so HasMore is
    // true. The sum saturates, so a maximal limit simply ends at n.
    const int64_t end = std::min(n, saturatingAdd(query.Offset, page_size));
    out.HasMore = n > end;
    out.Items.assign(std::make_move_iterator(candidates.begin() + query.Offset),
                     std::make_move_iterator(candidates.begin() + end));
  }
  // The trimmed query that was really searched is reported, not the caller's text.
  out.Query = q;
  out.Generation = opened->id;
  out.SourceFile = file;
  out.SearchedFields = searchedFieldNames(*sc);
  out.SearchedKinds = availableKinds(sources_);
  out.Offset = query.Offset;
  // Reports the size in effect, 20 when the caller gave none.
  out.Limit = page_size;
  return out;
}

}  // namespace market_sdk::reference
