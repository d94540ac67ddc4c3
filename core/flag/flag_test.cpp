/*
 * Checks the flag parser through its public calls: what it stores, what it leaves as arguments,
 * what it reports and when it ends the process. Several tests build a Set, which captures output
 * in a string and shortens the usage text, then parse and compare values, leftover arguments and
 * captured text. Others build their own FlagSet to cover caller variables, moves, custom values
 * and the exact help layout. The exit tests run in child processes, because that mode ends the
 * program.
 */
#include "core/flag/flag.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core::flag {
namespace {

using Args = std::vector<std::string>;
using time::Duration;

// The flags of a typical subcommand.
struct Set {
  // Must stay the first member: members are initialized in declaration order, and the pointers
  // below come from calls into this set.
  FlagSet fs{"bars", ErrorHandling::kContinueOnError};
  std::ostringstream out;
  uint64_t* n = fs.Uint("n", 0, "rows");
  int64_t* offset = fs.Int("offset", 0, "day offset");
  bool* json = fs.Bool("json", false, "print JSON");
  std::string* s = fs.String("s", "abc", "a text");
  Duration* timeout = fs.Duration("timeout", Duration::Seconds(30), "deadline");
  double* f = fs.Float64("f", 0.5, "ratio");

  // The usage callback holds this, so a Set has to stay at the address where it was built. The
  // fixed word USAGE shows that usage was printed, and where, without tying the tests to the full
  // listing.
  Set() {
    fs.SetOutput(&out);
    fs.SetUsage([this] { out << "USAGE\n"; });
  }
};

// Expected values, with the same defaults that Set gives its flags, so a row names just the flags
// it changes. A default changed in one struct has to be changed in the other.
struct Want {
  uint64_t n = 0;
  int64_t offset = 0;
  bool json = false;
  std::string s = "abc";
  Duration timeout = Duration::Seconds(30);
  double f = 0.5;
};

// Failing rows check values and leftovers too, since parsing keeps what it did before the error:
// "-n 1 -s a\tb -q" still stores n and s. A refused value is consumed ("-n 08 x" leaves "x"), but
// an argument with bad syntax such as "---x" stays in the rest. The first "--" is consumed and
// ends the flags, so "-n 3 -- --" leaves one "--".
TEST(FlagSet, ParseTable) {
  struct Case {
    Args args;
    Want want;
    // What Args() must return, on failure as well as on success.
    Args rest;
    std::string err;  // empty: success
  } cases[] = {
      {{}, {}, {}, ""},
      {{"-n", "10", "x"}, {.n = 10}, {"x"}, ""},
      {{"--n=10"}, {.n = 10}, {}, ""},
      {{"--n", "10"}, {.n = 10}, {}, ""},
      {{"-n=0x10"}, {.n = 16}, {}, ""},
      {{"-n", "010"}, {.n = 8}, {}, ""},
      {{"-n", "1_000"}, {.n = 1000}, {}, ""},
      {{"-offset", "-1"}, {.offset = -1}, {}, ""},
      {{"-s", "-json"}, {.s = "-json"}, {}, ""},
      {{"-s="}, {.s = ""}, {}, ""},
      {{"-s=a=b"}, {.s = "a=b"}, {}, ""},
      {{"-json"}, {.json = true}, {}, ""},
      {{"-json", "false"}, {.json = true}, {"false"}, ""},
      {{"-json=false"}, {.json = false}, {}, ""},
      {{"-json=T", "-n", "5"}, {.n = 5, .json = true}, {}, ""},
      {{"-json=1", "-json=0"}, {.json = false}, {}, ""},
      {{"-n", "1", "-n", "2"}, {.n = 2}, {}, ""},
      {{"-timeout", "1m30s"}, {.timeout = Duration::Seconds(90)}, {}, ""},
      {{"-timeout=-10s"}, {.timeout = Duration::Seconds(-10)}, {}, ""},
      {{"-f", "-2.5e1"}, {.f = -25}, {}, ""},
      {{"x", "-n", "10"}, {}, {"x", "-n", "10"}, ""},
      {{"-", "-n", "1"}, {}, {"-", "-n", "1"}, ""},
      {{"--", "-n", "1"}, {}, {"-n", "1"}, ""},
      {{"-n", "3", "--", "--"}, {.n = 3}, {"--"}, ""},
      {{"-zzz"}, {}, {}, "flag provided but not defined: -zzz"},
      {{"--zzz=1", "a"}, {}, {"a"}, "flag provided but not defined: -zzz"},
      {{"-x", "-s", "ths", "f"}, {}, {"-s", "ths", "f"}, "flag provided but not defined: -x"},
      {{"-n"}, {}, {}, "flag needs an argument: -n"},
      {{"-n", "abc"}, {}, {}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n="}, {}, {}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "99999999999999999999"},
       {},
       {},
       "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-n", "-1"}, {}, {}, "invalid value \"-1\" for flag -n: parse error"},
      {{"-n", "08", "x"}, {}, {"x"}, "invalid value \"08\" for flag -n: parse error"},
      {{"-offset", "9223372036854775808"},
       {},
       {},
       "invalid value \"9223372036854775808\" for flag -offset: value out of range"},
      {{"-f", "1e400"}, {}, {}, "invalid value \"1e400\" for flag -f: value out of range"},
      {{"-f", "x"}, {}, {}, "invalid value \"x\" for flag -f: parse error"},
      {{"-timeout", "30"}, {}, {}, "invalid value \"30\" for flag -timeout: parse error"},
      {{"-json=x"}, {}, {}, "invalid boolean value \"x\" for -json: parse error"},
      {{"-json=yes"}, {}, {}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"---x"}, {}, {"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, {}, {"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, {}, {"--=x"}, "bad flag syntax: --=x"},
      {{"-n", "1", "-s", "a\tb", "-q"}, {.n = 1, .s = "a\tb"}, {}, "flag provided but not defined: -q"},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    // A fresh set for each row, so that values, output and leftovers of one row can't reach the
    // next.
    Set set;
    auto st = set.fs.Parse(c.args);
    // Holds for failing rows as well: Parsed tells that Parse ran, not that it succeeded.
    EXPECT_TRUE(set.fs.Parsed());
    if (c.err.empty()) {
      // An ASSERT returns from the whole test, so the first row with the wrong outcome stops the
      // table; the EXPECT checks let it run on. The label says which row failed.
      ASSERT_TRUE(st.has_value()) << label << ": " << st.error().text();
      EXPECT_EQ(set.out.str(), "") << label;
    } else {
      ASSERT_FALSE(st.has_value()) << label;
      EXPECT_EQ(st.error().text(), c.err) << label;
      // The error line comes first, then the usage text, each exactly once.
      EXPECT_EQ(set.out.str(), c.err + "\nUSAGE\n") << label;
    }
    EXPECT_EQ(*set.n, c.want.n) << label;
    EXPECT_EQ(*set.offset, c.want.offset) << label;
    EXPECT_EQ(*set.json, c.want.json) << label;
    EXPECT_EQ(*set.s, c.want.s) << label;
    EXPECT_EQ(set.timeout->ns, c.want.timeout.ns) << label;
    // Exact comparison works here because 0.5 and -25 have exact binary forms.
    EXPECT_EQ(*set.f, c.want.f) << label;
    EXPECT_EQ(set.fs.Args(), c.rest) << label;
  }
}

