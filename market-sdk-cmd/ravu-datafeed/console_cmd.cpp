// console: one started DataHost client for an interactive session. The main
// thread reads line commands and runs one at a time, each request under its
// own deadline; the client's dispatcher prints station and availability
// events; a printing thread per subscription prints pushed quotes. Each line
// goes out in one write, so lines of the three interleave whole.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/channel.h"
#include "core/fmt/fmt.h"
#include "core/strconv/strconv.h"
#include "core/text/line_reader.h"
#include "core/text/unicode.h"
#include "core/time/format.h"
#include "core/time/time.h"
#include "market-sdk-cmd/ravu-datafeed/commands.h"
#include "market-sdk-cmd/ravu-datafeed/output.h"
#include "market-sdk/datafeed/datahost/datahost.h"
#include "market-sdk/datafeed/datahost/push.h"
#include "market-sdk/datafeed/datahost/sync.h"
#include "market-sdk/source/source.h"

namespace market_sdk_cmd::ravu_datafeed {

namespace errors = core::errors;
namespace fmt = core::fmt;
namespace datahost = market_sdk::datahost;
namespace context = core::context;
using core::time::Duration;

namespace {

// How long unsubscribe waits for the printing thread to end before it detaches it. The notice
// printed then spells out "5s" as text, so the two change together.
constexpr auto kUnsubscribeWait = std::chrono::seconds(5);

constexpr std::string_view kHelp =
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

// Console output: a failed write ends nothing (the session goes on), but the
// first one is kept and becomes the program's error at the end, so output
// that could not be written is never reported as success.
std::mutex writeMu;
// Guarded by writeMu, because the main thread, the client's dispatcher and a printing thread can
// all reach say at once.
std::optional<errors::Error> writeFailure;

void say(const std::string& text) {
  if (auto st = writeStdout(text); !st) {
    // The lock covers only the record of the failure, not the write. Lines stay whole because each
    // caller builds its full text first and passes it in a single call.
    std::lock_guard<std::mutex> l(writeMu);
    if (!writeFailure) writeFailure = st.error();
  }
}

std::string stamp() { return core::time::Now().Format("15:04:05.000"); }

// A request under a fresh deadline of its own, not under the session's
// lifetime: a slow request fails alone and the session stays as it was.
template <class Run>
auto bounded(Duration timeout, Run run) {
  // The parent is Background, so cancelling the session's lifetime does not reach a request made
  // here. A timeout of zero makes the request fail on its deadline at once.
  auto [ctx, cancel] = context::WithTimeout(
      context::Background(), std::chrono::duration_cast<context::Duration>(timeout.chrono()));
  auto result = run(ctx);
  // The context is cancelled before the result is handed back, so a result must not need ctx to
  // stay alive.
  cancel();
  return result;
}

// A failure as its line shows it: text from a station or a file in it
// cannot start a line of its own.
std::string shown(const errors::Error& err) { return core::console::ShownError(err.text()); }

// Used from two threads: snap passes the bare stamp as prefix, printPushes passes "push " and the
// stamp. The security code may come from a station, so it is escaped before it is padded to ten
// columns.
void printQuote(const std::string& prefix, const market_sdk::quote::Snapshot& s) {
  say(fmt::Sprintf("[%s] %-10s last=%g open=%g high=%g low=%g vol=%g 观测=%s 站点=%s\n", prefix,
                   printable(s.Security), s.Last, s.Open, s.High, s.Low, s.Volume,
                   s.ObservedAt.Format("15:04:05"), s.Source));
}

// A request that failed: the stamp and the failure.
void failed(const errors::Error& err) { say(fmt::Sprintf("[%s] %s\n", stamp(), shown(err))); }

// A decimal count of at most 32 bits (no base prefix).
errors::Result<uint32_t> parseCount(std::string_view text) {
  // The 32-bit limit makes the cast below lossless: 99999999999 is refused as out of range rather
  // than cut, and "-1" or "x12" is a syntax error.
  auto v = core::strconv::ParseUint(text, 10, 32);
  RETURN_IF_ERROR(v);
  return static_cast<uint32_t>(*v);
}

// Only the main thread touches the members; the printing thread works on its own shared pointers.
// subscription_, done_ and printer_ are set together in sub and given up together in unsubscribe.
// Each way out of a started session passes through unsubscribe, because destroying a std::thread
// that is still joinable terminates the process.
class console {
 public:
  console(datahost::ClientPtr client, std::string cache, Duration timeout)
      : client_(std::move(client)), cache_(std::move(cache)), timeout_(timeout) {}

