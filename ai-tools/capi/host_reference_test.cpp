// The reference actions of the built library, driven by a dlopen host over a
// generation the test publishes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ai-tools/capi/native_host.h"
#include "core/json/marshal.h"
#include "testing/generation/generation.h"

namespace ai_tools::capi::testhost {
namespace {

// fn with the payload {"files": root, <rest>}.
Frame callWith(const std::string& fn, const std::string& root, const std::string& rest) {
  // Marshal quotes and escapes root, but rest is pasted in as raw JSON members. An empty rest also
  // drops the comma, which leaves {"files":"..."} as valid JSON.
  const std::string payload = "{\"files\":" + *core::json::Marshal(root) + (rest.empty() ? "" : "," + rest) + "}";
  return lib().Call(RequestFrame(fn, {{"payload", payload}}));
}

TEST(NativeHostReference, AnswersFromThePublishedGeneration) {
  // The directory name holds a space and non-ASCII characters, so the path must survive JSON
  // escaping and file access unchanged.
  testsupport::GenerationRoot root("代次 root");
  // Has to come before the calls: without a published generation they fail, as the Failures test
  // shows.
  root.Publish(testsupport::kSampleID, testsupport::SampleGeneration());

  // The expected piece runs to the closing brace of the value, so it fixes the complete member
  // list and its order, not just some members.
  Frame members = callWith("datafeed.members", root.root(), R"("blockName":"沪深300")");
  ASSERT_TRUE(members.Ok) << members.Message;
  EXPECT_NE(members.Value.find(R"("generation":"20240105","members":["sh600000","sh600519","sz000001"]})"),
            std::string::npos)
      << members.Value;

  Frame classify = callWith("datafeed.classify", root.root(), R"("security":"sh600519","dimension":"region")");
  ASSERT_TRUE(classify.Ok) << classify.Message;
  EXPECT_NE(classify.Value.find(R"("name":"贵州板块")"), std::string::npos) << classify.Value;

  Frame search = callWith("datafeed.search", root.root(), R"("query":"茅台")");
  ASSERT_TRUE(search.Ok) << search.Message;
  EXPECT_NE(search.Value.find(R"("code":"600519")"), std::string::npos) << search.Value;

  // The day asked for is not a trading day. The neighbours are the nearest trading days, so next
  // skips from the 9th to the 13th.
  Frame day = callWith("datafeed.calendar", root.root(), R"("date":"2024-02-09")");
  EXPECT_EQ(day.Code, 0) << day.Message;
  EXPECT_EQ(day.Value, R"({"generation":"20240105","sourceFile":"notrade_day.txt","date":"2024-02-09",)"
                       R"("isTrading":false,"previous":"2024-02-08","next":"2024-02-13"})");

  // The payload gives a start day and no end day.
  Frame dividends = callWith("datafeed.dividends", root.root(), R"("security":"sz000001","from":"2024-06-14")");
  ASSERT_TRUE(dividends.Ok) << dividends.Message;
  EXPECT_NE(dividends.Value.find(R"("cashDividendRatio":7.19)"), std::string::npos) << dividends.Value;

  // Here the moment is a full timestamp with its UTC offset, unlike the plain dates in the
  // calendar and dividend calls.
  Frame shares = callWith("datafeed.shareChange", root.root(),
                          R"("security":"sh600519","asOf":"2024-01-05T15:00:00+08:00")");
  ASSERT_TRUE(shares.Ok) << shares.Message;
  EXPECT_NE(shares.Value.find(R"("totalShares":1256197900)"), std::string::npos) << shares.Value;
}

TEST(NativeHostReference, Failures) {
  // Nothing is published under this root, so the cases that get as far as reading a generation
  // must fail.
  testsupport::GenerationRoot empty;
  // The message is compared by its start. An empty prefix matches any text, so the members case
  // fixes just the code. The root of a single space must count as no root at all.
  struct Case {
    std::string fn, root, rest;
    int code;
    std::string prefix;
  } cases[] = {
      {"datafeed.search", " ", R"("query":"茅台")", 2, "缺少 files（代次根目录；这几路的数据在代次文件里，不走站点）"},
      {"datafeed.members", empty.root(), R"("blockName":"沪深300")", 2, ""},
      {"datafeed.calendar", empty.root(), R"("anchor":"2024-02-09")", 7,
       "no market file generation has been published"},
      // The store resolves nothing before it is asked: the missing day comes first.
      {"datafeed.calendar", empty.root(), "", 2, "缺少 date（查单日）或 anchor（查区间）"},
  };
  for (const auto& c : cases) {
    Frame f = callWith(c.fn, c.root, c.rest);
    EXPECT_FALSE(f.Ok) << c.fn << " " << c.rest;
    EXPECT_EQ(f.Code, c.code) << c.fn << " " << c.rest << ": " << f.Message;
    // Searching backwards from position 0 can match at the start alone, which makes this a
    // starts-with test.
    EXPECT_EQ(f.Message.rfind(c.prefix, 0), 0u) << f.Message;
    EXPECT_TRUE(f.Value.empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(empty.generations()));
}

// SQLite would wait for a writer on a FIFO: the call must come back at once.
TEST(NativeHostReference, DatabaseThatIsNoRegularFileFailsTheCall) {
  testsupport::GenerationRoot root;
  // Publish returns the directory of the generation, which is needed to name the database inside
  // it.
  const std::string path = root.Publish(testsupport::kSampleID, testsupport::SampleGeneration()) + "/latest_blocks.db3";
  // From here on the database name leads to a FIFO, while the generation itself stays published
  // and can be resolved.
  testsupport::Fifo fifo(path);
  // The timeout bounds the call, should the library wait on the FIFO after all.
  Frame members = callWith("datafeed.members", root.root(), R"("blockName":"沪深300","timeoutMs":1000)");
  EXPECT_FALSE(members.Ok);
  // The generation was found and its database could not be read, which gives 7. A pointer that
  // cannot be read gives 2 in the next test.
  EXPECT_EQ(members.Code, 7) << members.Message;
  EXPECT_EQ(members.Message, "blocks: read block_dict: read " + path + ": not a regular file");
  EXPECT_TRUE(members.Value.empty());
}

// A pointer that is no regular file names no generation, as a missing
// pointer does: the block actions give code 2, and a FIFO never holds them.
TEST(NativeHostReference, PointerThatIsNoRegularFileIsAMissingPointer) {
  testsupport::GenerationRoot root;
  // The generation's files are there, but the pointer is left to the loop below, so the pointer is
  // the one thing wrong.
  root.Write(testsupport::kSampleID, testsupport::SampleGeneration());
  const std::string pointer = root.generations() + "/CURRENT";
  // Optional, so that the FIFO can be created for one kind and destroyed before the next kind
  // takes its name.
  std::optional<testsupport::Fifo> fifo;
  // Both kinds are dangerous to read blindly: opening a FIFO can block until a writer comes, and
  // /dev/zero never reaches an end of file.
  const struct {
    const char* kind;
    // The lambdas must return void because ASSERT_EQ leaves its function with a plain return. A
    // failure there ends the lambda and not the test.
    std::function<void()> make;
  } kinds[] = {
      {"FIFO", [&] { fifo.emplace(pointer); }},
      {"device", [&] { ASSERT_EQ(::symlink("/dev/zero", pointer.c_str()), 0); }},
  };
  const struct {
    const char* fn;
    const char* rest;
  } calls[] = {
      {"datafeed.members", R"("blockName":"沪深300","timeoutMs":1000)"},
      {"datafeed.classify", R"("security":"sh600519","dimension":"region","timeoutMs":1000)"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    // The FIFO object goes first, then unlink clears whatever still has the name. symlink fails if
    // the name exists. In the first round there may be nothing to remove, so the result of unlink
    // is ignored.
    fifo.reset();
    ::unlink(pointer.c_str());
    k.make();
    for (const auto& c : calls) {
      Frame f = callWith(c.fn, root.root(), c.rest);
      EXPECT_EQ(f.Code, 2) << c.fn;
      // The same text is expected for both kinds and both actions, so the message must not depend
      // on what the pointer turned out to be.
      EXPECT_EQ(f.Message,
                "blocks: resolve generation: no generation published: read " + pointer + ": not a regular file");
      EXPECT_TRUE(f.Value.empty());
    }
  }
}

}  // namespace
}  // namespace ai_tools::capi::testhost
