// The interactive console as a user meets it: the built program fed a script
// of lines on standard input (and once through a pseudo-terminal), against
// fake stations, checking the printed transcript. Time stamps are replaced
// by "T"; station and availability events, which the client's dispatcher
// prints at moments of its own, are taken out of the transcript and checked
// apart.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "market-sdk-cmd/ravu-datafeed/command_cases_test.h"
#include "testing/fake_http_station/fake_http_station.h"
#include "testing/fake_tcp_station/fake_tcp_station.h"
#include "testing/generation/generation.h"
#include "testing/proto_builder/proto_builder.h"
#include "testing/subprocess/subprocess.h"

namespace market_sdk_cmd::ravu_datafeed {
namespace {

using fakes::FakeHttpStation;
using testsupport::ProgramResult;
namespace dhproto = market_sdk::dhproto;
using testsupport::Msg;

constexpr const char* kProgram = RAVU_DATAFEED_PROGRAM;

// 1704159000 is 2024-01-02 09:30:00 at +08:00.
void Serve(FakeHttpStation& st) {
  st.SetReply("/dh/k", {.body = R"({"left_pdp":2,"left_datas":[)"
                                R"({"time":1704159000,"open":1000,"high":1020,"low":990,)"
                                R"("close":1010,"volume":100,"money":101000}]})"});
  st.SetReply("/dh/s",
              {.body = R"({"time":1704159000,"pdp":2,"now":1012,"open":1001,"high":1030,)"
                       R"("low":990,"volume":5000,"preclose":1000})"});
  st.SetReply("/dh/m",
              {.body = R"({"left_pdp":2,"left_datas":[{"tradingday":20240102,"datas":[)"
                       R"({"time":1704159000,"now":1012,"volume":10,"avg_price":10.05}]}]})"});
  st.SetReply("/dh/status", {.body = R"({"datas":[{"market":"sz","tradingday":20240102},)"
                                     R"({"market":"sh","tradingday":20240103}]})"});
}

struct Transcript {
  std::string text;    // without events, stamps as T
  std::string events;  // the event lines, in the order printed
  int status = -1;
  std::string err;
};

Transcript Split(const ProgramResult& r, const std::string& station) {
  static const std::regex kStamp(R"(\d\d:\d\d:\d\d\.\d\d\d)");
  static const std::regex kEvent(R"(\[(站点|可用性) T\] [^\n]*\n)");
  std::string text = std::regex_replace(r.out, kStamp, "T");
  if (!station.empty()) {
    for (size_t at = text.find(station); at != std::string::npos; at = text.find(station, at)) {
      text.replace(at, station.size(), "SRC");
    }
  }
  Transcript t;
  t.status = r.status;
  t.err = r.err;
  for (std::sregex_iterator it(text.begin(), text.end(), kEvent), end; it != end; ++it) {
    t.events += it->str();
  }
  t.text = std::regex_replace(text, kEvent, "");
  return t;
}

Transcript RunConsole(const std::string& script, std::map<std::string, std::string> env,
                      std::vector<std::string> flags = {}, const std::string& station = "") {
  env.emplace("TZ", "Asia/Shanghai");
  std::vector<std::string> args{"console"};
  args.insert(args.end(), flags.begin(), flags.end());
  testsupport::RunOptions options;
  options.stdin_data = script;
  options.kill_after = std::chrono::seconds(60);
  return Split(testsupport::RunProgram(kProgram, args, env, options), station);
}

constexpr const char* kHelp =
    "  bars <证券> [周期] [条数]   查 K 线（周期缺省 day，条数缺省服务端默认）\n"
    "  snap <证券>                 查快照\n"
    "  minute <证券> [天数]        查分时\n"
    "  sub <证券>...               订阅推送（需要配置 tcp:// 站点），推送异步打印\n"
    "  unsub                       退订\n"
    "  stations                    站点池状态\n"
    "  probe                       主动探测全部站点\n"
    "  status                      各市场服务端交易日\n"
    "  gen                         本地缓存代次状态（启动时要给 -cache）\n"
    "  quit                        退订、断开、退出\n";

TEST(ConsoleTest, AnswersEachCommandAndQuits) {
  FakeHttpStation st;
  Serve(st);
  const std::string script =
      "help\n"
      "\n"
      "   \t \n"
      "bars 600000\n"
      "bars 600000 1m x12\n"
      "bars 600000 1m 99999999999 ignored\n"
      "snap sh600000\n"
      "snap a b\n"
      "minute 600000 1 extra\n"
      "minute 600000 -1\n"
      "minute\n"
      "status\n"
      "stations\n"
      "probe\n"
      "unsub\n"
      "sub\n"
      "sub 600000\n"
      "gen\n"
      "QUIT\n"
      "quit\r\n"
      "help\n";
  Transcript t =
      RunConsole(script, {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}}, {}, st.BaseURL());
  const std::string bar = "2024-01-02 09:30\to=10 h=10.2 l=9.9 c=10.1 v=100\n";
  const std::string head =
      "连接中… station=SRC  交易日=sh:20240103 sz:20240102\n"
      "输入 help 看命令，quit 退出。\n"
      "> " + std::string(kHelp) +
      "> > > " + bar + "[T] 1 根（站点 SRC）\n"
      "> 条数不合法：strconv.ParseUint: parsing \"x12\": invalid syntax\n"
      "> 条数不合法：strconv.ParseUint: parsing \"99999999999\": value out of range\n"
      "> [T] sh600000   last=10.12 open=10.01 high=10.3 low=9.9 vol=5000 观测=09:30:00 站点=SRC\n"
      "> 用法：snap <证券>\n"
      "> 交易日 20240102：1 分钟\n[T] 状态=ok 站点=SRC\n"
      "> 天数不合法：strconv.ParseUint: parsing \"-1\": invalid syntax\n"
      "> 用法：minute <证券> [天数]\n"
      "> sh       交易日 20240103\nsz       交易日 20240102\n"
      "> ";
  ASSERT_TRUE(t.text.starts_with(head)) << t.text;
  std::string rest = t.text.substr(head.size());
  // SRC stands for the address, which the padding is measured against.
  const std::string station_line =
      "SRC" + std::string(40 - st.BaseURL().size(), ' ') + " ";
  ASSERT_TRUE(rest.starts_with(station_line)) << rest;
  rest = rest.substr(rest.find('\n') + 1);
  ASSERT_TRUE(rest.starts_with("> " + station_line + "可达 ")) << rest;
  rest = rest.substr(rest.find('\n') + 1);
  EXPECT_EQ(rest,
            "> 当前没有订阅。\n"
            "> 用法：sub <证券>...\n"
            "> [T] no push-capable station: push stream requires a tcp station (configure a "
            "tcp:// station to subscribe)\n"
            "> 启动控制台时没给 -cache，代次状态无从读起。\n"
            "> 未知命令 \"QUIT\"，输入 help 看命令。\n"
            "> [T] 已断开。\n");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.err, "");
  // Registration replays the current state: one event per station and one
  // availability event.
  EXPECT_NE(t.events.find("[站点 T] SRC："), std::string::npos) << t.events;
  EXPECT_NE(t.events.find("[可用性 T] "), std::string::npos) << t.events;

