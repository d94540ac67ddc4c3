#include "market-sdk/value/buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace market_sdk::value {
namespace {

using B = Buffer<double>;

// Every way of writing through one copy leaves the other copy as it was.
TEST(BufferTest, WritingNeverChangesACopy) {
  struct Case {
    std::string name;
    std::function<void(B&)> write;
    std::vector<double> after;
  };
  const std::vector<Case> cases = {
      {"index", [](B& b) { b[1] = 9; }, {1, 9, 3}},
      {"mutableData", [](B& b) { b.mutableData()[0] = -1; }, {-1, 2, 3}},
      {"push_back", [](B& b) { b.push_back(4); }, {1, 2, 3, 4}},
      {"resize down", [](B& b) { b.resize(1); }, {1}},
      {"resize up", [](B& b) { b.resize(5, 7); }, {1, 2, 3, 7, 7}},
      {"assign", [](B& b) { b.assign(2, 0.5); }, {0.5, 0.5}},
      {"clear", [](B& b) { b.clear(); }, {}},
  };
  for (const Case& c : cases) {
    B original{1, 2, 3};
    B copy = original;
    EXPECT_TRUE(copy.sharesWith(original)) << c.name;
    c.write(copy);
    EXPECT_EQ(copy, c.after) << c.name;
    EXPECT_EQ(original, (std::vector<double>{1, 2, 3})) << c.name;
    // And the other way round: the original written, the copy kept.
    B again = original;
    c.write(original);
    EXPECT_EQ(original, c.after) << c.name;
    EXPECT_EQ(again, (std::vector<double>{1, 2, 3})) << c.name;
  }
}

// Appending to the newest copy extends the shared block; each copy keeps its
// own length, and a copy that is no longer the newest gets its own block.
TEST(BufferTest, AppendOnlySharing) {
  B first;
  for (double x : {1.0, 2.0, 3.0}) first.push_back(x);
  first.reserve(64);
  B second = first;
  second.push_back(4);
  EXPECT_TRUE(second.sharesWith(first));  // extended in place
  EXPECT_EQ(first, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(second, (std::vector<double>{1, 2, 3, 4}));

  // first ends before the written end: its append must not overwrite 4.
  B forked = first;
  forked.push_back(40);
  EXPECT_FALSE(forked.sharesWith(second));
  EXPECT_EQ(forked, (std::vector<double>{1, 2, 3, 40}));
  EXPECT_EQ(second, (std::vector<double>{1, 2, 3, 4}));

  B third = second;
  third.push_back(5);
  EXPECT_TRUE(third.sharesWith(second));
  EXPECT_EQ(second, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(third, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(BufferTest, ConstructionAndComparison) {
  EXPECT_TRUE(B().empty());
  EXPECT_EQ(B(3, 2.5), (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_EQ(B(std::vector<double>{1, 2}), (B{1, 2}));
  EXPECT_FALSE((B{1, 2}) == (B{1, 2, 3}));
  EXPECT_EQ(B::Uninitialized(4).size(), 4u);
  EXPECT_EQ((B{1, 2, 3}).vector(), (std::vector<double>{1, 2, 3}));
}

// Large blocks come back from the cache for the next series of that size,
// and what a new buffer holds never depends on the block's earlier life.
TEST(BufferTest, ReusedBlocksStartFresh) {
  const size_t n = 1 << 20;
  const double* firstBlock = nullptr;
  {
    B big(n, 7);
    firstBlock = big.data();
  }
  B again(n, 0);
  EXPECT_EQ(again.data(), firstBlock);
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(again[i], 0) << i;
  B more;
  more.resize(n, 3);
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(more[i], 3) << i;
}

}  // namespace
}  // namespace market_sdk::value