// With no such flag defined, -h and -help count as a request for usage and come back as ErrHelp,
// which callers can tell from a real mistake. The request itself is consumed, so "f" is left.
TEST(FlagSet, HelpRequest) {
  for (const Args& args : {Args{"-h", "f"}, Args{"-help", "f"}, Args{"--help", "f"}}) {
    Set set;
    auto st = set.fs.Parse(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(errors::Is(st.error(), ErrHelp));
    EXPECT_EQ(st.error().text(), "flag: help requested");
    EXPECT_EQ(set.out.str(), "USAGE\n");  // no error line
    EXPECT_EQ(set.fs.Args(), Args{"f"});
  }
  // A defined -h is an ordinary flag.
  Set set;
  // Defined after the constructor's flags but before Parse, which is enough to turn off the
  // built-in meaning of -h.
  bool* h = set.fs.Bool("h", false, "help");
  ASSERT_TRUE(set.fs.Parse({"-h"}).has_value());
  EXPECT_TRUE(*h);
}

TEST(FlagSet, ArgAccessors) {
  Set set;
  ASSERT_TRUE(set.fs.Parse({"-n", "2", "a", "b"}).has_value());
  EXPECT_EQ(set.fs.NArg(), 2u);
  EXPECT_EQ(set.fs.Arg(0), "a");
  EXPECT_EQ(set.fs.Arg(1), "b");
  // An index past the end gives an empty string rather than a failure, so NArg is needed to tell a
  // missing argument from an empty one.
  EXPECT_EQ(set.fs.Arg(2), "");
  EXPECT_EQ(set.fs.NFlag(), 1u);
  std::vector<std::string> seen;
  // Visit passes over flags that still hold an untouched default; here just n was given.
  set.fs.Visit([&](const Flag& f) { seen.push_back(f.name); });
  EXPECT_EQ(seen, Args{"n"});
  seen.clear();
  set.fs.VisitAll([&](const Flag& f) { seen.push_back(f.name); });
  // The order is by name, not by definition, where n came first. The extra parentheses keep the
  // macro from splitting the braced list at its commas.
  EXPECT_EQ(seen, (Args{"f", "json", "n", "offset", "s", "timeout"}));
}

TEST(FlagSet, LookupAndSet) {
  Set set;
  const Flag* f = set.fs.Lookup("timeout");
  ASSERT_NE(f, nullptr);
  // The default is kept as text, in the form the value prints itself: Seconds(30) becomes "30s".
  EXPECT_EQ(f->def_value, "30s");
  EXPECT_EQ(f->usage, "deadline");
  EXPECT_EQ(set.fs.Lookup("nope"), nullptr);

  // Setting by name works without Parse and marks the flag as set, so NFlag goes from 0 to 1.
  ASSERT_TRUE(set.fs.Set("n", "7").has_value());
  EXPECT_EQ(*set.n, 7u);
  EXPECT_EQ(set.fs.NFlag(), 1u);
  auto bad = set.fs.Set("n", "x");
  ASSERT_FALSE(bad.has_value());
  // Set returns the bare cause. The "invalid value ... for flag" wording seen in the parse table
  // is added by Parse.
  EXPECT_EQ(bad.error().text(), "parse error");
  auto missing = set.fs.Set("zz", "1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no such flag -zz");
  // The pointer from Lookup is still usable after other flags were set, and its value is unchanged
  // by them.
  EXPECT_EQ(f->value->String(), "30s");
}

// Each variable starts with a value other than its flag's default, so the first group of checks
// can pass only if the definition itself writes the default.
TEST(FlagSet, VarFormsBindCallerVariables) {
  FlagSet fs("x", ErrorHandling::kContinueOnError);
  int64_t i = 99;
  uint64_t u = 99;
  std::string s = "old";
  bool b = true;
  double d = 9;
  Duration t = Duration::Seconds(9);
  fs.Int64Var(&i, "i", -3, "");
  fs.Uint64Var(&u, "u", 4, "");
  fs.StringVar(&s, "s", "new", "");
  fs.BoolVar(&b, "b", false, "");
  fs.Float64Var(&d, "d", 1.25, "");
  fs.DurationVar(&t, "t", Duration::Milliseconds(500), "");
  // Definition stores the default.
  EXPECT_EQ(i, -3);
  EXPECT_EQ(u, 4u);
  EXPECT_EQ(s, "new");
  EXPECT_FALSE(b);
  EXPECT_EQ(d, 1.25);
  EXPECT_EQ(t.ns, 500000000);
  // Prefixes choose the base: 0b11 is 3, 0o10 is 8, and 0x1p4 is 1 times 2 to the 4th, or 16. The
  // switch -b takes no value, so -d after it is read as the next flag.
  ASSERT_TRUE(fs.Parse({"-i=0b11", "-u", "0o10", "-s", "z", "-b", "-d", "0x1p4", "-t", "2h"})
                  .has_value());
  EXPECT_EQ(i, 3);
  EXPECT_EQ(u, 8u);
  EXPECT_EQ(s, "z");
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 16);
  EXPECT_EQ(t.ns, Duration::Hours(2).ns);
}

