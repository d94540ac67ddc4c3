// The reference and generation subcommands end to end: the built program
// over generations written by the fixture builder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/generation/generation.h"
#include "testing/subprocess/subprocess.h"
#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using testsupport::GenerationRoot;
using testsupport::ProgramResult;

using testing::kProgram;

ProgramResult RunDatafeed(const std::vector<std::string>& args,
                  std::map<std::string, std::string> env = {}) {
  if (!env.contains("TZ")) env["TZ"] = "Asia/Shanghai";
  return testsupport::RunProgram(kProgram, args, env);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct RefCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // the error text after "ravu-datafeed: "; status 1 when set
};

// Runs each case with "-files <root>" put right after the subcommand.
void RunCases(const std::string& root, const std::vector<RefCase>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-files", root});
    auto got = RunDatafeed(args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(got.out, c.out) << label;
    EXPECT_EQ(got.err, c.err.empty() ? "" : "ravu-datafeed: " + c.err + "\n") << label;
    EXPECT_EQ(got.status, c.err.empty() ? 0 : 1) << label;
  }
}

// The sample with a few blocks whose names test the lookup: an industry leaf
// whose id is 0x0100000F (16777231) and has no members, a concept named by
// that number, one named "777" (no block has id 777), and one whose name
// holds a blank.
testsupport::Generation LookupSample() {
  using N = std::nullptr_t;
  auto g = testsupport::SampleGeneration();
  auto blocks = testsupport::SampleBlocks();
  auto row = [](int64_t type, const char* key, const char* name) {
    return std::vector<testsupport::SQLValue>{type, std::string(key), std::string(name), N{}, N{}, N{}, N{}};
  };
  auto& dict = blocks.tables[0].rows;
  dict.push_back(row(1, "15", "十五"));
  dict.push_back(row(32, "880011", "16777231"));
  dict.push_back(row(32, "880012", "777"));
  dict.push_back(row(32, "880013", "新 能源"));
  auto& wide = blocks.tables[1].rows;
  for (const char* key : {"880011", "880012", "880013"}) {
    wide.push_back({int64_t{32}, std::string(key), std::string("sh600000"), std::string("")});
  }
  g.files["latest_blocks.db3"] = blocks;
  return g;
}

TEST(MembersTest, BlocksByIdOrName) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, LookupSample());
  const std::string ai = "人工智能（ID 0x200D6D81，2 只，字典代次 20240105）\nsh600519\nsz000001\n";
  const std::string leaf = "十五（ID 0x0100000F，0 只，字典代次 20240105）\n";
  RunCases(root.root(), {
      {{"members", "0x200D6D81"}, ai, ""},
      {{"members", "0X200d6d81"}, ai, ""},
      {{"members", "537750913"}, ai, ""},
      {{"members", "人工智能"}, ai, ""},
      {{"members", "0x0100000F"}, leaf, ""},
      {{"members", "16777231"}, leaf, ""},
      // A name made of digits is found by name when no block has that id.
      {{"members", "777"}, "777（ID 0x200D6D8C，1 只，字典代次 20240105）\nsh600000\n", ""},
      {{"members", "新", "能源"}, "新 能源（ID 0x200D6D8D，1 只，字典代次 20240105）\nsh600000\n", ""},
      // A combination backed by an index row; its name was trimmed.
      {{"members", "白酒龙头"},
       "白酒龙头（ID 0xA500000A，3 只，字典代次 20240105）\nsh600000\nsh600519\nsz000001\n", ""},
      // Parents answer with the union of their descendants.
      {{"members", "日用消费"}, "日用消费（ID 0x01000E13，1 只，字典代次 20240105）\nsh600519\n", ""},
      {{"members", "空概念"}, "空概念（ID 0x200D6D83，0 只，字典代次 20240105）\n", ""},
      {{"members", "0x10"}, "",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named \"0x10\" in generation 20240105's dictionary"},
      {{"members", "人工"}, "",
       "DC-BLOCKS capability unavailable for lookup-block-by-name: no block named \"人工\" in generation 20240105's dictionary"},
  });
}

