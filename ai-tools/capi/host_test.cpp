// The built library driven through its four exports by a dlopen host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ai-tools/capi/native_host.h"
#include "testing/fake_http_station/fake_http_station.h"

namespace ai_tools::capi::testhost {
namespace {

// Two bars one day apart: 1704067200 plus 86400 is 1704153600. The text is a bare JSON array,
// which the tests also wrap as {"bars":[...]}.
const std::string kBars =
    R"([{"time":1704067200,"open":10,"high":11,"low":9,"close":10.5,"volume":100},)"
    R"({"time":1704153600,"open":10.5,"high":12,"low":10,"close":11.5,"volume":120}])";

// The result of "X:C-O; Y:=REF(C,1);" over kBars. X is 10.5-10=0.5 and then 11.5-10.5=1. Y is the
// close one bar back, so its first entry is 0 with valid false and its second is 10.5. X has a
// plot, while Y, assigned with :=, appears under values alone.
const std::string kXYResult =
    R"({"dialect":"tdx","plots":[{"id":"X","name":"X","kind":"line","pane":"main","time":[1704067200,1704153600],)"
    R"("series":{"values":[0.5,1],"valid":[true,true]},"style":{"lineWidth":1}}],"values":{"X":{"values":[0.5,1],)"
    R"("valid":[true,true]},"Y":{"values":[0,10.5],"valid":[false,true]}}})";

TEST(NativeHost, OnlyTheFourFunctionsAreExported) {
  for (const char* name : {"RavuNativeVersion", "RavuNativeActions", "RavuNativeCall", "RavuNativeFreeString"}) {
    EXPECT_NE(lib().symbol(name), nullptr) << name;
  }
  // Mangled names of C++ functions inside the library. Looking them up must fail, so that a host
  // cannot come to depend on anything but the C functions above.
  for (const char* name : {"_ZN8ai_tools7hostapi7ActionsEv", "_ZN8ai_tools7hostapi13ProcessEngineEv",
                           "_ZN4core4json6WriterC1Ev"}) {
    EXPECT_EQ(lib().symbol(name), nullptr) << name;
  }
}

TEST(NativeHost, VersionAndActions) {
  char* a = lib().RawVersion();
  char* b = lib().RawVersion();
  // Both blocks are still held here, so equal addresses would mean that two calls share one block,
  // and freeing both would release it twice.
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "0.1.0");
  EXPECT_STREQ(b, "0.1.0");
  lib().Free(a);
  lib().Free(b);
  // Releasing null must be accepted and do nothing harmful.
  lib().Free(nullptr);

