/*
 * Checks how clients are built from URL lists, station specs and environment variables, by
 * comparing exact error texts and reading the resulting stations back. No query is sent: the tests
 * stop at the station list and the pool's order. The environment tests change process-wide
 * variables and share a fixture that clears them afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "market-sdk/datafeed/datahost/datahost.h"

namespace market_sdk::datahost {
namespace {

// The cases cover successive stages: an empty list after trimming, duplicates, missing hosts,
// unsupported schemes, and finally credentials, which pass address normalization but are refused
// when the station is created. Both password cases expect "xxxxx" in the message.
TEST(NewClientTest, ConstructionErrors) {
  struct Case {
    std::vector<std::string> urls;
    std::string err;
  };
  const Case cases[] = {
      {{}, "at least one DataHost HTTP URL is required"},
      {{" ", "///", ""}, "at least one DataHost HTTP URL is required"},
      {{"http://127.0.0.1:1", "http://127.0.0.1:1/"},
       "station address \"http://127.0.0.1:1\" is configured more than once"},
      {{"127.0.0.1:7795"}, "DataHost station must be an http(s):// or tcp:// URL: \"127.0.0.1:7795\""},
      {{"h:7795"}, "DataHost station must be an http(s):// or tcp:// URL: \"h:7795\""},
      {{"http://:7795"}, "DataHost station must be an http(s):// or tcp:// URL: \"http://:7795\""},
      {{"ftp://h:1"}, "DataHost station must use http, https or tcp, got \"ftp://h:1\""},
      {{"ftp://u:pw@h:1"}, "DataHost station must use http, https or tcp, got \"ftp://u:xxxxx@h:1\""},
      {{"http://u:pw@h:1"},
       "station \"http://u:xxxxx@h:1\": station address must not carry credentials"},
  };
  for (const auto& tc : cases) {
    auto c = NewClient(tc.urls);
    ASSERT_FALSE(c.has_value()) << tc.err;
    EXPECT_EQ(c.error().text(), tc.err);
  }
  // These two errors need the spec-based entry point, since NewClient drops blank addresses and
  // reports its own message when nothing remains.
  auto none = NewClientFromStations({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "at least one station is required");
  auto blank = NewClientFromStations({StationSpec{.Address = " / "}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "station address must not be empty");
}

TEST(NewClientTest, StationsKeepConfiguredFormAndDefaults) {
  // Only outer blanks and trailing slashes are removed; the upper-case scheme and host survive in
  // the address, while the transport is reported as "http".
  auto c = NewClient({" HTTP://Host-A:1/base/// ", "tcp://h:2", "https://h:3"});
  ASSERT_TRUE(c.has_value()) << c.error().text();
  auto st = (*c)->Stations();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].Address, "HTTP://Host-A:1/base");
  EXPECT_EQ(st[0].Name, "HTTP://Host-A:1/base");
  EXPECT_EQ(st[0].Transport, "http");
  EXPECT_TRUE(st[0].Default);
  EXPECT_FALSE(st[1].Default);
  EXPECT_EQ(st[1].Transport, "tcp");
  EXPECT_EQ(st[2].Transport, "https");
  // A new client has chosen no station yet, so even the default is on standby and not active.
  for (const auto& s : st) {
    EXPECT_EQ(s.State, "standby");
    EXPECT_TRUE(s.Enabled);
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.Failures, 0);
  }

  // Two later specs are marked as default, so the first gets no implicit default and both marks
  // are kept. Enabled is left unset on three specs, which counts as enabled.
  auto specs = NewClientFromStations({
      StationSpec{.Name = "one", .Address = "http://a:1"},
      StationSpec{.Address = "http://b:1", .Default = true},
      StationSpec{.Address = "http://c:1", .Default = true},
      StationSpec{.Address = "http://d:1", .Enabled = false},
  });
  ASSERT_TRUE(specs.has_value());
  st = (*specs)->Stations();
  EXPECT_EQ(st[0].Name, "one");
  EXPECT_FALSE(st[0].Default);
  EXPECT_TRUE(st[1].Default);
  EXPECT_TRUE(st[2].Default);
  EXPECT_EQ(st[3].State, "disabled");
  EXPECT_FALSE(st[3].Enabled);
  auto order = (*specs)->pool().Order();
  // Four stations are configured, but the disabled one is left out of the order.
  EXPECT_EQ(order.size(), 3u);
}

class EnvTest : public ::testing::Test {
 protected:
  // Runs even when an assertion ends the test early, so no value leaks into the next test.
  void TearDown() override {
    unsetenv("REVUDIR_DATAHOST_BASE_URLS");
    unsetenv("REVUDIR_DATAHOST_BASE_URL");
  }
};

TEST_F(EnvTest, ListVariableWinsOverSingleOne) {
  setenv("REVUDIR_DATAHOST_BASE_URLS", " http://a:1 ;http://b:2,, http://c:3/ ", 1);
  setenv("REVUDIR_DATAHOST_BASE_URL", "http://ignored:1", 1);
  auto c = NewClientFromEnv();
  ASSERT_TRUE(c.has_value()) << c.error().text();
  auto st = (*c)->Stations();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].Address, "http://a:1");
  EXPECT_EQ(st[2].Address, "http://c:3");

  // Only separators: not blank, so the single variable is not consulted.
  setenv("REVUDIR_DATAHOST_BASE_URLS", " ,;, ", 1);
  auto bad = NewClientFromEnv();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "at least one DataHost HTTP URL is required");

  // Blanks alone count as unset, so the single variable set at the start of this test now takes
  // effect.
  setenv("REVUDIR_DATAHOST_BASE_URLS", "  ", 1);
  auto single = NewClientFromEnv();
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ((*single)->Stations()[0].Address, "http://ignored:1");
}

// Needs the list variable to be unset, because any non-blank value there would win over the
// built-in stations.
TEST_F(EnvTest, BlankEnvironmentGivesTheBuiltInStations) {
  setenv("REVUDIR_DATAHOST_BASE_URL", " \t", 1);
  auto c = NewClientFromEnv();
  ASSERT_TRUE(c.has_value());
  auto st = (*c)->Stations();
  // Equal sizes show that no built-in entry was skipped as blank.
  ASSERT_EQ(st.size(), defaultBaseURLs().size());
  ASSERT_GE(st.size(), 1u);
  EXPECT_EQ(st[0].Address, defaultBaseURLs()[0]);
  EXPECT_TRUE(st[0].Default);
  for (size_t i = 0; i < st.size(); ++i) {
    EXPECT_EQ(st[i].State, "standby");
    EXPECT_EQ(st[i].Default, i == 0);
    // Pins the form of the built-in list: switching an entry to another scheme or port, or adding
    // a path, fails here.
    EXPECT_TRUE(st[i].Address.starts_with("http://"));
    EXPECT_TRUE(st[i].Address.ends_with(":7795"));
  }
}

}  // namespace
}  // namespace market_sdk::datahost