TEST(MembersTest, NamesFromTheFileCannotDriveTheTerminal) {
  GenerationRoot root;
  auto g = LookupSample();
  auto& dict = std::get<testsupport::Database>(g.files["latest_blocks.db3"]).tables[0].rows;
  dict.push_back({int64_t{32}, std::string("880014"), std::string("伪\x1b[2J\r\n造"), nullptr, nullptr,
                  nullptr, nullptr});
  std::get<testsupport::Database>(g.files["latest_blocks.db3"])
      .tables[1]
      .rows.push_back({int64_t{32}, std::string("880014"), std::string("sh600000"), std::string("")});
  root.Publish(testsupport::kSampleID, g);
  RunCases(root.root(), {
      {{"members", "0x200D6D8E"},
       "伪\\x1b[2J\\r\\n造（ID 0x200D6D8E，1 只，字典代次 20240105）\nsh600000\n", ""},
  });
}

TEST(MembersTest, JSONNamesTheBlockByItsFieldNames) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  RunCases(root.root(), {
      {{"members", "-json", "0x200D6D81"}, R"({
  "block": {
    "ID": 537750913,
    "Type": 32,
    "Kind": "concept",
    "Standard": "",
    "Level": 1,
    "Key": "880001",
    "Name": "人工智能",
    "ShortName": "",
    "OtherNames": null,
    "Order": 5,
    "MainIndex": "sz399001",
    "MoreIndexes": [
      "sh000001",
      "sz399006"
    ],
    "Parent": 0,
    "Children": null,
    "RuleBlock": false,
    "UselessFilterFlag": 0,
    "StartDate": 20240101
  },
  "members": [
    "sh600519",
    "sz000001"
  ]
}
)", ""},
  });
  // An entry without codes is null; a region leaf without an entry is [].
  auto empty = RunDatafeed({"members", "-json", "-files", root.root(), "空概念"});
  EXPECT_NE(empty.out.find("\n  \"members\": null\n}\n"), std::string::npos) << empty.out;
  auto leaf = RunDatafeed({"members", "-json", "-files", root.root(), "北京板块"});
  EXPECT_NE(leaf.out.find("\n  \"members\": []\n}\n"), std::string::npos) << leaf.out;
}

TEST(MembersTest, FailuresOfTheDictionaryPassThrough) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  auto noRow = RunDatafeed({"members", "-files", root.root(), "无成分概念"});
  EXPECT_EQ(noRow.status, 1);
  EXPECT_TRUE(noRow.err.starts_with("ravu-datafeed: DC-BLOCKS capability unavailable for block-members: ")) << noRow.err;
  auto rule = RunDatafeed({"members", "-files", root.root(), "规则板块"});
  EXPECT_EQ(rule.status, 1);
  EXPECT_TRUE(rule.err.starts_with("ravu-datafeed: DC-BLOCKS capability unavailable for block-members: ")) << rule.err;

  GenerationRoot none;
  auto unpublished = RunDatafeed({"members", "-files", none.root(), "880001"});
  EXPECT_EQ(unpublished.status, 1);
  EXPECT_TRUE(unpublished.err.starts_with("ravu-datafeed: blocks: resolve generation: no generation published: "))
      << unpublished.err;
}