  errors::Status Run();

 private:
  // False when the session ends (quit, exit).
  bool dispatch(const std::vector<std::string>& words);
  void startupLine();
  void bars(const std::vector<std::string>& args);
  void snap(const std::vector<std::string>& args);
  void minute(const std::vector<std::string>& args);
  void sub(const std::vector<std::string>& args);
  void gen();
  void unsubscribe();
  errors::Status finish();

  datahost::ClientPtr client_;
  std::string cache_;
  Duration timeout_;
  // Set in Run before the client starts. Called when the start fails, otherwise after the client
  // has been closed.
  context::CancelFunc cancelLifetime_;
  // The current subscription and its printing thread; the thread closes
  // `done_` when it ends.
  std::shared_ptr<datahost::QuoteCache> subscription_;
  std::shared_ptr<core::channel::Channel<int>> done_;
  std::thread printer_;
};

// Body of the printing thread. Both pointers are taken by value, so the cache and the channel
// outlive the console if unsubscribe gives up waiting and detaches the thread.
void printPushes(std::shared_ptr<datahost::QuoteCache> cache,
                 std::shared_ptr<core::channel::Channel<int>> done) {
  // Closes the channel on leaving the function, after the end line has been printed. Whoever sees
  // the channel closed therefore knows that this thread prints nothing more.
  struct closeOnExit {
    core::channel::Channel<int>& done;
    ~closeOnExit() { done.Close(); }
  } guard{*done};
  auto& changes = cache->Changes();
  // The channel carries only security codes; the quote is looked up in the cache at the moment of
  // printing, and a code without one is skipped. The loop ends when Recv yields nothing.
  while (auto security = changes.Recv()) {
    if (auto quote = cache->Get(*security)) printQuote("push " + stamp(), *quote);
  }
  if (auto err = cache->Err()) {
    say(fmt::Sprintf("[推送流 %s] 结束：%s\n", stamp(), shown(*err)));
  } else {
    say(fmt::Sprintf("[推送流 %s] 结束\n", stamp()));
  }
}

errors::Status console::Run() {
  // Both handlers are in place before Start, so events of the start itself are printed too. They
  // capture nothing, so they do not depend on the console object when the dispatcher runs them.
  client_->SetStationHandler([](const datahost::StationEvent& e) {
    say(fmt::Sprintf("[站点 %s] %s：%s -> %s（%s，失败=%d）\n", stamp(), e.Address, e.Previous,
                     e.Current, core::console::ShownError(e.Reason), e.Failures));
  });
  client_->SetAvailabilityHandler([](const datahost::AvailabilityEvent& e) {
    say(fmt::Sprintf("[可用性 %s] %s：启用 %d 站，可达 %d 站（%s）\n", stamp(),
                     e.Available ? "可用" : "不可用", e.EnabledStations, e.ReachableStations,
                     core::console::ShownError(e.Reason)));
  });
  auto [lifetime, cancel] = context::WithCancel(context::Background());
  cancelLifetime_ = cancel;
  if (auto st = client_->Start(lifetime); !st) {
    cancelLifetime_();
    return st;
  }
  startupLine();

  core::text::LineReader reader(STDIN_FILENO, "/dev/stdin");
  std::string line;
  for (;;) {
    // The prompt has no line feed and is printed before each read, also after a blank line, so a
    // script of blank lines yields "> > > ".
    say("> ");
    auto more = reader.Next(&line);
    // End of input, a read error and an overlong line all end the session.
    if (!more || !*more) return finish();
    std::vector<std::string> words;
    // Splitting at white space also drops the carriage return of a CR LF line, so "quit\r" is read
    // as "quit". The words are copied because the views point into line, which the next read
    // overwrites.
    for (std::string_view w : core::text::Fields(line)) words.emplace_back(w);
    if (words.empty()) continue;
    // dispatch has already unsubscribed and closed the client here, so finish must not run again.
    // A failed close was printed there and does not change the result, whereas finish returns it
    // as the session's error.
    if (!dispatch(words)) return {};
  }
}

void console::startupLine() {
  std::string out = "连接中…";
  // Names just the first station that is active or the default; with none, the line goes on
  // without an address.
  for (const auto& s : client_->Stations()) {
    if (s.Active || s.Default) {
      out += fmt::Sprintf(" station=%s", s.Address);
      break;
    }
  }
  // Written without a line feed before the status request, so the user sees something while it
  // runs, for up to timeout_. The success text continues this line; the failure text begins with a
  // line feed to leave it.
  say(out);
  auto markets = bounded(timeout_, [this](const context::Context& ctx) {
    return client_->Status(ctx);
  });
  if (!markets) {
    say(fmt::Sprintf("\n交易日查询失败：%s\n", shown(markets.error())));
  } else {
    out = "  交易日=";
    for (size_t i = 0; i < markets->size(); ++i) {
      if (i > 0) out += ' ';
      out += fmt::Sprintf("%s:%d", printable((*markets)[i].Market), (*markets)[i].TradingDay);
    }
    say(out + "\n");
  }
  say("输入 help 看命令，quit 退出。\n");
}

// Commands match exactly, case included, so "QUIT" is unknown. A command that fails prints its
// failure and still returns true, which keeps the session going.
bool console::dispatch(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (command == "help") {
    say(std::string(kHelp));
  } else if (command == "quit" || command == "exit") {
    // The push stream is closed first, then the client, and the lifetime is cancelled last, so
    // that both end through their own Close. finish keeps the same order.
    unsubscribe();
    auto closed = client_->Close();
    cancelLifetime_();
    if (!closed) {
      say(fmt::Sprintf("[%s] 断开：%s\n", stamp(), shown(closed.error())));
    } else {
      say(fmt::Sprintf("[%s] 已断开。\n", stamp()));
    }
    return false;
  } else if (command == "bars") {
    bars(args);
  } else if (command == "snap") {
    snap(args);
  } else if (command == "minute") {
    minute(args);
  } else if (command == "sub") {
    sub(args);
  } else if (command == "unsub") {
    // Checked here only for the message: unsubscribe itself returns silently without a
    // subscription, since quit and the end of input call it too.
    if (subscription_ == nullptr) {
      say("当前没有订阅。\n");
    } else {
      unsubscribe();
    }
  } else if (command == "stations") {
    say(stationsText(client_->Stations()));
  } else if (command == "probe") {
    auto probes = bounded(timeout_, [this](const context::Context& ctx) {
      return client_->Probe(ctx);
    });
    // There is no error branch, since a station that fails shows its failure on its own line.
    say(probeText(probes));
  } else if (command == "status") {
    auto markets = bounded(timeout_, [this](const context::Context& ctx) {
      return client_->Status(ctx);
    });
    if (!markets) {
      failed(markets.error());
    } else {
      say(statusText(*markets));
    }
  } else if (command == "gen") {
    gen();
  } else {
    // The quoted form escapes control characters in what was typed, so the word cannot break the
    // line.
    say(fmt::Sprintf("未知命令 %q，输入 help 看命令。\n", command));
  }
  return true;
}

// Arguments after the third are ignored. A bad count is reported before a request is sent; with no
// count given, the query keeps its default.
void console::bars(const std::vector<std::string>& args) {
  if (args.empty()) {
    say("用法：bars <证券> [周期] [条数]\n");
    return;
  }
  datahost::Query query;
  query.Security = args[0];
  query.Period = args.size() > 1 ? args[1] : "day";
  if (args.size() > 2) {
    auto count = parseCount(args[2]);
    if (!count) {
      say(fmt::Sprintf("条数不合法：%v\n", count.error()));
      return;
    }
    query.Count = *count;
  }
  auto snap = bounded(timeout_, [&](const context::Context& ctx) {
    return client_->FetchBars(ctx, query);
  });
  if (!snap) {
    failed(snap.error());
    return;
  }
  // The rows and the summary are gathered into one string and written at once, so no event or
  // pushed quote lands between them. A bar time of 1704159000 prints as 2024-01-02 09:30 at
  // +08:00.
  std::string out;
  for (const auto& b : snap->Bars) {
    out += fmt::Sprintf("%s\to=%g h=%g l=%g c=%g v=%g\n",
                        core::time::Unix(b.Time, 0).Format("2006-01-02 15:04"), b.Open, b.High,
                        b.Low, b.Close, b.Volume);
  }
  say(out + fmt::Sprintf("[%s] %d 根（站点 %s）\n", stamp(), snap->Bars.size(), snap->Source));
}

void console::snap(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    say("用法：snap <证券>\n");
    return;
  }
  auto source = datahost::NewQuoteSource(client_);
  if (!source) {
    say(shown(source.error()) + "\n");
    return;
  }
  auto quote = bounded(timeout_, [&](const context::Context& ctx) {
    return source->Quote(ctx, market_sdk::quote::Query{.Security = args[0]});
  });
  if (!quote) {
    failed(quote.error());
    return;
  }
  printQuote(stamp(), *quote);
}

void console::minute(const std::vector<std::string>& args) {
  if (args.empty()) {
    say("用法：minute <证券> [天数]\n");
    return;
  }
  // Stays 0 when no number of days is typed, and is passed on as such.
  uint32_t days = 0;
  if (args.size() > 1) {
    auto parsed = parseCount(args[1]);
    if (!parsed) {
      say(fmt::Sprintf("天数不合法：%v\n", parsed.error()));
      return;
    }
    days = *parsed;
  }
  auto source = datahost::NewMinuteSource(client_);
  if (!source) {
    say(shown(source.error()) + "\n");
    return;
  }
  auto snap = bounded(timeout_, [&](const context::Context& ctx) {
    return source->Minute(ctx, market_sdk::minute::Query{.Security = args[0], .Days = days});
  });
  if (!snap) {
    failed(snap.error());
    return;
  }
  std::string out;
  // Shows only how many points each trading day has, not the points themselves.
  for (const auto& s : snap->Sessions) {
    out += fmt::Sprintf("交易日 %d：%d 分钟\n", s.TradingDay, s.Points.size());
  }
  say(out + fmt::Sprintf("[%s] 状态=%s 站点=%s\n", stamp(), snap->Status, snap->Source));
}

void console::sub(const std::vector<std::string>& args) {
  if (args.empty()) {
    say("用法：sub <证券>...\n");
    return;
  }
  // A stream that ended by itself leaves subscription_ set, so unsub is needed before a new sub
  // even then.
  if (subscription_ != nullptr) {
    say("已有订阅在跑，先 unsub。\n");
    return;
  }
  // The deadline bounds only the set-up. Its context is cancelled as soon as bounded returns,
  // while the stream goes on delivering until it is closed.
  auto cache = bounded(timeout_, [&](const context::Context& ctx) {
    return client_->SubscribeQuotes(ctx, args);
  });
  if (!cache) {
    failed(cache.error());
    return;
  }
  subscription_ = std::move(*cache);
  done_ = std::make_shared<core::channel::Channel<int>>(1);
  // The thread gets copies of both pointers, so they must be set before this line. It runs from
  // here on, so a pushed quote may be printed ahead of the acceptance line below.
  printer_ = std::thread(printPushes, subscription_, done_);
  std::vector<std::string> accepted = subscription_->Accepted();
  std::string joined;
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += printable(accepted[i]);
  }
  std::string out =
      fmt::Sprintf("[%s] 站点接受 %d/%d：%s\n", stamp(), accepted.size(), args.size(), joined);
  // Compares counts, not codes: 2 accepted of 3 asked adds the note, while 2 of 1 does not.
  if (accepted.size() < args.size()) {
    out += "注意：未被接受的证券不会有推送——那不是「今天没成交」。\n";
  }
  say(out);
}