  const std::string actions = lib().Actions();
  // The list must be the same text on every call, and sorted, so a host can compare or cache it.
  EXPECT_EQ(actions, lib().Actions());
  auto names = core::json::Unmarshal<std::vector<std::string>>(actions);
  ASSERT_TRUE(names) << actions;
  EXPECT_TRUE(std::is_sorted(names->begin(), names->end())) << actions;
  // Checks for presence only, so new actions can be added without touching this test.
  for (const char* want : {"revudir.compile", "revudir.execute", "revudir.fetchBars", "revudir.free",
                           "revudir.functionCatalog", "revudir.version", "revudir.sessionOpen",
                           "revudir.sessionPush", "revudir.sessionReplace", "revudir.sessionLen",
                           "revudir.sessionClose"}) {
    EXPECT_NE(std::find(names->begin(), names->end(), want), names->end()) << want;
  }
}

TEST(NativeHost, FramesThatDoNotDecode) {
  const std::string prefix = "请求帧不是合法 JSON：";
  struct Case {
    const char* request;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, prefix + "unexpected end of JSON input"},
      {"", prefix + "unexpected end of JSON input"},
      {"x", prefix + "invalid character 'x' looking for beginning of value"},
      {R"({"fn":"revudir.execute","handle":"1"})",
       prefix + "json: cannot unmarshal string into field handle of type int64"},
      {R"({"fn":"revudir.execute","payload":[]})",
       prefix + "json: cannot unmarshal array into field payload of type string"},
      {R"({"fn":"revudir.version"} {})", prefix + "invalid character '{' after top-level value"},
  };
  for (const Case& tc : cases) {
    // A null request goes through here as an empty string. The branch below then sends a real null
    // pointer and expects the same message in the raw frame.
    Frame f = lib().Call(tc.request == nullptr ? std::string() : std::string(tc.request));
    if (tc.request == nullptr) {
      // The cast hands over a null C string as such, not a string object built from it.
      auto raw = lib().CallRaw(static_cast<const char*>(nullptr));
      EXPECT_EQ(raw, R"({"ok":false,"code":2,"message":")" + prefix + R"(unexpected end of JSON input"})");
    }
    EXPECT_FALSE(f.Ok);
    EXPECT_EQ(f.Code, 2);
    EXPECT_EQ(f.Message, tc.message) << (tc.request ? tc.request : "(null)");
  }
  // A frame nested beyond any reason is refused, not a crash.
  Frame deep = lib().Call(R"({"x":)" + std::string(1 << 20, '[') + "}");
  // The text holds 1048576 opening brackets. A decoder that recursed without a limit could exhaust
  // the stack. Only the prefix is checked, so the wording of the depth error may change.
  EXPECT_EQ(deep.Code, 2);
  EXPECT_TRUE(deep.Message.starts_with(prefix)) << deep.Message;
}

TEST(NativeHost, DispatchAtTheBoundary) {
  // The text null decodes without error to a frame that names no action. It therefore fails at the
  // lookup with an empty name, not with the decoding message. The literal needs the x delimiter
  // because the message contains a closing parenthesis followed by a quote.
  EXPECT_EQ(lib().CallRaw("null"), R"x({"ok":false,"code":2,"message":"不认识的动作 \"\"；可用的见 hostapi.Actions()"})x");
  EXPECT_EQ(lib().CallRaw(R"({"fn":"revudir.version"})"), R"({"ok":true,"code":0,"value":"0.1.0"})");
  // The key is matched without regard to case, so FN is read as fn. The action name is matched
  // exactly, so revudir.Version is unknown.
  EXPECT_EQ(lib().CallRaw(R"({"FN":"revudir.Version"})"),
            R"x({"ok":false,"code":2,"message":"不认识的动作 \"revudir.Version\"；可用的见 hostapi.Actions()"})x");
  // Only the text up to the first NUL is read.
  const char withNul[] = "{\"fn\":\"revudir.version\"}\0{garbage";
  EXPECT_EQ(lib().CallRaw(withNul), R"({"ok":true,"code":0,"value":"0.1.0"})");
}