// The pointer is taken from a before the move and read after b has parsed, so the flag's storage
// must keep its address when its set is moved.
TEST(FlagSet, MovedSetKeepsPointers) {
  FlagSet a("x", ErrorHandling::kContinueOnError);
  uint64_t* n = a.Uint("n", 0, "");
  FlagSet b = std::move(a);
  ASSERT_TRUE(b.Parse({"-n", "3", "rest"}).has_value());
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(b.Lookup("n")->value->String(), "3");
  EXPECT_EQ(b.Args(), Args{"rest"});
}

// Collects every occurrence.
class ListValue : public Value {
 public:
  // Borrows the caller's vector, which has to outlive this value and the flag set that owns it.
  explicit ListValue(std::vector<std::string>* items) : items_(items) {}
  errors::Status Set(std::string_view text) override {
    // Refused before the append, so a failed Set leaves the list as it was.
    if (text.empty()) return errors::Fail(errors::Error::New("empty item"));
    items_->emplace_back(text);
    return {};
  }
  std::string String() const override {
    std::string out;
    // An empty result so far marks the first item, which gets no comma. That relies on items being
    // non-empty, as Set ensures: "a" and "b" give "a,b".
    for (const auto& it : *items_) out += (out.empty() ? "" : ",") + it;
    return out;
  }