// Closing the subscription is what ends the printing thread's loop; the rest waits for that thread
// and clears the state. A failed close is printed and the clean-up goes on.
void console::unsubscribe() {
  if (subscription_ == nullptr) return;
  if (auto st = subscription_->Close(); !st) {
    say(fmt::Sprintf("[退订 %s] %s\n", stamp(), shown(st.error())));
  } else {
    say(fmt::Sprintf("[退订 %s] 已退订并断开推送连接\n", stamp()));
  }
  // Nothing is ever sent on done_, so the wait ends either with the channel closed or with the
  // time used up. Joining without this limit could block the console on a stream that does not
  // end.
  auto ended = done_->RecvFor(kUnsubscribeWait);
  if (ended.status == core::channel::RecvStatus::kClosed) {
    printer_.join();
  } else {
    say(fmt::Sprintf("[退订 %s] 退订确认 5s 未达，放弃等待（连接可能已半死）\n", stamp()));
    // The thread owns what it uses; it ends on its own when the stream does.
    printer_.detach();
  }
  // Done on both paths, so that sub works again. After join or detach printer_ is no longer
  // joinable, which the next assignment to it requires.
  subscription_.reset();
  done_.reset();
}

void console::gen() {
  // A directory of nothing but white space counts as not given.
  if (core::text::TrimSpace(cache_).empty()) {
    say("启动控制台时没给 -cache，代次状态无从读起。\n");
    return;
  }
  // Read from the environment rather than from the client's pool, so a session running on the
  // built-in stations is told to configure an address.
  std::string address = firstStationFromEnv();
  if (address.empty()) {
    say(fmt::Sprintf("需要 %s 里的站点地址。\n", "REVUDIR_DATAHOST_BASE_URLS"));
    return;
  }
  auto transport = transportOf(address);
  if (!transport) {
    say(shown(transport.error()) + "\n");
    return;
  }
  market_sdk::source::Descriptor descriptor{.Kind = "datahost",
                                            .Name = "ravu-datafeed",
                                            .Address = address,
                                            .Transport = *transport,
                                            .Enabled = true};
  auto coordinator = datahost::NewSyncCoordinator(descriptor, cache_, {});
  if (!coordinator) {
    say(shown(coordinator.error()) + "\n");
    return;
  }
  auto status = bounded(timeout_, [&](const context::Context& ctx) {
    // Reads the generation published under the cache directory. An unreadable or missing one fails
    // this command alone.
    return (*coordinator)->Generation(ctx);
  });
  if (!status) {
    failed(status.error());
    return;
  }
  say(fmt::Sprintf("代次 %s 文件=%d 字节=%d 发布于 %s\n", printable(status->ID), status->Files,
                   status->Bytes, status->PublishedAt.Format(core::time::RFC3339)));
}

// Ends the session when input runs out. Unlike quit it prints no closing line of its own and
// returns the client's close error.
errors::Status console::finish() {
  unsubscribe();
  auto closed = client_->Close();
  cancelLifetime_();
  return closed;
}

}  // namespace

errors::Status runConsole(const std::string& cache, Duration timeout) {
  auto client = datahost::NewClientFromEnv();
  // A bad station setting ends the program here, before anything is printed to standard output.
  RETURN_IF_ERROR(client);
  console session(std::move(*client), cache, timeout);
  if (auto st = session.Run(); !st) return st;
  // An error of the session itself takes precedence over a failed write. The lock is still needed
  // at this point, because a detached printing thread may be inside say.
  std::lock_guard<std::mutex> l(writeMu);
  if (writeFailure) return errors::Fail(*writeFailure);
  return {};
}

}  // namespace market_sdk_cmd::ravu_datafeed
