/*
 * Checks how a coordinator is built and how it describes its cache, using temporary directories
 * and no station. The construction tests cover refused input, trimmed and normalised values, and
 * default settings. The last test keeps one coordinator while the cache beneath it changes, which
 * shows that each description is read afresh.
 */
#include "market-sdk/datafeed/datahost/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/errors/errors.h"
#include "testing/generation/generation.h"

namespace market_sdk::datahost {
namespace {

using namespace std::chrono_literals;

source::Descriptor station(std::string address, std::string transport) {
  return source::Descriptor{"datahost", "ravu-datafeed", std::move(address), std::move(transport),
                            true};
}

// Records whether the coordinator uses its request channel. It answers with no frames and no
// error, so an unexpected call shows up in the count and not as a failure.
class CountingInvoker : public filesync::Invoker {
 public:
  core::errors::Result<std::vector<dhproto::Frame>> Invoke(const core::context::Context&,
                                                           std::string_view,
                                                           dhproto::ByteView) override {
    ++calls;
    return std::vector<dhproto::Frame>{};
  }
  int calls = 0;
};

TEST(NewSyncCoordinator, Failures) {
  testsupport::GenerationRoot tmp;
  struct {
    source::Descriptor d;
    std::string cache;
    const char* error;
  } cases[] = {
      {station("", "http"), " ", "a cache directory is required"},
      {station(" \t", "http"), tmp.root(), "datahost sync coordinator requires a station address"},
      {station("ftp://h:21", "ftp"), tmp.root(), "datahost cannot be reached over \"ftp\""},
      {station("http://h:1", ""), tmp.root(), "datahost cannot be reached over \"\""},
      {station("tcp://h:1", "http"), tmp.root(),
       "HTTP source needs an http or https station, got \"tcp\""},
      {station("http://u:pw@h:1", "http"), tmp.root(),
       "station base URL must not carry credentials"},
  };
  for (const auto& c : cases) {
    auto got = NewSyncCoordinator(c.d, c.cache, {});
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(NewSyncCoordinator, TCPStationNeedsNoHTTPStation) {
  testsupport::GenerationRoot tmp;
  auto invoker = std::make_shared<CountingInvoker>();
  CoordinatorOptions opts;
  opts.Options.invoker = invoker;
  // The blanks around the address and after the cache path are deliberate: the station and
  // directory checks below pass only if both were trimmed.
  auto c =
      NewSyncCoordinator(station(" tcp://127.0.0.1:7709 ", "tcp"), tmp.root() + "/cache ", opts);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ((*c)->Station(), "tcp://127.0.0.1:7709");
  // Only HTTP and HTTPS coordinators get a trading-day source, so a TCP one must report none.
  EXPECT_FALSE((*c)->HasTradingDaySource());
  EXPECT_EQ((*c)->Status(), "stopped");
  EXPECT_EQ((*c)->PollInterval(), 30s);
  EXPECT_EQ((*c)->Debounce(), 2s);
  // Construction alone must not send anything through the invoker.
  EXPECT_EQ(invoker->calls, 0);
  // The cache directory was trimmed and its generations directory made.
  struct stat st;
  EXPECT_EQ(::stat((tmp.root() + "/cache/generations").c_str(), &st), 0);

  // Without an injected invoker a session is prepared, not dialled.
  auto own = NewSyncCoordinator(station("tcp://127.0.0.1:1", "tcp"), tmp.root(), {});
  ASSERT_TRUE(own.has_value()) << own.error().text();
}

TEST(NewSyncCoordinator, HTTPStationSettings) {
  testsupport::GenerationRoot tmp;
  struct {
    std::chrono::nanoseconds poll, debounce, want_poll, want_debounce;
  } cases[] = {
      {0ns, 0ns, 30s, 2s},
      {-1s, -1s, 30s, 0ns},
      {5s, 250ms, 5s, 250ms},
  };
  for (const auto& k : cases) {
    CoordinatorOptions opts;
    opts.PollInterval = k.poll;
    opts.Debounce = k.debounce;
    // The two trailing slashes must be gone from the reported station, which is compared in its
    // normalised form.
    auto c = NewSyncCoordinator(station("http://127.0.0.1:7795//", "http"), tmp.root(), opts);
    ASSERT_TRUE(c.has_value()) << c.error().text();
    EXPECT_EQ((*c)->Station(), "http://127.0.0.1:7795");
    EXPECT_TRUE((*c)->HasTradingDaySource());
    EXPECT_EQ((*c)->PollInterval(), k.want_poll);
    EXPECT_EQ((*c)->Debounce(), k.want_debounce);
  }
}

TEST(SyncCoordinatorGeneration, DescribesTheCache) {
  testsupport::GenerationRoot tmp;
  auto c = NewSyncCoordinator(station("https://h.example/", "https"), tmp.root(), {});
  ASSERT_TRUE(c.has_value()) << c.error().text();

  // Nothing has been published yet. The error must match ErrNoGeneration and also carry the full
  // cause, down to the path of the CURRENT file.
  auto none = (*c)->Generation(core::context::Background());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(core::errors::Is(none.error(), source::ErrNoGeneration));
  EXPECT_EQ(none.error().text(),
            "no file generation has been published: no generation published: open " +
                tmp.generations() + "/CURRENT: no such file or directory");

  // A pointer file that exists but holds only white space is a different failure from a missing
  // one, with its own text.
  tmp.SetCurrent("  \n");
  auto empty = (*c)->Generation(core::context::Background());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(),
            "no file generation has been published: the CURRENT pointer is empty");

  // Three files of 10, 20 and 30 bytes must be counted as 3 files and 60 bytes. One lies in a
  // subdirectory, so nested files have to be included.
  testsupport::Generation g;
  g.files["a"] = std::string(10, 'a');
  g.files["b"] = std::string(20, 'b');
  g.files["sub/c"] = std::string(30, 'c');
  tmp.Publish("20240614", g);
  // The publishing time is read from the modification time of CURRENT. It is set after Publish,
  // because writing the file would replace it, and to a fixed second so that the comparison is
  // exact.
  struct timespec times[2] = {{1718330400, 0}, {1718330400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.generations() + "/CURRENT").c_str(), times, 0), 0);
  auto st = (*c)->Generation(core::context::Background());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(st->ID, "20240614");
  EXPECT_EQ(st->Station, "https://h.example");
  EXPECT_EQ(st->Files, 3);
  EXPECT_EQ(st->Bytes, 60);
  EXPECT_EQ(st->PublishedAt.Unix(), 1718330400);
}

}  // namespace
}  // namespace market_sdk::datahost
