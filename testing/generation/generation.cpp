#include "testing/generation/generation.h"

#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fixture: " + what); }

std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

void mkdirs(const std::string& path) {
  if (path.empty()) return;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdirs(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + path);
}

void exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : "?";
    sqlite3_free(msg);
    fail(sql + ": " + text);
  }
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

Fifo::Fifo(std::string path, std::chrono::seconds patience) : path_(std::move(path)) {
  ::unlink(path_.c_str());
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
  }
  watchdog_ = std::thread([this, patience] {
    std::unique_lock lock(mutex_);
    if (cv_.wait_for(lock, patience, [this] { return done_; })) return;
    // A blocked reader: without O_NONBLOCK's refusal (no reader yet) this
    // open lets the reader's open return, and the close ends its input.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
      // Succeeds only while a reader holds the FIFO open. The lock is held
      // until after the close: Released() sees the mark once the reader runs.
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
    }
  });
}

bool Fifo::Released() {
  std::lock_guard lock(mutex_);
  return released_;
}

Fifo::~Fifo() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
  watchdog_.join();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) mkdirs(path.substr(0, slash));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("open " + path);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fclose(f);
    fail("write " + path);
  }
  std::fclose(f);
}

namespace {

// A new, empty database at `path`, closed when the value goes away.
struct NewDatabase {
  sqlite3* db = nullptr;
  explicit NewDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    // A plain path (no URI), so any file name works.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string text = db != nullptr ? sqlite3_errmsg(db) : "?";
      sqlite3_close(db);
      fail("create " + path + ": " + text);
    }
  }
  ~NewDatabase() { sqlite3_close(db); }
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;
};

void fill(sqlite3* db, const Database& spec) {
  exec(db, "BEGIN");
  for (const auto& t : spec.tables) {
    std::string ddl = "CREATE TABLE " + quoteIdent(t.name) + "(";
    std::string insert = "INSERT INTO " + quoteIdent(t.name) + " VALUES(";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (i > 0) {
        ddl += ", ";
        insert += ", ";
      }
      ddl += quoteIdent(t.columns[i].name);
      if (!t.columns[i].type.empty()) ddl += " " + t.columns[i].type;
      insert += "?";
    }
    exec(db, ddl + ")");
    insert += ")";
    sqlite3_stmt* stmt = nullptr;
    if (!t.rows.empty() &&
        sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      fail(insert + ": " + sqlite3_errmsg(db));
    }
    for (const auto& row : t.rows) {
      if (row.size() != t.columns.size()) fail("row width differs from table " + t.name);
      sqlite3_reset(stmt);
      for (size_t i = 0; i < row.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        const auto& v = row[i];
        if (std::holds_alternative<std::nullptr_t>(v)) {
          sqlite3_bind_null(stmt, at);
        } else if (const auto* n = std::get_if<int64_t>(&v)) {
          sqlite3_bind_int64(stmt, at, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
          sqlite3_bind_double(stmt, at, *d);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
          sqlite3_bind_text64(stmt, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          const auto& b = std::get<Blob>(v).bytes;
          sqlite3_bind_blob64(stmt, at, b.data(), b.size(), SQLITE_TRANSIENT);
        }
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) fail(insert + ": " + sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
  }
  for (const auto& sql : spec.statements) exec(db, sql);
  exec(db, "COMMIT");
}

std::string readAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail("open " + path);
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

void WriteDatabase(const std::string& path, const Database& spec) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) mkdirs(path.substr(0, slash));
  if (!spec.wal) {
    NewDatabase out(path);
    // Fixtures need no durability: skip the journal and the syncs.
    exec(out.db, "PRAGMA journal_mode = OFF");
    exec(out.db, "PRAGMA synchronous = OFF");
    fill(out.db, spec);
    return;
  }
  // The writer works under another name; its file and -wal are copied while
  // it still holds them (closing checkpoints the -wal and removes it).
  const std::string writing = path + ".writing";
  {
    NewDatabase writer(writing);
    exec(writer.db, "PRAGMA journal_mode = WAL");
    exec(writer.db, "PRAGMA wal_autocheckpoint = 0");
    fill(writer.db, spec);
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    WriteFile(path, readAll(writing));
    WriteFile(path + "-wal", readAll(writing + "-wal"));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((writing + suffix).c_str());
}

std::string ToGB18030(std::string_view utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv_open GB18030");
  std::string in(utf8);
  std::string out(in.size() * 4 + 16, '\0');
  char* src = in.data();
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) fail("iconv to GB18030");
  out.resize(out.size() - dst_left);
  return out;
}

GenerationRoot::GenerationRoot(std::string_view leaf) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ravu-generation-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  base_ = pattern;
  root_ = base_ + "/" + std::string(leaf);
  mkdirs(root_);
}