// The program under an address-space limit far below what a deep or
// long-token block file once took (735 MB for 5,000,000 levels). Under
// AddressSanitizer, whose shadow memory takes terabytes of address space,
// the limit is left out and only the answers are checked.
ProgramResult RunLimited(const std::vector<std::string>& args) {
  std::vector<std::string> shell = {"-c",
#if defined(__SANITIZE_ADDRESS__)
                                    "exec \"$0\" \"$@\"",
#else
                                    "ulimit -v 393216 && exec \"$0\" \"$@\"",
#endif
                                    kProgram};
  shell.insert(shell.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.kill_after = std::chrono::seconds(120);
  return testsupport::RunProgram("/bin/sh", shell, {{"TZ", "Asia/Shanghai"}}, options);
}

TEST(MembersTest, DeepOrLongTokenBlockFilesWithinMemory) {
  const std::string answer = "人工智能（ID 0x200D6D81，2 只，字典代次 20240105）\nsh600519\nsz000001\n";
  struct {
    const char* name;
    std::string xml;
    std::string out, err;
  } cases[] = {
      {"5,000,000 levels", "<RAVUStudio>" + Repeat("<a>", 5000000), "",
       "blocks: SysBlocks.xml: parse: XML syntax error on line 1: elements nest deeper than 256 "
       "levels"},
      {"a 30 MiB attribute",
       R"(<RAVUStudio><Types><Item type="BLKTYPE_COMBINE" name="长" id="0x0B" othername=")" +
           std::string(30 << 20, 'x') + R"("/></Types></RAVUStudio>)",
       answer, ""},
      {"a 50 MB attribute", R"(<RAVUStudio><Types><Item type="OTHER" name=")" +
                                std::string(50000000, 'x') + R"("/></Types></RAVUStudio>)",
       "", "blocks: SysBlocks.xml: parse: the file is longer than 33554432 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationRoot root;
    auto g = testsupport::SampleGeneration();
    g.files["SysBlocks.xml"] = c.xml;
    root.Publish(testsupport::kSampleID, g);
    ProgramResult r = RunLimited({"members", "-files", root.root(), "-timeout", "5s", "人工智能"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err.empty() ? "" : "ravu-datafeed: " + c.err + "\n");
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  }
}

TEST(SearchTest, PagesAndText) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  const std::string heading = "匹配字段：code formerName name pinyin（代次 20240105）\n";
  const std::string pufa = "security   600000       浦发银行             name\n";
  RunCases(root.root(), {
      {{"search", "银行"},
       heading + "security   000001       平安银行             name\n" + pufa +
           "security   601398       工商银行             name\n",
       ""},
      // A skipped row (a repeated code) does not cut the page short.
      {{"search", "-n", "2", "银行"},
       heading + "security   000001       平安银行             name\n" + pufa + "还有更多（-start 翻页）。\n", ""},
      {{"search", "-n", "2", "-start", "2", "银行"}, heading + "security   601398       工商银行             name\n",
       ""},
      // Former names from the name history.
      {{"search", "深发展"}, heading + "security   000001       平安银行             formerName\n", ""},
      {{"search", "-kinds", "function", "银行"}, heading + "没有匹配结果。\n", ""},
      {{"search", "-kinds", " security ,", "浦发"}, heading + pufa, ""},
      {{"search", "zzzz"}, heading + "没有匹配结果。\n", ""},
      {{"search", "-start", "-1", "银行"}, "", "invalid reference query: offset must not be negative"},
      {{"search", "-n", "9223372036854775808", "银行"}, "",
       "-n 9223372036854775808 超出范围（最大 9223372036854775807）"},
  });
  auto json = RunDatafeed({"search", "-json", "-files", root.root(), "-n", "1", "-kinds", "security", "gzmt"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"({
  "query": "gzmt",
  "generation": "20240105",
  "sourceFile": "CodeTable.db3",
  "searchedFields": [
    "code",
    "formerName",
    "name",
    "pinyin"
  ],
  "searchedKinds": [
    "security"
  ],
  "offset": 0,
  "limit": 1,
  "hasMore": false,
  "items": [
    {
      "kind": "security",
      "code": "600519",
      "name": "贵州茅台",
      "pinyin": "GZMT",
      "market": "sh",
      "matchedField": "pinyin",
      "matchedValue": "GZMT"
    }
  ]
}
)");
}

