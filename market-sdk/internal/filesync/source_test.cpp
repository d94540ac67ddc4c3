/*
 * Checks which arguments the source and Syncer factories accept, what the built objects report,
 * and that opening a file is refused. No test contacts a station, so the addresses need not exist.
 */
#include "market-sdk/internal/filesync/source.h"

#include <gtest/gtest.h>

#include "core/errors/errors.h"
#include "testing/generation/generation.h"

namespace market_sdk::filesync {
namespace {

// Fills the invoker argument, which must not be null. An empty reply is enough, because nothing
// here depends on one.
class NoInvoker : public Invoker {
 public:
  core::errors::Result<std::vector<dhproto::Frame>> Invoke(const core::context::Context&,
                                                           std::string_view,
                                                           dhproto::ByteView) override {
    return std::vector<dhproto::Frame>{};
  }
};

// An empty station in a case selects the error branch, where the whole text must match. The last
// case shows the parser's own message behind the factory's prefix.
TEST(NewHTTPSource, Table) {
  struct {
    const char* in;
    const char* station;  // empty: an error
    const char* error;
  } cases[] = {
      {" http://127.0.0.1:7795/// ", "http://127.0.0.1:7795", ""},
      {"https://h.example/files/", "https://h.example/files", ""},
      {"", "", "station base URL is required"},
      {" / ", "", "station base URL is required"},
      {"ftp://h:21", "", "HTTP source needs an http or https station, got \"ftp\""},
      {"tcp://h:7709", "", "HTTP source needs an http or https station, got \"tcp\""},
      {"http://user:secret@h:1", "", "station base URL must not carry credentials"},
      {"http://[::1", "", "parse station base URL: parse \"http://[::1\": missing ']' in host"},
  };
  for (const auto& c : cases) {
    // Passing no client makes the factory create one, hence the non-null check below.
    auto src = NewHTTPSource(c.in, nullptr);
    if (*c.station != '\0') {
      ASSERT_TRUE(src.has_value()) << c.in << ": " << src.error().text();
      EXPECT_EQ((*src)->Station(), c.station);
      EXPECT_NE((*src)->client(), nullptr);
    } else {
      ASSERT_FALSE(src.has_value()) << c.in;
      EXPECT_EQ(src.error().text(), c.error) << c.in;
    }
  }
}

TEST(FileSources, OpenIsNotSupported) {
  auto http = NewHTTPSource("http://127.0.0.1:1", nullptr);
  ASSERT_TRUE(http.has_value());
  auto tcp = NewTCPSource("tcp://127.0.0.1:1", std::make_shared<NoInvoker>());
  ASSERT_TRUE(tcp.has_value());
  // Both are called through the base class with borrowed pointers; http and tcp keep the objects
  // alive during the loop.
  for (FileSource* src :
       {static_cast<FileSource*>(http->get()), static_cast<FileSource*>(tcp->get())}) {
    auto r = src->Open(core::context::Background(), "CURRENT");
    ASSERT_FALSE(r.has_value());
    // The kind must be recognisable although the path has been appended to the text.
    EXPECT_TRUE(core::errors::Is(r.error(), ErrNotSupported));
    EXPECT_EQ(r.error().text(), "filesync: file transfer is not supported: CURRENT");
  }
}

// Unlike the HTTP factory, this one keeps surrounding white space, and it hands back the very
// invoker it was given.
TEST(NewTCPSource, Table) {
  auto inv = std::make_shared<NoInvoker>();
  auto ok = NewTCPSource(" tcp://h:7709 ", inv);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Station(), " tcp://h:7709 ");  // as passed in
  EXPECT_EQ((*ok)->invoker(), inv);

  // The invoker is valid here, so only the blank station can be the cause.
  auto blank = NewTCPSource(" \t", inv);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "station address is required");
  auto none = NewTCPSource("tcp://h:1", nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "a session invoker is required");
}

// Each failing call leaves out one argument, so the message can be traced to it. The last call
// supplies both and reads them back through the Syncer.
TEST(NewSyncer, NeedsBoth) {
  testsupport::GenerationRoot tmp;
  auto store = NewStore(tmp.root());
  ASSERT_TRUE(store.has_value());
  auto src = NewTCPSource("tcp://h:1", std::make_shared<NoInvoker>());
  ASSERT_TRUE(src.has_value());

  auto no_store = NewSyncer(nullptr, *src);
  ASSERT_FALSE(no_store.has_value());
  EXPECT_EQ(no_store.error().text(), "a store is required");
  auto no_source = NewSyncer(&*store, nullptr);
  ASSERT_FALSE(no_source.has_value());
  EXPECT_EQ(no_source.error().text(), "a source is required");
  auto both = NewSyncer(&*store, *src);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->store().root(), tmp.root());
  EXPECT_EQ(both->source()->Station(), "tcp://h:1");
}

}  // namespace
}  // namespace market_sdk::filesync