TEST(NativeHost, FormulaActionsEndToEnd) {
  // The handle returned here stands for the compiled program, and the calls below pass it back
  // until it is freed.
  Frame c = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:C-O; Y:=REF(C,1);"}}));
  ASSERT_TRUE(c.Ok) << c.Message;
  EXPECT_GT(c.Handle, 0);
  // A clean compile gives an empty JSON array, not an empty string, so a host can parse the field
  // without a special case.
  EXPECT_EQ(c.Diagnostics, "[]");
  EXPECT_EQ(c.Message, "");

  // An empty options string is accepted and counts as no options.
  Frame run = lib().Call(RequestFrame("revudir.execute", {{"payload", kBars}, {"options", ""}}, c.Handle));
  ASSERT_TRUE(run.Ok) << run.Message;
  EXPECT_EQ(run.Value, kXYResult);
  // The bars may also come as an object with a bars member. Neither that form nor the backtest
  // mode changes the result.
  Frame wrapped = lib().Call(
      RequestFrame("revudir.execute", {{"payload", R"({"bars":)" + kBars + "}"}, {"options", R"({"mode":"backtest"})"}},
                   c.Handle));
  EXPECT_EQ(wrapped.Value, kXYResult);

  struct Case {
    std::string request;
    int code;
    std::string message;
  };
  // The codes tell the kinds of failure apart: 2 for an unknown handle or missing source, 5 for a
  // mode or dialect that is not supported, 4 for bars that cannot be used. Times 2 and then 1
  // break the order at the second bar, which is index 1.
  const Case cases[] = {
      {RequestFrame("revudir.execute", {{"payload", kBars}}, 0), 2, "unknown handle"},
      {RequestFrame("revudir.execute", {{"payload", kBars}, {"options", R"({"mode":"live"})"}}, c.Handle), 5,
       "unsupported execution mode live"},
      {RequestFrame("revudir.execute", {{"payload", R"([{"time":2},{"time":1}])"}}, c.Handle), 4,
       "time must be strictly increasing at index 1"},
      {RequestFrame("revudir.compile", {{"dialect", "tdx"}}), 2, "source is empty"},
      {RequestFrame("revudir.functionCatalog", {{"dialect", "TDX"}}), 5, ""},
  };
  for (const Case& tc : cases) {
    Frame f = lib().Call(tc.request);
    EXPECT_FALSE(f.Ok) << tc.request;
    EXPECT_EQ(f.Code, tc.code) << tc.request;
    if (!tc.message.empty()) {
      EXPECT_EQ(f.Message, tc.message) << tc.request;
    }
    // A failed call must not hand out a value or a handle that the host could take for a result.
    EXPECT_EQ(f.Value, "") << tc.request;
    EXPECT_EQ(f.Handle, 0) << tc.request;
  }

  // A failed compile writes its diagnostics but no handle.
  for (const char* dialect : {"", "TDX", "xyz"}) {
    // Dialect names are matched exactly, so TDX is refused just like an empty or invented name,
    // although tdx compiles.
    Frame bad = lib().Call(RequestFrame("revudir.compile", {{"dialect", dialect}, {"source", "X:C;"}}));
    EXPECT_EQ(bad.Code, 5) << dialect;
    EXPECT_EQ(bad.Handle, 0) << dialect;
    EXPECT_NE(bad.Diagnostics.find("CFG001"), std::string::npos) << bad.Diagnostics;
  }
  Frame syntax = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:(;"}}));
  // The dialect is fine and the formula is not, which gives 3 instead of 5.
  EXPECT_EQ(syntax.Code, 3);
  EXPECT_EQ(syntax.Handle, 0);
  // The array must hold at least one diagnostic object, in contrast to the bare [] of a clean
  // compile.
  EXPECT_TRUE(syntax.Diagnostics.starts_with("[{")) << syntax.Diagnostics;
  EXPECT_NE(syntax.Message, "");

  Frame empty = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", ""}}));
  // An empty source still gets an array with nothing in it, so the field can be parsed as after
  // any other compile.
  EXPECT_EQ(empty.Diagnostics, "[]");

  // Freeing twice succeeds both times; the handle is gone afterwards.
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.free", {}, c.Handle)), R"({"ok":true,"code":0})");
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.free", {}, c.Handle)), R"({"ok":true,"code":0})");
  // A freed handle must behave exactly like one that was never given out.
  Frame gone = lib().Call(RequestFrame("revudir.execute", {{"payload", kBars}}, c.Handle));
  EXPECT_EQ(gone.Code, 2);
  EXPECT_EQ(gone.Message, "unknown handle");

  Frame catalog = lib().Call(RequestFrame("revudir.functionCatalog", {{"dialect", "ths"}}));
  ASSERT_TRUE(catalog.Ok) << catalog.Message;
  // The value is JSON text inside the frame's own JSON, so it needs a second parse.
  auto entries = core::json::Parse(catalog.Value);
  ASSERT_TRUE(entries) << catalog.Value.substr(0, 80);
  EXPECT_TRUE(entries->root().is_array());
  // A loose lower bound: the catalog can grow without breaking the test, but an almost empty one
  // is caught.
  EXPECT_GT(entries->root().elements().size(), 10u);
}

TEST(NativeHost, SessionsEndToEnd) {
  // The two bars are the elements of kBars taken singly, so after both pushes the session must
  // hold what a full run was given.
  const std::string bar1 = R"({"time":1704067200,"open":10,"high":11,"low":9,"close":10.5,"volume":100})";
  const std::string bar2 = R"({"time":1704153600,"open":10.5,"high":12,"low":10,"close":11.5,"volume":120})";
  Frame c = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:C-O; Y:=REF(C,1);"}}));
  ASSERT_TRUE(c.Ok) << c.Message;
  // The request carries the program's handle, and the answer's handle field carries the new
  // session's number. From here on that number is passed as the last argument of RequestFrame,
  // with no program handle.
  Frame open = lib().Call(RequestFrame("revudir.sessionOpen", {{"options", R"({"mode":"chart"})"}}, c.Handle));
  ASSERT_TRUE(open.Ok) << open.Message;
  const int64_t s = open.Handle;
  EXPECT_GT(s, 0);
  // A session must not share its number with the program it was opened from.
  EXPECT_NE(s, c.Handle);
  EXPECT_EQ(open.Value, "");

  // An empty session reports length 0, which the answer still has to write out.
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.sessionLen", {}, std::nullopt, s)),
            R"({"ok":true,"code":0,"length":0})");
  Frame p1 = lib().Call(RequestFrame("revudir.sessionPush", {{"payload", bar1}}, std::nullopt, s));
  ASSERT_TRUE(p1.Ok) << p1.Message;
  Frame p2 = lib().Call(RequestFrame("revudir.sessionPush", {{"payload", bar2}}, std::nullopt, s));
  ASSERT_TRUE(p2.Ok) << p2.Message;
  // A session's result is the full run's over the same bars.
  EXPECT_EQ(p2.Value, kXYResult);
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.sessionLen", {}, std::nullopt, s)),
            R"({"ok":true,"code":0,"length":2})");

  // The session outlives its program's handle.
  EXPECT_TRUE(lib().Call(RequestFrame("revudir.free", {}, c.Handle)).Ok);
  // Replace discards the session's history and does not append to it: after two pushed bars, two
  // replaced bars must give the result for two.
  Frame replaced =
      lib().Call(RequestFrame("revudir.sessionReplace", {{"payload", R"({"bars":)" + kBars + "}"}}, std::nullopt, s));
  ASSERT_TRUE(replaced.Ok) << replaced.Message;
  EXPECT_EQ(replaced.Value, kXYResult);

  // The session ends at the second bar, so pushing the first one again would take time backwards.
  // It is refused with 4, the code that execute gives for bars out of order.
  Frame rollback = lib().Call(RequestFrame("revudir.sessionPush", {{"payload", bar1}}, std::nullopt, s));
  EXPECT_EQ(rollback.Code, 4);
  EXPECT_NE(rollback.Message, "");
  EXPECT_EQ(rollback.Value, "");

  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.sessionClose", {}, std::nullopt, s)), R"({"ok":true,"code":0})");
  // Closing a session that is already closed succeeds, as freeing a program twice does.
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.sessionClose", {}, std::nullopt, s)), R"({"ok":true,"code":0})");
  // An unknown session gives length -1, so that it cannot be mistaken for an open session without
  // bars.
  EXPECT_EQ(lib().CallRaw(RequestFrame("revudir.sessionLen", {}, std::nullopt, s)),
            R"({"ok":false,"code":2,"message":"unknown session handle","length":-1})");
  Frame closedPush = lib().Call(RequestFrame("revudir.sessionPush", {{"payload", bar1}}, std::nullopt, s));
  EXPECT_EQ(closedPush.Code, 2);

  // Opening needs a program held by the engine and a known mode.
  Frame noProgram = lib().Call(RequestFrame("revudir.sessionOpen", {}, c.Handle));
  // The program was freed earlier in this test, so opening on its handle must fail even though
  // another session once used it.
  EXPECT_EQ(noProgram.Code, 2);
  EXPECT_EQ(noProgram.Handle, 0);
  // A fresh program, so that the mode is the one thing wrong in the next call.
  Frame again = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", "X:C;"}}));
  Frame live = lib().Call(RequestFrame("revudir.sessionOpen", {{"options", R"({"mode":"live"})"}}, again.Handle));
  EXPECT_EQ(live.Code, 5);
  EXPECT_EQ(live.Handle, 0);
}