TEST(CalendarTest, OneDayOrAWindow) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  const std::string saturday = R"({
  "generation": "20240105",
  "sourceFile": "notrade_day.txt",
  "date": "2024-06-15",
  "isTrading": false,
  "previous": "2024-06-14",
  "next": "2024-06-17"
}
)";
  RunCases(root.root(), {
      {{"calendar", "2024-06-15"}, saturday, ""},
      // The argument wins over -date; the output is JSON without -json.
      {{"calendar", "-date", "2024-01-01", "-days", "3", "2024-06-15"}, saturday, ""},
      {{"calendar", "-date", "2024-02-10", "-days", "3"}, R"({
  "generation": "20240105",
  "sourceFile": "notrade_day.txt",
  "timezone": "Asia/Shanghai",
  "from": "2024-02-07",
  "to": "2024-02-13",
  "nonTradingDates": [
    "2024-02-09",
    "2024-02-12"
  ]
}
)", ""},
      {{"calendar", "-date", "2024-03-10", "-days", "2"}, R"({
  "generation": "20240105",
  "sourceFile": "notrade_day.txt",
  "timezone": "Asia/Shanghai",
  "from": "2024-03-08",
  "to": "2024-03-12",
  "nonTradingDates": []
}
)", ""},
      {{"calendar"}, "", "calendar 需要一个日期参数（查单日）或 -date（查区间锚点）"},
      {{"calendar", "2024-1-5"}, "",
       "invalid reference query: date must be a YYYY-MM-DD date, got \"2024-1-5\""},
      {{"calendar", "-date", "2024-02-10", "-days", "18446744073709551615"}, "",
       "-days 18446744073709551615 超出范围（最大 9223372036854775807）"},
  });
}

// A FIFO in place of the calendar file fails the call instead of holding
// the program past its deadline.
TEST(CalendarTest, FileThatIsNoRegularFile) {
  GenerationRoot root;
  const std::string path =
      root.Publish(testsupport::kSampleID, testsupport::SampleGeneration()) + "/notrade_day.txt";
  testsupport::Fifo fifo(path);
  testsupport::RunOptions options;
  options.kill_after = std::chrono::seconds(60);
  ProgramResult r = testsupport::RunProgram(
      kProgram, {"calendar", "-files", root.root(), "-timeout", "1s", "2024-06-15"}, {}, options);
  EXPECT_EQ(r.err, "ravu-datafeed: read notrade_day.txt: read " + path + ": not a regular file\n");
  EXPECT_EQ(r.status, 1);
}