  // bars with a security only asks for day bars and the default count.
  auto bars = st.Requests("/dh/k");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_NE(bars[0].body.find("\"sh600000\""), std::string::npos) << bars[0].body;
}

TEST(ConsoleTest, EndOfInputEndsCleanly) {
  FakeHttpStation st;
  Serve(st);
  const std::vector<std::string> scripts{"", "status", std::string(70000, 'x') + "\nstatus\n"};
  for (const std::string& script : scripts) {
    Transcript t = RunConsole(script, {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}}, {},
                              st.BaseURL());
    const std::string head =
        "连接中… station=SRC  交易日=sh:20240103 sz:20240102\n"
        "输入 help 看命令，quit 退出。\n> ";
    if (script == "status") {
      EXPECT_EQ(t.text, head + "sh       交易日 20240103\nsz       交易日 20240102\n> ");
    } else {
      // A line over 64 KiB ends the session like the end of input.
      EXPECT_EQ(t.text, head);
    }
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.err, "");
  }
}

TEST(ConsoleTest, RequestsFailAloneAndTheSessionGoesOn) {
  FakeHttpStation st;
  Serve(st);
  st.SetReply("/dh/s", {.status = 500, .body = "boom"});
  // With -timeout 0s every request fails on its own deadline; the commands
  // that send nothing still answer.
  Transcript t = RunConsole("status\nsnap 600000\nstations\nunsub\nexit\n",
                            {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}}, {"-timeout", "0s"},
                            st.BaseURL());
  EXPECT_TRUE(t.text.starts_with("连接中… station=SRC\n交易日查询失败："))
      << t.text;
  EXPECT_NE(t.text.find("> [T] "), std::string::npos) << t.text;
  EXPECT_NE(t.text.find("> SRC"), std::string::npos) << t.text;
  EXPECT_TRUE(t.text.ends_with("> 当前没有订阅。\n> [T] 已断开。\n")) << t.text;
  EXPECT_EQ(t.status, 0);

  // A station failure is printed after the stamp; the next command runs.
  t = RunConsole("snap 600000\nstatus\n", {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}}, {},
                 st.BaseURL());
  EXPECT_NE(t.text.find("> [T] all DataHost endpoints failed: "), std::string::npos) << t.text;
  EXPECT_TRUE(t.text.ends_with("> sh       交易日 20240103\nsz       交易日 20240102\n> "))
      << t.text;
  EXPECT_EQ(t.status, 0);
}