 private:
  std::vector<std::string>* items_;
};

// Covers values the caller supplies: a Value subclass, a function flag and a function switch. An
// error from any of them must end up in the parse error with its own text at the end.
TEST(FlagSet, CustomValues) {
  std::vector<std::string> items;
  std::vector<std::string> calls;
  std::ostringstream out;
  FlagSet fs("x", ErrorHandling::kContinueOnError);
  fs.SetOutput(&out);
  fs.SetUsage([] {});
  fs.Var(std::make_unique<ListValue>(&items), "item", "an item");
  fs.Func("fn", "a function", [&](std::string_view v) -> errors::Status {
    if (v == "bad") return errors::Fail(errors::Error::New("refused"));
    calls.emplace_back(v);
    return {};
  });
  fs.BoolFunc("sw", "a switch", [&](std::string_view v) -> errors::Status {
    // A bare -sw calls the function with "true", which is refused here to reach the error path;
    // -sw=off hands over "off" unchecked, though it is no boolean text.
    if (v == "true") return errors::Fail(errors::Error::New("no"));
    calls.emplace_back("sw=" + std::string(v));
    return {};
  });
  // The "-1" after -fn is its value despite the dash, because a flag that needs a value takes the
  // next argument whatever it looks like.
  ASSERT_TRUE(fs.Parse({"-item", "a", "-fn", "-1", "-item=b", "-sw=off", "rest"}).has_value());
  EXPECT_EQ(items, (Args{"a", "b"}));
  EXPECT_EQ(calls, (Args{"-1", "sw=off"}));
  EXPECT_EQ(fs.Args(), Args{"rest"});

  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"-item="}, "invalid value \"\" for flag -item: empty item"},
      {{"-fn", "bad"}, "invalid value \"bad\" for flag -fn: refused"},
      {{"-sw"}, "invalid boolean flag sw: no"},
  };
  // The same set is parsed again for each row, which shows that an earlier parse or failure does
  // not block a later one.
  for (const auto& c : cases) {
    auto st = fs.Parse(c.args);
    ASSERT_FALSE(st.has_value()) << c.err;
    EXPECT_EQ(st.error().text(), c.err);
  }
}