// A huge calendar file (3 GiB of nothing but blank lines, as a sparse
// file) is refused after reading its bound, long before the deadline.
TEST(CalendarTest, HugeFileRefusedWithinTheDeadline) {
  GenerationRoot root;
  const std::string path =
      root.Publish(testsupport::kSampleID, testsupport::SampleGeneration()) + "/notrade_day.txt";
  ASSERT_EQ(::truncate(path.c_str(), off_t{3} << 30), 0);
  ProgramResult r =
      RunLimited({"calendar", "-files", root.root(), "-timeout", "1s", "2024-06-15"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ravu-datafeed: read notrade_day.txt: the file is longer than 16777216 bytes\n");
  EXPECT_EQ(r.status, 1);
}

// SQLite would wait for a writer on a FIFO: one in place of a database of
// the generation fails the subcommand at once, and one in place of the
// optional name history leaves the search as it is without that file.
TEST(GenerationFilesTest, DatabaseThatIsNoRegularFile) {
  struct Case {
    std::string file;               // the FIFO
    std::vector<std::string> args;  // "-files <root> -timeout 1s" go after the subcommand
    std::string err;                // before the path; "" when the run succeeds...
    std::string without{};          // ...as it does without this file
  };
  const Case cases[] = {
      {"latest_blocks.db3", {"members", "人工智能"}, "blocks: read block_dict: read "},
      {"xrxd.db3", {"dividends", "sz000001"}, "read xrxd.db3: read "},
      {"CodeTable.db3", {"search", "茅台"},
       "no market file generation has been published: open CodeTable.db3: read "},
      // SQLite opens an existing journal, log or log index beside a
      // database too.
      {"xrxd.db3-journal", {"dividends", "sz000001"}, "read xrxd.db3: read "},
      {"xrxd.db3-wal", {"dividends", "sz000001"}, "read xrxd.db3: read "},
      {"latest_blocks.db3-shm", {"members", "人工智能"}, "blocks: read block_dict: read "},
      {"symbol_names.db3", {"search", "茅台"}, "", "symbol_names.db3"},
      {"symbol_names.db3-journal", {"search", "茅台"}, "", "symbol_names.db3"},
      {"symbol_names.db3-wal", {"search", "茅台"}, "", "symbol_names.db3"},
  };
  testsupport::RunOptions options;
  options.kill_after = std::chrono::seconds(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto run = [&](const std::string& root) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin() + 1, {"-files", root, "-timeout", "1s"});
      return testsupport::RunProgram(kProgram, args, {{"TZ", "Asia/Shanghai"}}, options);
    };
    GenerationRoot root;
    const std::string path = root.Publish(testsupport::kSampleID, testsupport::SampleGeneration()) + "/" + c.file;
    testsupport::Fifo fifo(path);
    ProgramResult r = run(root.root());
    if (c.err.empty()) {
      auto g = testsupport::SampleGeneration();
      g.files.erase(c.without);
      GenerationRoot without;
      without.Publish(testsupport::kSampleID, g);
      ProgramResult want = run(without.root());
      ASSERT_EQ(want.status, 0) << want.err;
      EXPECT_EQ(r.out, want.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ravu-datafeed: " + c.err + path + ": not a regular file\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// A dozen programs at once read a generation whose databases were just
// shipped in WAL mode: the first to open a file recovers its -wal under
// SQLite's exclusive lock, and the others wait for it instead of failing.
// Every round publishes fresh copies.
TEST(GenerationFilesTest, ProgramsAtOnceOnAWALGeneration) {
  constexpr int kRounds = 12;
  constexpr int kPrograms = 12;
  const std::string answer = "人工智能（ID 0x200D6D81，2 只，字典代次 20240105）\nsh600519\nsz000001\n";
  testsupport::RunOptions options;
  options.kill_after = std::chrono::seconds(60);
  std::mutex mu;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    GenerationRoot root;
    root.Publish(testsupport::kSampleID, testsupport::InWALMode(testsupport::SampleGeneration()));
    std::vector<std::thread> programs;
    for (int p = 0; p < kPrograms; ++p) {
      programs.emplace_back([&] {
        ProgramResult r = testsupport::RunProgram(
            kProgram, {"members", "-files", root.root(), "-timeout", "30s", "人工智能"}, {}, options);
        if (r.status != 0 || r.out != answer) {
          std::lock_guard lock(mu);
          failures.push_back(r.err);
        }
      });
    }
    for (auto& t : programs) t.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRounds * kPrograms
                                << " runs failed, the first with: " << failures.front();
}

TEST(ClassifyTest, BlocksOfADimension) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  RunCases(root.root(), {
      {{"classify", "sh600519"},
       "industry:tdx:1 日用消费                     ID=0x01000E13\n"
       "industry:tdx:3 白酒制造                     ID=0x01007595\n"
       "industry:tdx:2 食品饮料                     ID=0x01057F6D\n"
       "industry:sw:1 食品饮料(申万)                 ID=0x060C3960\n"
       "industry:sw:2 白酒Ⅱ                      ID=0x060C3965\n"
       "industry:sw:3 白酒Ⅲ                      ID=0x067A3DF3\n",
       ""},
      {{"classify", "-dim", " Industry:SW:3 ", "sh600519"}, "industry:sw:3 白酒Ⅲ                      ID=0x067A3DF3\n",
       ""},
      {{"classify", "-dim", "region", "sz000001"}, "region     广东板块                     ID=0x0C0D6E4F\n", ""},
      {{"classify", "-dim", "index", "sz000001"}, "index      沪深300                    ID=0x2200012C\n", ""},
      // Membership is exact: no trimming, no normalising.
      {{"classify", "600519"}, "没有匹配结果。\n", ""},
      {{"classify", "-json", "600519"}, "null\n", ""},
      {{"classify", "-json", "-dim", "region", "sz000001"}, R"([
  {
    "blockId": 202206799,
    "name": "广东板块",
    "dimension": "region",
    "level": 1
  }
]
)", ""},
  });
  // A block of the dimension without members fails the whole call.
  auto concepts = RunDatafeed({"classify", "-files", root.root(), "-dim", "concept", "sh600519"});
  EXPECT_EQ(concepts.status, 1);
  EXPECT_TRUE(concepts.err.starts_with("ravu-datafeed: DC-BLOCKS capability unavailable for block-members: ")) << concepts.err;
  auto bad = RunDatafeed({"classify", "-files", root.root(), "-dim", "sector", "sh600519"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ravu-datafeed: DC-CLASSIFICATION capability unavailable for parse-dimension: ")) << bad.err;

  // The dictionary loads before -dim is read: a missing file wins.
  auto g = testsupport::SampleGeneration();
  g.files.erase("SysBlocks.xml");
  GenerationRoot broken;
  broken.Publish(testsupport::kSampleID, g);
  auto missing = RunDatafeed({"classify", "-files", broken.root(), "-dim", "sector", "sh600519"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("SysBlocks.xml"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("no such file or directory"), std::string::npos) << missing.err;
}

TEST(DividendsAndShareChangeTest, JSONAnswers) {
  GenerationRoot root;
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());
  const std::string rights = R"(    {
      "effectiveDate": "2024-01-05T00:00:00Z",
      "sourceType": 2,
      "stockDividendRatio": 0,
      "allotmentRatio": 0.3,
      "allotmentPriceRaw": 1250,
      "description": "配股"
    })";
  RunCases(root.root(), {
      {{"dividends", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "actions": [
    {
      "effectiveDate": "2023-06-30T00:00:00Z",
      "sourceType": 1,
      "ratioBasis": "per_10_shares",
      "cashDividendRatio": 25.911,
      "description": "10派25.911元"
    },
)" + rights + R"(
  ]
}
)", ""},
      {{"dividends", "-from", "2024-01-01", "-to", "2024-01-05 23:59:59", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "actions": [
)" + rights + R"(
  ]
}
)", ""},
      {{"dividends", "-to", "2020-01-01", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "actions": []
}
)", ""},
      {{"dividends", "-from", "2024-01-06", "-to", "2024-01-05", "sh600519"}, "",
       "invalid reference query: from must not be after to"},
      {{"dividends", "-from", "2024-13-01", "sh600519"}, "",
       "日期/时刻不合法 \"2024-13-01\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）"},
      {{"sharechange", "-asof", "2024-01-05", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "asOf": "2024-01-05T00:00:00+08:00",
  "effectiveDate": "2024-01-05T00:00:00Z",
  "sourceType": 3,
  "totalShares": 1256197900
}
)", ""},
      {{"sharechange", "-asof", "2024-01-04T23:59:59", "sh600519"}, R"({
  "security": "sh600519",
  "generation": "20240105",
  "sourceFile": "xrxd.db3",
  "asOf": "2024-01-04T23:59:59+08:00",
  "effectiveDate": "2020-01-01T00:00:00Z",
  "sourceType": 1,
  "floatShares": 1256197800,
  "totalShares": 1256197800
}
)", ""},
      {{"sharechange", "-asof", "2019-12-31", "sh600519"}, "",
       "no such reference record: no share structure for sh600519 as of 2019-12-31"},
      {{"sharechange", "-asof", "2024/01/05", "sh600519"}, "",
       "日期/时刻不合法 \"2024/01/05\"（要 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）"},
  });
}

// Argument checks and their order: members tests its argument before -files;
// the other five test -files first, then open the root (creating its
// generations directory), then look at their arguments.
TEST(ReferenceFrameTest, ChecksInOrder) {
  const std::string noFiles = "需要 -files 指向代次根目录（数据在代次文件里，不走站点）";
  struct Plain {
    std::vector<std::string> args;
    std::string err;
  };
  const Plain withoutFiles[] = {
      {{"members"}, "members 需要一个板块 ID 或名称"},
      {{"members", "-files", " \t", "880001"}, "members 需要 -files 指向代次根目录（板块字典在代次文件里）"},
      {{"search"}, "search " + noFiles},
      {{"calendar", "2024-06-15"}, "calendar " + noFiles},
      {{"classify", "-files", " "}, "classify " + noFiles},
      {{"dividends"}, "dividends " + noFiles},
      {{"sharechange", "-asof", "2024-01-05", "sh600519"}, "sharechange " + noFiles},
  };
  for (const auto& c : withoutFiles) {
    auto got = RunDatafeed(c.args);
    EXPECT_EQ(got.err, "ravu-datafeed: " + c.err + "\n") << c.args[0];
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
  }

  const Plain withFiles[] = {
      {{"search", "-n", "5"}, "search 需要一个关键词"},
      {{"classify", "-dim", "sector"}, "classify 需要一个证券代码"},
      {{"dividends", "-from", "bad"}, "dividends 需要一个证券代码"},
      {{"sharechange", "-asof", "bad"}, "sharechange 需要一个证券代码"},
      {{"sharechange", "sh600519"},
       "sharechange 需要 -asof（股本随送转配股变动，问「现在」和问历史是两个问题；默认成现在会让回测用上未来的股本）"},
  };
  // A root that cannot be opened fails before any argument is looked at.
  GenerationRoot blocked;
  testsupport::WriteFile(blocked.root() + "/file", "x");
  for (const std::string command : {"search", "calendar", "members"}) {
    auto got = RunDatafeed({command, "-files", blocked.root() + "/file", "x"});
    EXPECT_TRUE(got.err.starts_with("ravu-datafeed: no market file generation has been published: "))
        << got.err;
    EXPECT_NE(got.err.find("not a directory"), std::string::npos) << got.err;
    EXPECT_EQ(got.status, 1);
  }

  for (const auto& c : withFiles) {
    GenerationRoot fresh;
    const std::string root = fresh.root() + "/new";
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-files", root});
    auto got = RunDatafeed(args);
    EXPECT_EQ(got.err, "ravu-datafeed: " + c.err + "\n") << c.args[0];
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(Exists(root + "/generations")) << c.args[0];
  }
}

TEST(GenerationTest, DescribesTheCachedGeneration) {
  GenerationRoot cache;
  testsupport::Generation g;
  g.files["a.txt"] = std::string("abc");
  g.files["sub/b.txt"] = std::string("hello");
  cache.Publish("G7", g);
  // CURRENT written at 2024-06-14 02:00:00.5 UTC.
  const struct timespec when[2] = {{1718330400, 500000000}, {1718330400, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (cache.generations() + "/CURRENT").c_str(), when, 0), 0);

  struct GenCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  };
  const GenCase cases[] = {
      {{"generation", "-cache", cache.root(), "-station", " http://127.0.0.1:9/ ", "ignored"}, {},
       "代次 G7 站点=http://127.0.0.1:9 文件=2 字节=8 发布于 2024-06-14T10:00:00+08:00\n"},
      // The first address of the list, not the single variable.
      {{"generation", "-cache", cache.root()},
       {{"REVUDIR_DATAHOST_BASE_URLS", " ;, tcp://127.0.0.1:9 ,http://x:1"},
        {"REVUDIR_DATAHOST_BASE_URL", "http://y:2"}},
       "代次 G7 站点=tcp://127.0.0.1:9 文件=2 字节=8 发布于 2024-06-14T10:00:00+08:00\n"},
      {{"generation", "-cache", cache.root()}, {{"REVUDIR_DATAHOST_BASE_URL", "HTTPS://y:2"}},
       "代次 G7 站点=HTTPS://y:2 文件=2 字节=8 发布于 2024-06-14T10:00:00+08:00\n"},
      {{"generation", "-cache", cache.root(), "-station", "http://127.0.0.1:9"}, {{"TZ", "UTC"}},
       "代次 G7 站点=http://127.0.0.1:9 文件=2 字节=8 发布于 2024-06-14T02:00:00Z\n"},
      {{"generation", "-json", "-cache", cache.root(), "-station", "http://127.0.0.1:9"}, {}, R"({
  "id": "G7",
  "station": "http://127.0.0.1:9",
  "files": 2,
  "bytes": 8,
  "publishedAt": "2024-06-14T10:00:00.5+08:00"
}
)"},
  };
  for (const auto& c : cases) {
    auto got = RunDatafeed(c.args, c.env);
    EXPECT_EQ(got.out, c.out) << c.args.back();
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

TEST(GenerationTest, Failures) {
  GenerationRoot empty;
  const std::string fresh = empty.root() + "/fresh";
  struct GenCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const GenCase cases[] = {
      {{"generation", "-station", "http://h:1"}, {}, "generation 需要 -cache 指向本地缓存目录"},
      {{"generation", "-cache", fresh}, {{"REVUDIR_DATAHOST_BASE_URLS", " ;, "}, {"REVUDIR_DATAHOST_BASE_URL", "http://y:2"}},
       "generation 需要 -station 或 REVUDIR_DATAHOST_BASE_URLS 里的站点地址"},
      {{"generation", "-cache", fresh, "-station", " "}, {},
       "generation 需要 -station 或 REVUDIR_DATAHOST_BASE_URLS 里的站点地址"},
      {{"generation", "-cache", fresh, "-station", "localhost:7795"}, {},
       "站点地址要带 http/https/tcp scheme，收到 \"localhost:7795\""},
      {{"generation", "-cache", fresh, "-station", "ftp://h"}, {},
       "站点地址要带 http/https/tcp scheme，收到 \"ftp://h\""},
      {{"generation", "-cache", fresh, "-station", "127.0.0.1:7795"}, {},
       "站点地址不合法：parse \"127.0.0.1:7795\": first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    auto got = RunDatafeed(c.args, c.env);
    EXPECT_EQ(got.err, "ravu-datafeed: " + c.err + "\n") << c.args.back();
    EXPECT_EQ(got.status, 1);
  }
  // Nothing was opened before the station was known.
  EXPECT_FALSE(Exists(fresh));

  auto unpublished = RunDatafeed({"generation", "-cache", fresh, "-station", "tcp://127.0.0.1:9"});
  EXPECT_EQ(unpublished.status, 1);
  EXPECT_EQ(unpublished.err, "ravu-datafeed: no file generation has been published: no generation published: open " +
                                 fresh + "/generations/CURRENT: no such file or directory\n");
  EXPECT_TRUE(Exists(fresh + "/generations"));
}

// Every subcommand that reads the CURRENT pointer of `root` fails at once
// with `missing` behind its own words, on one error line.
void ExpectPointerFailure(const GenerationRoot& root, const std::string& missing) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"calendar", "-files", root.root(), "2024-06-14"}, "no market file generation has been published: " + missing},
      {{"members", "-files", root.root(), "人工智能"}, "blocks: resolve generation: " + missing},
      {{"generation", "-cache", root.root(), "-station", "tcp://127.0.0.1:9"},
       "no file generation has been published: " + missing},
  };
  testsupport::RunOptions options;
  options.kill_after = std::chrono::seconds(60);
  for (const auto& c : cases) {
    auto got = testsupport::RunProgram(kProgram, c.args, {{"TZ", "Asia/Shanghai"}}, options);
    EXPECT_EQ(got.out, "") << c.args[0];
    EXPECT_EQ(got.err, "ravu-datafeed: " + c.err + "\n") << c.args[0];
    EXPECT_EQ(got.status, 1) << c.args[0];
  }
}

// A FIFO in place of the CURRENT pointer is a missing pointer: no
// subcommand waits for a writer.
TEST(GenerationTest, PointerThatIsAFifo) {
  GenerationRoot root;
  root.Write(testsupport::kSampleID, testsupport::SampleGeneration());
  const std::string pointer = root.generations() + "/CURRENT";
  testsupport::Fifo fifo(pointer);
  ExpectPointerFailure(root, "no generation published: read " + pointer + ": not a regular file");
  EXPECT_FALSE(fifo.Released());
}

// A CURRENT pointer whose text carries a terminal escape, a carriage return
// and a line feed that would forge a line of the program's own: every
// subcommand that reads it shows the text escaped.
TEST(GenerationTest, PointerTextStaysInItsLine) {
  GenerationRoot root;
  root.SetCurrent("gen\x1b[2J\r\nravu-datafeed: forged\n");
  ExpectPointerFailure(root, "published generation gen\\x1b[2J\\r\\nravu-datafeed: forged is missing: stat " +
                                 root.generations() +
                                 "/gen\\x1b[2J\\r\\nravu-datafeed: forged: no such file or directory");
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