TEST(ConsoleTest, GenerationOfTheCache) {
  testsupport::GenerationRoot cache;
  testsupport::Generation g;
  g.files["a.txt"] = std::string("abc");
  cache.Publish("G7", g);
  FakeHttpStation st;
  Serve(st);
  Transcript t = RunConsole("gen\n", {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}},
                            {"-cache", cache.root()}, st.BaseURL());
  std::regex published(R"(> 代次 G7 文件=1 字节=3 发布于 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00\n> $)");
  EXPECT_TRUE(std::regex_search(t.text, published)) << t.text;

  // The built-in stations do not count as a station for gen.
  t = RunConsole("gen\n", {}, {"-cache", cache.root(), "-timeout", "0s"});
  EXPECT_TRUE(t.text.ends_with("> 需要 REVUDIR_DATAHOST_BASE_URLS 里的站点地址。\n> ")) << t.text;
  EXPECT_EQ(t.status, 0);

  // A pointer of 3 GB fails that one command; the session reads on.
  const std::string pointer = cache.generations() + "/CURRENT";
  ASSERT_EQ(::truncate(pointer.c_str(), off_t{3} << 30), 0);
  t = RunConsole("gen\nunsub\n", {{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}},
                 {"-cache", cache.root()}, st.BaseURL());
  EXPECT_TRUE(t.text.ends_with("> [T] no file generation has been published: no generation "
                               "published: read " + pointer +
                               ": the pointer is longer than 4096 bytes\n> 当前没有订阅。\n> "))
      << t.text;
  EXPECT_EQ(t.status, 0) << t.err;
}

TEST(ConsoleTest, SetUpFailureEndsWithStatusOne) {
  Transcript t = RunConsole("help\n", {{"REVUDIR_DATAHOST_BASE_URLS", "ftp://x"}});
  EXPECT_EQ(t.text, "");
  EXPECT_TRUE(t.err.starts_with("ravu-datafeed: ")) << t.err;
  EXPECT_EQ(t.status, 1);
}

