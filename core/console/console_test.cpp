#include "core/console/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace core::console {
namespace {

TEST(ConsoleTest, VersionWords) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const Case cases[] = {
      {{"version"}, true},  {{"-version", "x"}, true}, {{"--version"}, true},
      {{}, false},          {{"x", "version"}, false}, {{"Version"}, false},
      {{"---version"}, false},
  };
  for (const auto& tc : cases) EXPECT_EQ(VersionAsked(tc.args), tc.want);
}

// Standard output pointed at a file while the test writes, then restored.
class StdoutTo {
 public:
  explicit StdoutTo(const char* path) {
    std::fflush(stdout);
    saved_ = dup(fileno(stdout));
    EXPECT_NE(std::freopen(path, "w", stdout), nullptr);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    std::clearerr(stdout);
  }

 private:
  int saved_ = -1;
};

TEST(ConsoleTest, WritesAndReportsFailedWrites) {
  char path[] = "/tmp/console_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    StdoutTo out(path);
    EXPECT_TRUE(WriteStdout("plain\n").has_value());
    EXPECT_TRUE(PrintJSON(std::vector<std::string>{"<a>"}).has_value());
  }
  FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char buf[128] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::remove(path);
  EXPECT_EQ(std::string(buf, n), "plain\n[\n  \"\\u003ca\\u003e\"\n]\n");

  // A full device: the write fails and says so.
  if (access("/dev/full", W_OK) == 0) {
    StdoutTo full("/dev/full");
    auto st = WriteStdout(std::string(1 << 16, 'x'));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "write /dev/stdout: no space left on device");
  }
}

}  // namespace
}  // namespace core::console