GenerationRoot::~GenerationRoot() { ::nftw(base_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string GenerationRoot::Write(std::string_view id, const Generation& g) const {
  const std::string d = dir(id);
  mkdirs(d);
  for (const auto& [name, content] : g.files) {
    const std::string path = d + "/" + name;
    if (const auto* bytes = std::get_if<std::string>(&content)) {
      WriteFile(path, *bytes);
    } else {
      WriteDatabase(path, std::get<Database>(content));
    }
  }
  return d;
}

std::string GenerationRoot::Publish(std::string_view id, const Generation& g) const {
  std::string d = Write(id, g);
  SetCurrent(std::string(id) + "\n");
  return d;
}

// Replaced by rename, as a publisher does: a reader running at the same time
// sees the old pointer or the new one, never an empty file.
void GenerationRoot::SetCurrent(std::string_view content) const {
  const std::string path = generations() + "/CURRENT";
  WriteFile(path + ".tmp", content);
  if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) fail("rename " + path);
}

void GenerationRoot::RemoveCurrent() const { ::unlink((generations() + "/CURRENT").c_str()); }

// The sample generation. Facts the tests rely on:
//  - closures: 2023-01-01, 2024-01-01, 2024-02-09, 2024-02-12, 2024-06-15
//    (a Saturday), 2024-10-01, 2025-10-01; the file starts with a byte-order
//    mark, has a CRLF line, blank and comment lines, padded dates and no
//    final line feed.
//  - xrxd: sh600519 has a type 2 row on 20240105 (stock 0, cash NULL,
//    allotment 0.3 at 1250, description padded) and a type 1 row on
//    20230630; sz000001 one row on 20240614. share_change: sh600519 on
//    20200101 (both share counts) and 20240105 (float NULL).
//  - code table SecTable (beside an unrelated table Stocks): 7 rows, one
//    with a NULL name (600001) and one repeating the code 600000; "银行"
//    matches 000001, 600000, 600000 (repeat) and 601398 in that order.
//  - name history name_changes: 000001 was 深发展A (SFZA) and S深发展A
//    (SSFZA); 000002 was 万科企业 (WKQY).
std::string SampleNotradeDay() {
  return "\xEF\xBB\xBF# 2024 closures\n20230101\r\n20240101\n\n20240209\n20240212\n"
         "  20240615   \n# comment\n20241001\n20251001";
}

Database SampleXrxd() {
  using N = std::nullptr_t;
  Database db;
  db.tables.push_back(
      Table{"xrxd",
            {{"symbol", "TEXT"},
             {"exec_date", "INTEGER"},
             {"type", "INTEGER"},
             {"stock_div_ratio", "REAL"},
             {"cash_div_ratio", "REAL"},
             {"allot_ratio", "REAL"},
             {"allot_px", "INTEGER"},
             {"desc", "TEXT"}},
            {
                {std::string("sh600519"), int64_t{20240105}, int64_t{2}, 0.0, N{}, 0.3,
                 int64_t{1250}, std::string("  配股  ")},
                {std::string("sh600519"), int64_t{20230630}, int64_t{1}, N{}, 25.911, N{}, N{},
                 std::string("10派25.911元")},
                {std::string("sz000001"), int64_t{20240614}, int64_t{1}, N{}, 7.19, N{}, N{}, N{}},
            }});
  db.tables.push_back(
      Table{"share_change",
            {{"symbol", "TEXT"},
             {"exec_date", "INTEGER"},
             {"type", "INTEGER"},
             {"float_shares", "INTEGER"},
             {"total_shares", "INTEGER"}},
            {
                {std::string("sh600519"), int64_t{20200101}, int64_t{1}, int64_t{1256197800},
                 int64_t{1256197800}},
                {std::string("sh600519"), int64_t{20240105}, int64_t{3}, N{}, int64_t{1256197900}},
            }});
  return db;
}

Database SampleCodeTable() {
  using N = std::nullptr_t;
  auto row = [](const char* code, SQLValue name, const char* py, const char* market) {
    return std::vector<SQLValue>{std::string(code), std::move(name), std::string(py),
                                 std::string(market)};
  };
  Database db;
  db.tables.push_back(Table{"Stocks", {{"x", ""}}, {}});
  db.tables.push_back(
      Table{"SecTable",
            {{"code", "TEXT"}, {"name", "TEXT"}, {"pinyin", "TEXT"}, {"market", "TEXT"}},
            {
                row("600519", std::string("贵州茅台"), "GZMT", "sh"),
                row("000001", std::string("平安银行"), "PAYH", "sz"),
                row("600000", std::string("浦发银行"), "PFYH", "sh"),
                row("000002", std::string("万科A"), "WKA", "sz"),
                row("600001", N{}, "XX", "sh"),
                row("600000", std::string("浦发银行重复"), "PFYH", "sh"),
                row("601398", std::string("工商银行"), "GSYH", "sh"),
            }});
  return db;
}

Database SampleNames() {
  Database db;
  db.tables.push_back(
      Table{"name_changes",
            {{"symbol", "TEXT"}, {"name", "TEXT"}, {"abbr", "TEXT"}},
            {
                {std::string("000001"), std::string("深发展A"), std::string("SFZA")},
                {std::string("000001"), std::string("S深发展A"), std::string("SSFZA")},
                {std::string("000002"), std::string("万科企业"), std::string("WKQY")},
            }});
  return db;
}

// Blocks of the sample (type, key -> id):
//   tdx  1 T03 日用消费 > 2 T0301 食品饮料 > 3 T030101 白酒制造
//   sw   6 801120 食品饮料(申万) > 7 801125 白酒Ⅱ > 8 8011251 白酒Ⅲ; 6 801780 银行
//   region 12: 880201 北京板块, 880207 广东板块, 880216 贵州板块
//   concept 32: 880001 (GB18030 bytes of 人工智能), 880002 无成分概念, 880003 空概念
//   style 33: 880500 (bytes C3A9C3A8: UTF-8 "éè", decoded as GB18030 "茅猫")
//   index 34: 000300 沪深300; sectype 36: A A股
// Members: block_const_wide lists 880001 (sz000001, sh600519), 880003 (an
// empty list), 000300 (three codes) and a row 35|999999 without a block;
// sec_1to1_block puts sh600519 in 8011251, T030101 and 880216, sz000001 in
// 801780 and 880207, sh600000 in 801780 (and an unknown csrc key C99).
Database SampleBlocks() {
  using N = std::nullptr_t;
  auto blk = [](int64_t type, const char* key, SQLValue name) {
    return std::vector<SQLValue>{type, std::string(key), std::move(name), N{}, N{}, N{}, N{}};
  };
  auto text = [](const char* s) { return SQLValue(std::string(s)); };
  std::vector<std::vector<SQLValue>> dict = {
      {int64_t{1}, std::string("T03"), text("日用消费"), int64_t{1}, N{}, N{}, N{}},
      {int64_t{2}, std::string("T0301"), text("食品饮料"), int64_t{2}, N{}, N{}, N{}},
      {int64_t{3}, std::string("T030101"), text("白酒制造"), int64_t{3}, N{}, N{}, N{}},
      blk(6, "801120", text("食品饮料(申万)")),
      blk(7, "801125", text("白酒Ⅱ")),
      blk(8, "8011251", text("白酒Ⅲ")),
      {int64_t{6}, std::string("801780"), text("银行"), N{}, std::string("sh000947"), N{},
       int64_t{20050101}},
      blk(12, "880201", text("北京板块")),
      blk(12, "880207", text("广东板块")),
      blk(12, "880216", text("贵州板块")),
      {int64_t{32}, std::string("880001"), Blob{"\xC8\xCB\xB9\xA4\xD6\xC7\xC4\xDC"}, int64_t{5},
       std::string(" sz399001 "), std::string("sh000001, ,sz399006"), int64_t{20240101}},
      blk(32, "880002", text("无成分概念")),
      blk(32, "880003", text("空概念")),
      blk(33, "880500", Blob{"\xC3\xA9\xC3\xA8"}),
      {int64_t{34}, std::string("000300"), text("沪深300"), N{}, std::string("sh000300"), N{}, N{}},
      blk(36, "A", text("A股")),
  };
  Database db;
  db.tables.push_back(Table{"block_dict",
                            {{"ravu_typ_i8", "INTEGER"},
                             {"blk_id_str", "TEXT"},
                             {"cn_name", "BLOB"},
                             {"display_order", "INTEGER"},
                             {"hq_symbol", "TEXT"},
                             {"more_hq_symbols", "TEXT"},
                             {"date", "INTEGER"}},
                            std::move(dict)});
  db.tables.push_back(
      Table{"block_const_wide",
            {{"ravu_typ_i8", "INTEGER"},
             {"blk_id_str", "TEXT"},
             {"symbols", "TEXT"},
             {"weights", "TEXT"}},
            {
                {int64_t{32}, std::string("880001"), std::string("sz000001, sh600519"),
                 std::string("0.6,0.4")},
                {int64_t{32}, std::string("880003"), std::string(""), std::string("")},
                {int64_t{34}, std::string("000300"), std::string("sh600519,sh600000,sz000001"),
                 std::string("")},
                {int64_t{35}, std::string("999999"), std::string("sh600000"), N{}},
            }});
  db.tables.push_back(Table{
      "sec_1to1_block",
      {{"symbol", "TEXT"},
       {"ind_sw", "TEXT"},
       {"ind_tdx", "TEXT"},
       {"ind_cnsec", "TEXT"},
       {"region_cn", "TEXT"},
       {"ind_zx", "TEXT"}},
      {
          {std::string("sh600519"), std::string("8011251"), std::string("T030101"), N{},
           std::string("880216"), std::string("")},
          {std::string("sz000001"), std::string("801780"), N{}, N{}, std::string("880207"), N{}},
          {std::string("sh600000"), std::string("801780"), N{}, std::string("C99"), N{}, N{}},
      }});
  return db;
}

// Combinations: 0x0A 白酒龙头 (short 白酒, other names 酒 and 茅五) backed by
// the constituent row 34|000300; 0x123 规则板块 without a link (rule
// generated); a combination under an unknown folder type, ignored.
std::string SampleSysBlocksText() {
  return R"(<?xml version="1.0" encoding="gb2312"?>
<RAVUStudio><Types>
  <Item type="BLKTYPE_FN_BLKS" name="组合"><Item type="BLKTYPE_FN_FOLDER" name="自选">
    <Item type="BLKTYPE_COMBINE" name=" 白酒龙头 " shortname="白酒" othername="酒,茅五" id="0x0A" link_id="34|000300" useless_filter_flag="4"/>
    <Item type="BLKTYPE_COMBINE" name="规则板块" id="123"/>
  </Item></Item>
  <Item type="BLKTYPE_OTHER"><Item type="BLKTYPE_COMBINE" name="忽略" id="0x5"/></Item>
</Types></RAVUStudio>
)";
}

Generation SampleGeneration() {
  Generation g;
  g.files["notrade_day.txt"] = SampleNotradeDay();
  g.files["xrxd.db3"] = SampleXrxd();
  g.files["CodeTable.db3"] = SampleCodeTable();
  g.files["symbol_names.db3"] = SampleNames();
  g.files["latest_blocks.db3"] = SampleBlocks();
  g.files["SysBlocks.xml"] = ToGB18030(SampleSysBlocksText());
  return g;
}

Generation InWALMode(Generation g) {
  for (auto& [name, content] : g.files) {
    if (auto* db = std::get_if<Database>(&content)) db->wal = true;
  }
  return g;
}

}  // namespace testsupport