// The console on a pseudo-terminal, typed at line by line: the terminal
// echoes the typed lines and turns line feeds into CR LF.
class Terminal {
 public:
  explicit Terminal(const std::map<std::string, std::string>& env,
                    std::vector<std::string> flags = {}) {
    std::vector<std::string> args{kProgram, "console"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::setenv("TZ", "Asia/Shanghai", 1);
      ::execv(kProgram, argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  void Type(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Ctrl-D at the start of a line: the end of input.
  void EndInput() { ASSERT_EQ(::write(master_, "\x04", 1), 1); }
  // Reads until the output after the last match holds `want` (30 s at most).
  // Station and availability events, printed whenever the client's
  // dispatcher runs, are left out of what is matched.
  bool ReadUntil(const std::string& want) {
    static const std::regex kEvent(R"(\[(站点|可用性) [^\]\n]*\] [^\n]*\n)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      clean_ = std::regex_replace(out_, kEvent, "");
      size_t at = clean_.find(want, mark_);
      if (at != std::string::npos) {
        mark_ = at + want.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  // The exit status, or -1.
  int Wait() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& out() const { return out_; }
  // What was read so far, without the event lines.
  const std::string& clean() const { return clean_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string out_;
  std::string clean_;  // out_ without the event lines
  size_t mark_ = 0;    // in clean_
};

TEST(ConsoleTest, RunsUnderATerminal) {
  FakeHttpStation st;
  Serve(st);
  Terminal term({{"REVUDIR_DATAHOST_BASE_URLS", st.BaseURL()}});
  ASSERT_TRUE(term.started());
  EXPECT_TRUE(term.ReadUntil("quit 退出。\r\n> ")) << term.out();
  term.Type("status");
  EXPECT_TRUE(term.ReadUntil("sz       交易日 20240102\r\n> ")) << term.out();
  term.Type("quit");
  EXPECT_TRUE(term.ReadUntil("已断开。\r\n")) << term.out();
  EXPECT_EQ(term.Wait(), 0);
}

// Pushed entries as the station sends them: prices scaled by 10^2.
dhproto::Bytes PushBody(const std::vector<std::pair<std::string, int64_t>>& quotes) {
  Msg body;
  for (const auto& [sec, last] : quotes) {
    Msg snap;
    snap.U(1, 1704159000).I(2, 1000).I(3, last).I(4, 1030).I(5, 990).U(6, 5000).I(7, 50000);
    snap.U(14, 2);
    Msg entry;
    entry.Str(1, sec).Sub(2, snap);
    body.Sub(1, entry);
  }
  return body.bytes;
}

// A TCP station answering the market status (so that the start-up line
// waits for no time-out) and accepting sh600000 and sz000001 of any
// subscription.
void AcceptTwo(fakes::FakeTcpStation& st) {
  Msg sh, markets;
  sh.Str(1, "sh").U(2, 20240103);
  markets.Sub(1, sh);
  st.SetReply("/dh/status", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = markets.bytes}}});
  Msg accepted;
  accepted.Str(1, "sh600000").Str(1, "sz000001");
  st.SetReply("/dh/ss", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = accepted.bytes}}});
}

fakes::TcpRequest WaitSubscription(const fakes::FakeTcpStation& st, size_t n) {
  EXPECT_TRUE(st.WaitRequests(n, std::chrono::seconds(10), "/dh/ss"));
  return st.Requests("/dh/ss").back();
}

TEST(ConsoleTest, PrintsPushesOfOneSubscription) {
  fakes::FakeTcpStation st;
  AcceptTwo(st);
  Terminal term({{"REVUDIR_DATAHOST_BASE_URLS", "tcp://" + st.Address()}});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.ReadUntil("quit 退出。\r\n> ")) << term.out();

  term.Type("sub 600000 000001 600519");
  // The accepted codes come in no fixed order.
  static const std::regex kAccepted(
      R"(\] 站点接受 2/3：(sh600000 sz000001|sz000001 sh600000)\r\n)"
      "注意：未被接受的证券不会有推送——那不是「今天没成交」。\r\n> ");
  EXPECT_TRUE(term.ReadUntil("「今天没成交」。\r\n> ")) << term.out();
  EXPECT_TRUE(std::regex_search(term.clean(), kAccepted)) << term.out();
  fakes::TcpRequest sub = WaitSubscription(st, 1);
  st.Push(sub, {fakes::TcpFrame{.body = PushBody({{"sh600000", 1012}, {"sz000001", 955}})}});
  EXPECT_TRUE(term.ReadUntil("[push ")) << term.out();
  EXPECT_TRUE(term.ReadUntil("] sh600000   last=10.12 open=10 high=10.3 low=9.9 vol=5000 "
                             "观测=09:30:00 站点=tcp://" + st.Address() + "\r\n"))
      << term.out();
  EXPECT_TRUE(term.ReadUntil("] sz000001   last=9.55 ")) << term.out();

  term.Type("sub 600000");
  EXPECT_TRUE(term.ReadUntil("已有订阅在跑，先 unsub。\r\n")) << term.out();
  term.Type("unsub");
  EXPECT_TRUE(term.ReadUntil("已退订并断开推送连接\r\n")) << term.out();
  // Unsubscribed, a new subscription is accepted.
  term.Type("sub 000001");
  EXPECT_TRUE(term.ReadUntil("] 站点接受 2/1：")) << term.out();
  // The printing task ended (unsub waited for it) with its end line.
  EXPECT_NE(term.out().find("[推送流 "), std::string::npos) << term.out();
  WaitSubscription(st, 2);
  // The end of input unsubscribes and ends with status 0.
  term.EndInput();
  EXPECT_TRUE(term.ReadUntil("已退订并断开推送连接\r\n")) << term.out();
  EXPECT_EQ(term.Wait(), 0);
}

TEST(ConsoleTest, AStreamThatEndsByItselfStaysUntilUnsub) {
  fakes::FakeTcpStation st;
  AcceptTwo(st);
  Terminal term({{"REVUDIR_DATAHOST_BASE_URLS", "tcp://" + st.Address()}});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.ReadUntil("quit 退出。\r\n> ")) << term.out();
  term.Type("sub 600000");
  ASSERT_TRUE(term.ReadUntil("站点接受 2/1")) << term.out();
  st.Push(WaitSubscription(st, 1), {fakes::TcpFrame{.body = PushBody({{"sh600000", 1012}})}},
          fakes::Ending::kClose);
  EXPECT_TRUE(term.ReadUntil("] sh600000   last=10.12")) << term.out();
  EXPECT_TRUE(term.ReadUntil("] 结束：the push session ended")) << term.out();
  term.Type("sub 600000");
  EXPECT_TRUE(term.ReadUntil("已有订阅在跑，先 unsub。\r\n")) << term.out();
  term.Type("unsub");
  EXPECT_TRUE(term.ReadUntil("[退订 ")) << term.out();
  term.Type("quit");
  EXPECT_TRUE(term.ReadUntil("已断开。\r\n")) << term.out();
  EXPECT_EQ(term.Wait(), 0);
}

