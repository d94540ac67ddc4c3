/*
 * Publishes small calendar files as generations and checks the window and trading-day queries
 * built on them, down to the exact error texts. The first tests cover date arithmetic: window
 * ends, weekends, runs of closures and the search limit. The next ones feed the file reader odd
 * lines, oversized files, an expired context and paths that are not regular files. The last group
 * covers how a generation is found, from a missing or bad pointer to a switch between two calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/fmt/fmt.h"
#include "core/json/json.h"
#include "core/text/unicode.h"
#include "core/time/civil.h"
#include "core/time/tz_for_test.h"
#include "market-sdk/datafeed/reference/reference.h"
#include "market-sdk/datafeed/reference/test_store.h"

namespace market_sdk::reference {
namespace {

// The generation holds the calendar file and no databases, which is enough because calendar
// queries read nothing else.
testsupport::Generation withCalendar(std::string text) {
  testsupport::Generation g;
  g.files["notrade_day.txt"] = std::move(text);
  return g;
}

// Zero or negative days mean the default of 370: from 2024-06-14 that reaches back to 2023-06-10
// and on to 2025-06-19. Only dates listed in the file are returned, so the window 2024-06-17 to
// 2024-06-23 is empty although it ends with a weekend.
TEST(TradingCalendar, Windows) {
  Published p;
  struct {
    const char* anchor;
    int64_t days;
    const char* from;
    const char* to;
    const char* dates;
  } cases[] = {
      {"2024-06-14", 0, "2023-06-10", "2025-06-19",
       "2024-01-01,2024-02-09,2024-02-12,2024-06-15,2024-10-01"},
      {" 2024-06-14\t", -5, "2023-06-10", "2025-06-19",
       "2024-01-01,2024-02-09,2024-02-12,2024-06-15,2024-10-01"},
      {"2024-06-14", 1, "2024-06-13", "2024-06-15", "2024-06-15"},
      {"2024-06-20", 3, "2024-06-17", "2024-06-23", ""},
      {"2024-01-01", 0, "2022-12-27", "2025-01-05",
       "2023-01-01,2024-01-01,2024-02-09,2024-02-12,2024-06-15,2024-10-01"},
      // Both ends are included.
      {"2024-02-10", 1, "2024-02-09", "2024-02-11", "2024-02-09"},
      // Windows past year 9999 and before year 0 still compare as dates.
      {"2024-06-14", 3000000, "-6190-09-25", "10238-03-05",
       "2023-01-01,2024-01-01,2024-02-09,2024-02-12,2024-06-15,2024-10-01,2025-10-01"},
  };
  for (const auto& c : cases) {
    auto cal = p.store.TradingCalendar(bg, CalendarQuery{c.anchor, c.days});
    ASSERT_TRUE(cal.has_value()) << c.anchor << ": " << cal.error().text();
    EXPECT_EQ(cal->Generation, "20240105");
    EXPECT_EQ(cal->SourceFile, "notrade_day.txt");
    EXPECT_EQ(cal->Timezone, "Asia/Shanghai");
    EXPECT_EQ(cal->From, c.from) << c.anchor << " " << c.days;
    EXPECT_EQ(cal->To, c.to) << c.anchor << " " << c.days;
    EXPECT_EQ(joined(cal->NonTradingDates), c.dates) << c.anchor << " " << c.days;
  }
  // An empty window is an empty list.
  auto empty = p.store.TradingCalendar(bg, CalendarQuery{"2024-06-20", 3});
  // Checked through the JSON, because an empty vector and a missing field would look alike to a
  // reader of the struct.
  EXPECT_NE(core::json::Marshal(*empty)->find("\"nonTradingDates\":[]"), std::string::npos);
}

// Dates must have the full YYYY-MM-DD shape and exist in the calendar. The largest int64 as days
// must be refused before it is added to the anchor, where the sum would overflow.
TEST(TradingCalendar, BadQueries) {
  Published p;
  struct {
    CalendarQuery q;
    const char* text;
  } cases[] = {
      {{"", 0}, "invalid reference query: anchor is required"},
      {{" \t", 0}, "invalid reference query: anchor is required"},
      {{"2024-1-5", 0},
       "invalid reference query: anchor must be a YYYY-MM-DD date, got \"2024-1-5\""},
      {{"20240614", 0},
       "invalid reference query: anchor must be a YYYY-MM-DD date, got \"20240614\""},
      {{"2024-02-30", 0},
       "invalid reference query: anchor must be a YYYY-MM-DD date, got \"2024-02-30\""},
      {{"2024-06-14T00:00:00", 0},
       "invalid reference query: anchor must be a YYYY-MM-DD date, got \"2024-06-14T00:00:00\""},
      {{"2024-06-14", std::numeric_limits<int64_t>::max()},
       "invalid reference query: days 9223372036854775807 reaches past the supported calendar"},
  };
  for (const auto& c : cases) {
    auto cal = p.store.TradingCalendar(bg, c.q);
    ASSERT_FALSE(cal.has_value()) << c.q.Anchor;
    EXPECT_TRUE(core::errors::Is(cal.error(), ErrBadQuery)) << c.q.Anchor;
    // The message quotes the anchor after trimming, and the days as the caller gave them.
    EXPECT_EQ(cal.error().text(), c.text);
  }
}

// Previous and next skip weekends and listed closures alike, and never return the queried day
// itself. From Thursday 2024-02-08 the next trading day is 2024-02-19, past a listed week with a
// weekend on either side.
TEST(TradingDay, AroundWeekendsYearEndsAndHolidays) {
  // The sample's closures plus the 2024 Spring Festival and National Day weeks.
  Published p(withCalendar(testsupport::SampleNotradeDay() +
                           "\n20240213\n20240214\n20240215\n20240216\n"
                           "20241002\n20241003\n20241004\n20241007\n20241231\n20250101\n"));
  struct {
    const char* date;
    bool trading;
    const char* previous;
    const char* next;
  } cases[] = {
      {"2024-06-14", true, "2024-06-13", "2024-06-17"},   // Friday before a listed Saturday
      {"2024-06-15", false, "2024-06-14", "2024-06-17"},  // listed Saturday
      {"2024-06-16", false, "2024-06-14", "2024-06-17"},  // unlisted Sunday
      {"2023-12-29", true, "2023-12-28", "2024-01-02"},   // over New Year's Day
      {"2024-01-01", false, "2023-12-29", "2024-01-02"},
      {"2024-02-08", true, "2024-02-07", "2024-02-19"},  // Spring Festival week
      {"2024-02-14", false, "2024-02-08", "2024-02-19"},
      {"2024-02-29", true, "2024-02-28", "2024-03-01"},  // leap day
      {"2024-09-30", true, "2024-09-27", "2024-10-08"},  // National Day week
      {"2024-12-30", true, "2024-12-27", "2025-01-02"},  // 31 Dec and 1 Jan closed
      {"2024-12-31", false, "2024-12-30", "2025-01-02"},
      {" 2025-01-01 ", false, "2024-12-30", "2025-01-02"},
      {"2025-10-01", false, "2025-09-30", "2025-10-02"},
  };
  // Whatever the machine's zone.
  for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
    // Changes the process's zone for one round of the loop. The answers must stay the same, since
    // days are counted in the exchange's zone.
    core::time::ScopedTZ zone(tz);
    for (const auto& c : cases) {
      auto day = p.store.TradingDay(bg, c.date);
      ASSERT_TRUE(day.has_value()) << c.date << ": " << day.error().text();
      // The answer carries the trimmed date, so the padded case comes back without its spaces.
      EXPECT_EQ(day->Date, std::string(core::text::TrimSpace(c.date)));
      EXPECT_EQ(day->IsTrading, c.trading) << tz << " " << c.date;
      EXPECT_EQ(day->Previous, c.previous) << tz << " " << c.date;
      EXPECT_EQ(day->Next, c.next) << tz << " " << c.date;
    }
  }
}

// With no closures listed, weekends alone still close the market. Dates are checked as strictly as
// a window's anchor, but the message names the field date.
TEST(TradingDay, EmptyClosuresAndBadDates) {
  // The byte-order mark comes before the first #, so it has to be stripped before the comment
  // test; otherwise that line would fail as a bad date. The commented-out date must not count as a
  // closure.
  Published p(withCalendar("\xEF\xBB\xBF# nothing closed\n\n   \n#20240101\n"));
  auto sat = p.store.TradingDay(bg, "2024-06-15");
  ASSERT_TRUE(sat.has_value()) << sat.error().text();
  EXPECT_FALSE(sat->IsTrading);
  EXPECT_EQ(sat->Previous, "2024-06-14");
  EXPECT_EQ(sat->Next, "2024-06-17");
  auto cal = p.store.TradingCalendar(bg, {"2024-06-14", 0});
  ASSERT_TRUE(cal.has_value());
  EXPECT_TRUE(cal->NonTradingDates.empty());

  auto bad = p.store.TradingDay(bg, "2024-1-5");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(core::errors::Is(bad.error(), ErrBadQuery));
  EXPECT_EQ(bad.error().text(),
            "invalid reference query: date must be a YYYY-MM-DD date, got \"2024-1-5\"");
  // White space alone is a missing date, not a malformed one.
  auto blank = p.store.TradingDay(bg, "  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "invalid reference query: date is required");
}

TEST(TradingDay, NoTradingDayWithin370Days) {
  // Every weekday of the 370 days after 2024-06-14 is listed; the 371st is open.
  std::string after, before;
  // Day numbers let the loop step over month and year ends by plain addition.
  const int64_t anchor = core::time::DaysFromCivil(2024, 6, 14);
  // Builds two calendars in one pass: one closes the 370 days after the anchor, the other the 370
  // days before it.
  for (int64_t d = 1; d <= 370; ++d) {
    for (auto* out : {&after, &before}) {
      auto c = core::time::CivilFromDays(out == &after ? anchor + d : anchor - d);
      *out += core::fmt::Sprintf("%04d%02d%02d\n", c.year, c.month, c.day);
    }
  }
  struct {
    std::string file;
    const char* text;
  } cases[] = {
      {after, "no such reference record: no trading day within 370 days of 2024-06-14"},
      {before, "no such reference record: no trading day within 370 days of 2024-06-14"},
  };
  // Both files give the same text, because the error names the starting date and not the
  // direction. With the days before closed, the search backwards fails first; with the days after
  // closed, it finds 2024-06-13 and the search forwards fails.
  for (const auto& c : cases) {
    Published p(withCalendar(c.file));
    auto day = p.store.TradingDay(bg, "2024-06-14");
    ASSERT_FALSE(day.has_value());
    EXPECT_TRUE(core::errors::Is(day.error(), ErrNotFound));
    EXPECT_EQ(day.error().text(), c.text);
  }
  Published open_after(withCalendar(after));
  // This also meets the limit from inside: looking back, the 369 days before it are closed and the
  // 370th is 2024-06-14, an open Friday, so the search just succeeds. Looking forward, the first
  // day is already open.
  auto later = open_after.store.TradingDay(bg, "2025-06-19");  // 370 days on: a Thursday
  ASSERT_TRUE(later.has_value()) << later.error().text();
  EXPECT_EQ(later->Next, "2025-06-20");
}

TEST(TradingCalendar, FileLines) {
  struct {
    const char* name;
    std::string file;
    std::string want;  // the closures, or the error text
  } cases[] = {
      {"dashes", "20240101\n\n2024-01-01\n",
       "notrade_day.txt line 3: \"2024-01-01\" is not a YYYYMMDD date"},
      {"impossible", "# c\n20240230",
       "notrade_day.txt line 2: \"20240230\" is not a YYYYMMDD date"},
      {"seven digits", "2024010\n", "notrade_day.txt line 1: \"2024010\" is not a YYYYMMDD date"},
      {"inline comment", "20240101 # New Year\n",
       "notrade_day.txt line 1: \"20240101 # New Year\" is not a YYYYMMDD date"},
      {"sign", "+2024010\n", "notrade_day.txt line 1: \"+2024010\" is not a YYYYMMDD date"},
      {"inner space", "2024 0101\n",
       "notrade_day.txt line 1: \"2024 0101\" is not a YYYYMMDD date"},
      {"marks and spaces",
       "\xEF\xBB\xBF\xE3\x80\x80 \xEF\xBB\xBF"
       "20240101\xC2\xA0\r\n\t20240102 \r\n",
       "2024-01-01,2024-01-02"},
      {"repeats and order", "20240301\n20240101\n20240301\n", "2024-01-01,2024-03-01"},
      {"longest line", std::string(65535, '#') + "\n20240101", "2024-01-01"},
      {"line too long", "20240101\n" + std::string(65536, '#') + "\n",
       "read notrade_day.txt: line longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    Published p(withCalendar(c.file));
    // The window runs from 2022-12-28 to 2025-03-07, wide enough that no date in the table's files
    // is cut off by it.
    auto cal = p.store.TradingCalendar(bg, {"2024-02-01", 400});
    // An error text takes the place of the list, so one comparison covers both kinds of case.
    std::string got = cal ? joined(cal->NonTradingDates) : cal.error().text();
    EXPECT_EQ(got, c.want) << c.name;
    if (!cal) {
      // A malformed file is a fault of neither the query nor the publication, so it must match
      // neither kind.
      EXPECT_FALSE(core::errors::Is(cal.error(), ErrNoGeneration)) << c.name;
      EXPECT_FALSE(core::errors::Is(cal.error(), ErrBadQuery)) << c.name;
    }
  }
}

// The calendar text is bounded: 16 MiB is read, a byte more is refused,
// and a huge file is refused after reading no more than the bound.
TEST(TradingCalendar, FileSizeBound) {
  // Has to equal the reader's own bound; the sizes below are built to hit it to the byte.
  constexpr size_t kBound = 16 << 20;
  std::string comments;
  // One # and 1022 dashes with the newline make 1024 bytes, far below the line limit, so only the
  // total size is tested.
  const std::string line = "#" + std::string(1022, '-') + "\n";
  while (comments.size() + line.size() <= kBound - 9) comments += line;
  // The 9 bytes held back are the date and its newline. After 16383 full lines, 1015 spaces fill
  // the gap; they lead the date's line and are trimmed off it.
  comments += std::string(kBound - 9 - comments.size(), ' ') + "20240101\n";
  ASSERT_EQ(comments.size(), kBound);
  {
    Published p(withCalendar(comments));
    auto cal = p.store.TradingCalendar(bg, {"2024-02-01", 400});
    ASSERT_TRUE(cal.has_value()) << cal.error().text();
    // The date is the last line of the file, so finding it shows that the content was read to the
    // end.
    EXPECT_EQ(joined(cal->NonTradingDates), "2024-01-01");
  }
  const std::string over = "read notrade_day.txt: the file is longer than 16777216 bytes";
  {
    // The extra byte would be a harmless comment, so nothing but the size can cause the failure.
    Published p(withCalendar(comments + "#"));
    auto cal = p.store.TradingCalendar(bg, {"2024-02-01", 400});
    ASSERT_FALSE(cal.has_value());
    EXPECT_EQ(cal.error().text(), over);
  }
  {
    // 3 GiB of comment lines' worth, as a sparse file.
    Published p(withCalendar("# closures\n"));
    // Extending with truncate takes hardly any disk space. The shift is done in off_t because 3
    // shifted by 30 does not fit in a 32-bit int.
    ASSERT_EQ(::truncate((p.dir + "/notrade_day.txt").c_str(), off_t{3} << 30), 0);
    auto day = p.store.TradingDay(bg, "2024-06-14");
    ASSERT_FALSE(day.has_value());
    EXPECT_EQ(day.error().text(), over);
  }
}

// The file is read within the call's context: once it is done, the
// calendar queries fail with its error.
TEST(TradingCalendar, ReadWithinTheDeadline) {
  Published p;
  // The deadline is already due when it is set, and Wait returns once the context is done, so the
  // calls below start with an expired context.
  auto [ctx, cancel] = core::context::WithDeadline(bg, core::context::Clock::now());
  core::context::CancelOnExit guard(cancel);
  ctx.Wait();
  auto day = p.store.TradingDay(ctx, "2024-06-14");
  ASSERT_FALSE(day.has_value());
  // The text comes from the file read, which means the generation was still resolved. The cause is
  // wrapped rather than copied, so it can be matched by kind.
  EXPECT_EQ(day.error().text(), "read notrade_day.txt: context deadline exceeded");
  EXPECT_TRUE(core::errors::Is(day.error(), core::errors::ErrDeadlineExceeded));
  auto cal = p.store.TradingCalendar(ctx, {"2024-06-14", 0});
  ASSERT_FALSE(cal.has_value());
  EXPECT_TRUE(core::errors::Is(cal.error(), core::errors::ErrDeadlineExceeded));
}

// The calendar file is read as a regular file only: a FIFO in its place
// fails at once instead of blocking the caller.
TEST(TradingCalendar, FileThatIsNoRegularFile) {
  Published p;
  const std::string path = p.dir + "/notrade_day.txt";
  {
    // The inner scope ends the FIFO's life before the path is reused for the directory.
    testsupport::Fifo fifo(path);
    auto day = p.store.TradingDay(bg, "2024-06-14");
    ASSERT_FALSE(day.has_value());
    EXPECT_EQ(day.error().text(), "read notrade_day.txt: read " + path + ": not a regular file");
  }
  // mkdir fails on a name that is taken, so the path has to be freed first.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  auto cal = p.store.TradingCalendar(bg, {"2024-06-14", 0});
  ASSERT_FALSE(cal.has_value());
  // The wording is that of a failed read, not of a missing calendar: the directory can be opened,
  // and reading it is what is refused.
  EXPECT_EQ(cal.error().text(), "read notrade_day.txt: read " + path + ": is a directory");
}

// Every way of not finding a usable generation must give ErrNoGeneration, with a text that says
// which step failed. Each case runs both calendar queries, which share the lookup and so must
// report the same text.
TEST(ReferenceGeneration, ResolutionFailures) {
  struct Case {
    const char* name;
    std::function<void(const testsupport::GenerationRoot&)> setup;
    std::string want;  // "$G" is the generations directory
  } cases[] = {
      {"no pointer", [](const auto&) {},
       "no market file generation has been published: no generation published: open "
       "$G/CURRENT: no such file or directory"},
      {"empty pointer", [](const auto& r) { r.SetCurrent(" \n"); },
       "no market file generation has been published: the CURRENT pointer is empty"},
      {"missing directory", [](const auto& r) { r.SetCurrent("20991231"); },
       "no market file generation has been published: published generation 20991231 is "
       "missing: stat $G/20991231: no such file or directory"},
      {"tampered pointer",
       [](const auto& r) {
         // The target is written first, so the refusal comes from the form of the pointer and not
         // from an absent directory.
         r.Write("../../outside", withCalendar("20240101\n"));
         r.SetCurrent("../../outside");
       },
       "no market file generation has been published: published generation "
       "\"../../outside\" is missing: the pointer must name one directory"},
      {"no calendar file", [](const auto& r) { r.Publish("20240105", testsupport::Generation{}); },
       "no market file generation has been published: generation 20240105 carries no "
       "notrade_day.txt: open $G/20240105/notrade_day.txt: no such file or directory"},
  };
  for (const auto& c : cases) {
    testsupport::GenerationRoot root;
    // The store is created before the case sets anything up, which works because the generation is
    // looked up at each call.
    FileStore store = storeOn(root.root());
    c.setup(root);
    std::string want = c.want;
    // The temporary directory is known only at run time, so the placeholder is filled in here. The
    // search restarts from the beginning each time, which ends only because the directory's path
    // does not itself contain the placeholder.
    for (size_t at; (at = want.find("$G")) != std::string::npos;) {
      want.replace(at, 2, root.generations());
    }
    auto day = store.TradingDay(bg, "2024-06-14");
    ASSERT_FALSE(day.has_value()) << c.name;
    EXPECT_EQ(day.error().text(), want) << c.name;
    EXPECT_TRUE(core::errors::Is(day.error(), ErrNoGeneration)) << c.name;
    // The file system's cause travels as text only.
    EXPECT_FALSE(core::errors::Is(day.error(), core::errors::ErrNotExist)) << c.name;
    auto cal = store.TradingCalendar(bg, {"2024-06-14", 0});
    ASSERT_FALSE(cal.has_value());
    EXPECT_EQ(cal.error().text(), want) << c.name;
  }
}

// A blank root, including one of white space alone, is refused rather than taken as the current
// directory. A store likewise cannot be made without a resolver.
TEST(OpenGenerations, RootsAndResolvers) {
  for (const char* blank : {"", "  \t"}) {
    auto g = OpenGenerations(blank);
    ASSERT_FALSE(g.has_value());
    EXPECT_TRUE(core::errors::Is(g.error(), ErrNoGeneration));
    EXPECT_EQ(g.error().text(),
              "no market file generation has been published: a generations root is required");
  }
  testsupport::GenerationRoot tmp;
  // A plain file where a directory is needed makes the mkdir fail, and the system's reason has to
  // appear in the message.
  testsupport::WriteFile(tmp.root() + "/plain", "");
  auto bad = OpenGenerations(tmp.root() + "/plain");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(core::errors::Is(bad.error(), ErrNoGeneration));
  EXPECT_EQ(bad.error().text(), "no market file generation has been published: mkdir " +
                                    tmp.root() + "/plain: not a directory");

  auto fresh = OpenGenerations(tmp.root() + "/fresh");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
  struct stat st;
  // Opening a root that does not exist yet creates it together with its generations directory, so
  // a later publication has a place to go.
  EXPECT_EQ(::stat((tmp.root() + "/fresh/generations").c_str(), &st), 0);

  auto none = NewFileStore(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "reference store requires a generation resolver");
}

// The same store object answers from g1 and then from g2, so neither the pointer nor the closures
// may be kept between calls.
TEST(ReferenceGeneration, SeesANewGenerationOnTheNextCall) {
  testsupport::GenerationRoot root;
  root.Publish("g1", withCalendar("20240614\n"));
  // Written but not yet pointed to, so the first query must not see it.
  root.Write("g2", withCalendar(""));
  FileStore store = storeOn(root.root());
  auto first = store.TradingDay(bg, "2024-06-14");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->IsTrading);
  EXPECT_EQ(first->Generation, "g1");
  // Moving the pointer is the whole switch. The date is a Friday, closed only by the list in g1,
  // so under g2 it becomes a trading day.
  root.SetCurrent("g2");
  auto second = store.TradingDay(bg, "2024-06-14");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->IsTrading);
  EXPECT_EQ(second->Generation, "g2");
}

}  // namespace
}  // namespace market_sdk::reference