// The frame text of a block the library returned, up to its NUL.
std::string textOf(const char* block) { return std::string(block, std::strlen(block)); }

// Large answers come in blocks and are written through buffers that the
// library reuses from one call to the next: every answer is still the whole
// frame, byte for byte, never with bytes of an earlier one, whatever the
// host holds at once and however it releases the blocks.
TEST(NativeHost, LargeAnswersAreWholeEveryTime) {
  constexpr int kBase = 1500;  // a frame of about 300 KB
  constexpr int kPushes = 12;
  constexpr int kShort = 1000;  // a smaller answer fitting an earlier block
  // An EMA builds on the values before it, so each bar depends on the whole history. A session
  // that lost or repeated a bar would differ from the full run. Three outputs with long decimals
  // also make the answers large.
  const std::string macd = "DIF:EMA(CLOSE,12)-EMA(CLOSE,26); DEA:EMA(DIF,9); MACD:(DIF-DEA)*2;";
  Frame c = lib().Call(RequestFrame("revudir.compile", {{"dialect", "tdx"}, {"source", macd}}));
  ASSERT_TRUE(c.Ok) << c.Message;
  // Only builds the request text; the caller sends it, with either CallRaw or RawCall.
  auto execute = [&](int bars) { return RequestFrame("revudir.execute", {{"payload", WalkBars(bars)}}, c.Handle); };
  // The short answer as first written, into blocks and buffers of its own size.
  const std::string shortFrame = lib().CallRaw(execute(kShort));
  // Makes sure that the short answer is itself over 128 KiB, or the comparisons below would no
  // longer exercise large blocks.
  ASSERT_GT(shortFrame.size(), size_t{128} << 10);
  ASSERT_TRUE(shortFrame.starts_with(R"({"ok":true,"code":0,"value":")")) << shortFrame.substr(0, 200);

  Frame open = lib().Call(RequestFrame("revudir.sessionOpen", {}, c.Handle));
  ASSERT_TRUE(open.Ok) << open.Message;
  const int64_t s = open.Handle;
  // The session starts with 1500 bars in one step, and the rounds below each add one more.
  ASSERT_TRUE(lib().Call(RequestFrame("revudir.sessionReplace", {{"payload", WalkBars(kBase)}}, std::nullopt, s)).Ok);
  // Blocks kept beyond their round, so the library has to allocate while older answers are still
  // in use.
  std::vector<char*> held;
  for (int j = 0; j < kPushes; ++j) {
    // The number of bars after this round's push. In round 0 it is 1501, and the bar pushed is the
    // one with index 1500.
    const int bars = kBase + j + 1;
    // A push's frame is the frame of a run over the same bars.
    char* pushed = lib().RawCall(RequestFrame("revudir.sessionPush", {{"payload", WalkBar(bars - 1)}}, std::nullopt, s));
    char* run = lib().RawCall(execute(bars));
    // A shorter answer right after a longer one: bytes left over in a reused buffer would show up
    // as a difference from shortFrame.
    char* shorter = lib().RawCall(execute(kShort));
    // A tiny answer after the large ones, to check the same at the other end of the size range.
    char* small = lib().RawCall(RequestFrame("revudir.sessionLen", {}, std::nullopt, s));
    // The blocks are all still held at this point, so equal addresses would mean that one answer
    // had overwritten another.
    EXPECT_NE(pushed, run);
    EXPECT_NE(run, shorter);
    // Copied out, because the frame is parsed and searched further on.
    const std::string frame = textOf(pushed);
    EXPECT_EQ(frame, textOf(run)) << j;
    EXPECT_EQ(textOf(shorter), shortFrame) << j;
    EXPECT_EQ(textOf(small), R"({"ok":true,"code":0,"length":)" + std::to_string(bars) + "}");
    // The result reaches the bar just pushed.
    auto parsed = core::json::Unmarshal<Frame>(frame, core::json::Mode::kStrict);
    ASSERT_TRUE(parsed.has_value()) << frame.substr(frame.size() - 200);
    // The bars are a minute apart, so with 1501 bars the last time is
    // 1704067200+1500*60=1704157200. The closing bracket ties the match to the end of a time
    // array.
    EXPECT_NE(parsed->Value.find(std::to_string(1704067200 + int64_t{bars - 1} * 60) + "]"), std::string::npos) << j;
    // Released in varying order, some held over to the next round, one
    // with the C heap's own free as a host may do.
    lib().Free(small);
    // Rounds 0, 3, 6 and 9 release the run's block at once; the other rounds keep it.
    if (j % 3 == 0) {
      std::free(run);
    } else {
      held.push_back(run);
    }
    lib().Free(shorter);
    lib().Free(pushed);
    // At most two blocks go over into the next round. A third one pushes out the oldest, so blocks
    // are released in a different order from their allocation within a round.
    if (held.size() > 2) {
      lib().Free(held.front());
      held.erase(held.begin());
    }
  }
  // Releases the last blocks still held when the rounds end.
  for (char* h : held) lib().Free(h);
  EXPECT_TRUE(lib().Call(RequestFrame("revudir.sessionClose", {}, std::nullopt, s)).Ok);
  EXPECT_TRUE(lib().Call(RequestFrame("revudir.free", {}, c.Handle)).Ok);
}

TEST(NativeHost, FetchBarsAgainstALocalStation) {
  fakes::FakeHttpStation station;
  // With left_pdp 2, the close of 1020 must come out as 10.2. The money field is a string here,
  // and the reply must still decode.
  station.SetReply("/dh/k", {.body = R"({"left_datas":[{"time":1704153600,"open":1000,"close":1020,"high":1030,)"
                                     R"("low":990,"volume":5,"money":"9999"}],"left_pdp":2})"});
  const std::string payload =
      R"({"stations":[")" + station.BaseURL() + R"("],"security":"600000","period":"day","count":50})";
  Frame f = lib().Call(RequestFrame("revudir.fetchBars", {{"payload", payload}}));
  ASSERT_TRUE(f.Ok) << f.Message;
  EXPECT_NE(f.Value.find(R"("source":")" + station.BaseURL() + "\""), std::string::npos) << f.Value;
  EXPECT_NE(f.Value.find(R"("close":10.2)"), std::string::npos) << f.Value;
  // The fetch must take exactly one request to the station.
  ASSERT_EQ(station.Requests("/dh/k").size(), 1u);

  // Nothing is expected to answer at this address. The message about the security shows that the
  // payload is checked before a station is tried.
  Frame missing = lib().Call(RequestFrame("revudir.fetchBars", {{"payload", R"({"stations":["http://127.0.0.1:1"]})"}}));
  EXPECT_EQ(missing.Code, 2);
  EXPECT_EQ(missing.Message, "security is required");

  // Replaces the earlier reply for the same path, so the same payload that worked before now meets
  // a server error, which must be reported as 4 with some message.
  station.SetReply("/dh/k", {.status = 500, .body = "boom"});
  Frame failed = lib().Call(RequestFrame("revudir.fetchBars", {{"payload", payload}}));
  EXPECT_EQ(failed.Code, 4);
  EXPECT_NE(failed.Message, "");
}

}  // namespace
}  // namespace ai_tools::capi::testhost