// The flags are picked so that each layout rule shows up. A backquoted word names the value and
// loses its quotes, while the lone quote in "called `once" is kept and the name falls back to
// "value". Zero, empty and false defaults are not printed. A one-letter switch shares its line
// with its text, and a line break in the text is indented.
TEST(FlagSet, PrintDefaultsLayout) {
  FlagSet fs("bars", ErrorHandling::kContinueOnError);
  std::ostringstream out;
  fs.SetOutput(&out);
  fs.Uint("n", 0, "number of `rows` to print");
  fs.String("period", "day", "bar period");
  fs.String("files", "", "reference `dir`");
  fs.Bool("json", false, "print JSON");
  fs.Bool("v", true, "verbose");
  fs.Bool("q", false, "quiet");
  fs.Int("offset", -2, "line one\nline two");
  fs.Duration("timeout", Duration::Seconds(30), "deadline");
  fs.Duration("wait", Duration{}, "pause");
  fs.Float64("ratio", 0.25, "ratio");
  fs.Func("each", "called `once", [](std::string_view) -> errors::Status { return {}; });
  fs.DefaultUsage();
  EXPECT_EQ(out.str(),
            "Usage of bars:\n"
            "  -each value\n"
            "    \tcalled `once\n"
            "  -files dir\n"
            "    \treference dir\n"
            "  -json\n"
            "    \tprint JSON\n"
            "  -n rows\n"
            "    \tnumber of rows to print\n"
            "  -offset int\n"
            "    \tline one\n"
            "    \tline two (default -2)\n"
            "  -period string\n"
            "    \tbar period (default \"day\")\n"
            "  -q\tquiet\n"
            "  -ratio float\n"
            "    \tratio (default 0.25)\n"
            "  -timeout duration\n"
            "    \tdeadline (default 30s)\n"
            "  -v\tverbose (default true)\n"
            "  -wait duration\n"
            "    \tpause\n");

  // An empty name drops "of name" from the heading, and an empty usage text still gets its
  // indented line.
  FlagSet unnamed("", ErrorHandling::kContinueOnError);
  std::ostringstream out2;
  unnamed.SetOutput(&out2);
  unnamed.Int("k", 0, "");
  unnamed.DefaultUsage();
  EXPECT_EQ(out2.str(), "Usage:\n  -k int\n    \t\n");
}

TEST(FlagSet, DefaultUsageOnError) {
  Set set;
  // A null callback removes the one Set installed and brings the default usage back.
  set.fs.SetUsage(nullptr);
  ASSERT_FALSE(set.fs.Parse({"-zzz"}).has_value());
  // Searching backwards from position 0 can match only there, so this tests for a prefix and
  // leaves the rest of the listing to the layout test.
  EXPECT_EQ(set.out.str().rfind("flag provided but not defined: -zzz\nUsage of bars:\n  -f float\n", 0),
            0u)
      << set.out.str();
}

// Exit mode ends the process: status 2 for a refused flag, 0 for help.
void ParseExiting(const Args& args) {
  // No output is set, so messages go to standard error, where the death tests look for them.
  FlagSet fs("bars", ErrorHandling::kExitOnError);
  fs.Uint("n", 0, "rows");
  fs.Bool("json", false, "print JSON");
  (void)fs.Parse(args);
  // Differs from 0 and 2, so a return from Parse can't be mistaken for one of its own exits.
  std::exit(7);  // not reached when the parser exits
}

TEST(FlagSetDeathTest, ExitOnError) {
  // Runs the test binary anew for each child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ParseExiting({"-zzz"}), ::testing::ExitedWithCode(2),
              "flag provided but not defined: -zzz\nUsage of bars:\n");
  EXPECT_EXIT(ParseExiting({"-n", "x"}), ::testing::ExitedWithCode(2),
              "invalid value \"x\" for flag -n: parse error");
  EXPECT_EXIT(ParseExiting({"-n"}), ::testing::ExitedWithCode(2), "flag needs an argument: -n");
  EXPECT_EXIT(ParseExiting({"-h"}), ::testing::ExitedWithCode(0), "Usage of bars:\n  -json\n");
  // The control case: valid input returns from Parse, so the process reaches exit code 7. The
  // empty pattern matches any output.
  EXPECT_EXIT(ParseExiting({"-json", "x"}), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace core::flag
