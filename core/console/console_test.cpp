#include "core/console/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <limits>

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

TEST(ConsoleTest, MainRunsTheStartUpThenTheProgram) {
  std::vector<std::string> calls;
  auto startup = [&] { calls.push_back("startup"); };
  auto run = [&](const std::vector<std::string>& args) -> errors::Status {
    calls.push_back("run " + JoinArgs(args));
    if (args.size() > 1 && args[0] == "fail") {
      return errors::Fail(errors::Error::New("坏了\x1b[2J\r\n第二行\u202e"));
    }
    if (!args.empty() && args[0] == "fail") return errors::Fail(errors::Error::New("坏了\n第二行"));
    return {};
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // The version words come before anything else, start-up included.
      {{"--version", "fail"}, 0, "0.1.0\n", "", {}},
      {{"ok", "a b"}, 0, "", "", {"startup", "run ok a b"}},
      {{"fail"}, 1, "", "prog: 坏了\n第二行\n", {"startup", "run fail"}},
      // Control characters in the error are escaped, its line breaks kept.
      {{"fail", "esc"}, 1, "", "prog: 坏了\\x1b[2J\\r\n第二行\\u202e\n", {"startup", "run fail esc"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = Main("prog", c.args, run, startup);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(calls, c.calls);
  }
}

// A notice written at start-up is said once: the failure that only repeats
// it (or wraps it) prints nothing more; any other failure prints its line.
TEST(ConsoleTest, FailureAlreadySaidInANoticeIsNotRepeated) {
  const std::string notice = "地址表 /v/issuers.json 不可信\n  修复：chmod go-w /v";
  auto startup = [&] { WriteNotice("credvault", notice); };
  struct Case {
    std::string failure, err;
  };
  const Case cases[] = {
      {notice, ""},
      {"读取失败：" + notice, ""},
      {"另一个错误", "prog: 另一个错误\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    ::testing::internal::CaptureStderr();
    int status = Main("prog", {"x"}, [&](const std::vector<std::string>&) -> errors::Status {
      return errors::Fail(errors::Error::New(c.failure));
    }, startup);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "credvault: " + notice + "\n" + c.err);
    EXPECT_EQ(status, 1);
  }
}

TEST(ConsoleTest, ShownErrorKeepsOnlyTheTextsOwnLineBreaks) {
  EXPECT_EQ(ShownError(""), "");
  EXPECT_EQ(ShownError("坏了\n  修复：重来"), "坏了\n  修复：重来");
  EXPECT_EQ(ShownError("a\x1b[2J\rb\n\tc\u202ed\u2028e\n"), "a\\x1b[2J\\rb\n\\tc\\u202ed\\u2028e\n");
  // Text escaped where it entered the error stays as it is.
  EXPECT_EQ(ShownError("换取被拒：x\\n  修复：y"), "换取被拒：x\\n  修复：y");
}

TEST(ConsoleTest, SubcommandHelpAndFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when read
    bool help;
    std::string name;
    std::vector<std::string> rest;
    std::string n;
  };
  const Case cases[] = {
      {{}, "缺少子命令", false, "", {}, ""},
      {{"help", "x"}, "", true, "", {}, ""},
      {{"-h"}, "", true, "", {}, ""},
      {{"--help"}, "", true, "", {}, ""},
      // "-help" first is a subcommand name, not a help request.
      {{"-help"}, "", false, "-help", {}, "d"},
      // Flags stop at the first argument that is not one.
      {{"bars", "-n", "5", "sh600000", "-n", "7"}, "", false, "bars", {"sh600000", "-n", "7"}, "5"},
  };
  for (const auto& c : cases) {
    int usages = 0;
    std::string n;
    auto sub = ParseSubcommand(
        c.args, [&] { ++usages; },
        [&](flag::FlagSet& fs) { fs.StringVar(&n, "n", "d", "count"); });
    if (!c.error.empty()) {
      ASSERT_FALSE(sub.has_value());
      EXPECT_EQ(sub.error().text(), c.error);
      EXPECT_EQ(usages, 1);
      continue;
    }
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(sub->help, c.help);
    EXPECT_EQ(usages, c.help ? 1 : 0);
    EXPECT_EQ(sub->name, c.name);
    EXPECT_EQ(sub->args, c.rest);
    EXPECT_EQ(n, c.n);
  }
}

// The deadline is -timeout plus 5 s; an absurd time-out saturates instead
// of wrapping round into the past.
TEST(ConsoleTest, RequestDeadlineIsTheTimeOutPlusFiveSeconds) {
  const auto before = std::chrono::steady_clock::now();
  RequestDeadline near(time::Duration::Seconds(1));
  const auto after = std::chrono::steady_clock::now();
  auto d = near.ctx().Deadline();
  ASSERT_TRUE(d.has_value());
  EXPECT_GE(*d, before + std::chrono::seconds(6));
  EXPECT_LE(*d, after + std::chrono::seconds(6));

  RequestDeadline huge(time::Duration::Nanoseconds(std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(huge.ctx().Err().has_value());
}

}  // namespace
}  // namespace core::console