// A TCP station whose market names, accepted codes and pushed codes carry
// line feeds, escapes and the other controls, and a cached generation named
// with them: the start-up line, status, the sub line, the pushed quote lines
// and gen show them escaped, each on its line.
TEST(ConsoleTest, StationNamesStayOnTheirLines) {
  using testing::kOdd;
  const std::string shown(testing::kOddShown);
  fakes::FakeTcpStation st;
  Msg odd, sh, markets, accepted;
  odd.Str(1, kOdd).U(2, 20240102);
  sh.Str(1, "sh").U(2, 20240103);
  markets.Sub(1, odd).Sub(1, sh);
  st.SetReply("/dh/status", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = markets.bytes}}});
  accepted.Str(1, kOdd);
  st.SetReply("/dh/ss", fakes::TcpReply{.frames = {fakes::TcpFrame{.body = accepted.bytes}}});

  testsupport::GenerationRoot cache;
  testsupport::Generation g;
  g.files["a.txt"] = std::string("abc");
  cache.Publish(kOdd, g);

  Terminal term({{"REVUDIR_DATAHOST_BASE_URLS", "tcp://" + st.Address()}},
                {"-cache", cache.root()});
  ASSERT_TRUE(term.started());
  EXPECT_TRUE(term.ReadUntil("  交易日=sh:20240103 " + shown +
                             ":20240102\r\n输入 help 看命令，quit 退出。\r\n> "))
      << term.out();
  term.Type("status");
  EXPECT_TRUE(term.ReadUntil("status\r\nsh       交易日 20240103\r\n" + shown +
                             " 交易日 20240102\r\n> "))
      << term.out();
  term.Type("sub 600000");
  EXPECT_TRUE(term.ReadUntil("] 站点接受 1/1：" + shown + "\r\n> ")) << term.out();
  st.Push(WaitSubscription(st, 1),
          {fakes::TcpFrame{.body = PushBody({{std::string(kOdd), 1012}})}});
  EXPECT_TRUE(term.ReadUntil("] " + shown + " last=10.12 open=10 high=10.3 low=9.9 vol=5000 "))
      << term.out();
  term.Type("gen");
  EXPECT_TRUE(term.ReadUntil("gen\r\n代次 " + shown + " 文件=1 字节=3 发布于 ")) << term.out();
  term.Type("quit");
  EXPECT_TRUE(term.ReadUntil("已断开。\r\n")) << term.out();
  EXPECT_EQ(term.Wait(), 0);
  // None of the raw controls reached the terminal.
  for (std::string_view raw : {"\x1b", "\u202e", "\u2066", "\u2028", "\u2029", "\x7f", "\xc2\x85",
                               "\xff", "x\r\n伪造", "x\n伪造"}) {
    EXPECT_EQ(term.out().find(raw), std::string::npos) << term.out();
  }
}

}  // namespace
}  // namespace market_sdk_cmd::ravu_datafeed
