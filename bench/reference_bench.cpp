// Security search over a generated code table of 10,000 securities with a
// name-history database of 12,000 former names (target: at most 20 ms per
// query). Queries: a frequent word that fills the page at once, a word
// that matches nothing (every row and every former name is looked at),
// and a word found only among former names near the table's end.
// Yardstick: the same statement over the code table alone (no name
// history), read to its end through the SQLite C interface.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "core/context/context.h"
#include "core/fmt/fmt.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "testing/generation/generation.h"

namespace {

namespace reference = market_sdk::reference;
using testsupport::SQLValue;

constexpr int kSecurities = 10000;

const char* kWords[] = {"银行", "证券", "科技", "医药", "能源", "电子", "地产", "汽车",
                        "食品", "化工", "机械", "传媒", "通信", "农业", "钢铁", "航空"};
const char* kPlaces[] = {"华夏", "中信", "东方", "南方", "北方", "西部", "江南", "海通",
                         "长城", "黄河", "泰山", "天山", "昆仑", "珠江", "长江", "太湖"};

struct Fixture {
  Fixture() {
    testsupport::Database codes;
    testsupport::Table sec{
        "SecTable",
        {{"code", "TEXT"}, {"name", "TEXT"}, {"pinyin", "TEXT"}, {"market", "TEXT"}},
        {}};
    testsupport::Table names{
        "name_changes", {{"symbol", "TEXT"}, {"name", "TEXT"}, {"abbr", "TEXT"}}, {}};
    for (int i = 0; i < kSecurities; ++i) {
      std::string code = core::fmt::Sprintf("%06d", 600000 + i);
      std::string name = std::string(kPlaces[i % 16]) + kWords[(i / 16) % 16];
      std::string py = core::fmt::Sprintf("P%04X", i);
      sec.rows.push_back({code, name, py, std::string(i % 2 ? "sh" : "sz")});
      names.rows.push_back({code, "旧" + name, core::fmt::Sprintf("J%04X", i)});
      if (i % 5 == 0) names.rows.push_back({code, "更早" + name, core::fmt::Sprintf("G%04X", i)});
    }
    // Found only among the former names, near the end of the table.
    names.rows.push_back({core::fmt::Sprintf("%06d", 600000 + kSecurities - 3),
                          std::string("独一无二"), std::string("DYWE")});
    codes.tables.push_back(std::move(sec));
    testsupport::Database history;
    history.tables.push_back(std::move(names));
    testsupport::Generation g;
    g.files["CodeTable.db3"] = codes;
    g.files["symbol_names.db3"] = history;
    dir = root.Publish("bench", g);
    auto gen = reference::OpenGenerations(root.root());
    store = std::make_unique<reference::FileStore>(*reference::NewFileStore(*gen));
  }
  testsupport::GenerationRoot root;
  std::string dir;
  std::unique_ptr<reference::FileStore> store;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void search(benchmark::State& state, const char* query, size_t want_items) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = f.store->SearchSecurities(core::context::Background(), {query, 20, 0, {}});
    if (!r || r->Items.size() != want_items) {
      state.SkipWithError(r ? "unexpected page" : r.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->Items.data());
  }
}

void BM_SearchFrequent(benchmark::State& state) { search(state, "银行", 20); }
void BM_SearchNoMatch(benchmark::State& state) { search(state, "zzzz", 0); }
void BM_SearchFormerNameOnly(benchmark::State& state) { search(state, "独一无二", 1); }

// The code table statement alone, read to its end.
void BM_Yardstick(benchmark::State& state) {
  auto& f = fixture();
  const std::string uri = "file:" + f.dir + "/CodeTable.db3?mode=ro";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"code\", \"name\", \"pinyin\", \"market\" FROM \"SecTable\" WHERE "
                       "\"code\" LIKE ? OR \"name\" LIKE ? OR \"pinyin\" LIKE ? LIMIT ?",
                       -1, &st, nullptr);
    for (int i = 1; i <= 3; ++i) sqlite3_bind_text(st, i, "%zzzz%", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 4, -1);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_Yardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFrequent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFormerNameOnly)->Unit(benchmark::kMillisecond);

}  // namespace
