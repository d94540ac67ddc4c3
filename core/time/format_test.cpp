/*
 * Checks formatting and parsing against fixed texts, mostly from tables that a loop runs row by
 * row. Several loops stream the layout or the value into the failure message, so that a failing
 * row can be told from its neighbours. Where the outcome depends on the Local zone, a ScopedTZ is
 * set up before the first parse. The parsing tests also lean on Format: a parsed time is often
 * judged by the text it prints, so a fault in Format can show up as a failure under Parse.
 */
#include "core/time/format.h"

#include <gtest/gtest.h>

#include "core/time/tz_for_test.h"

namespace core::time {
namespace {

// The reference time prints many layouts unchanged, so a Format that merely copied its layout
// would pass a good part of the ref column. The second time has other values and shows that the
// fields are really read.
TEST(Format, ReferenceElements) {
  // The reference time itself, and a morning in UTC that exercises padding.
  Time ref = Date(2006, 1, 2, 15, 4, 5, 123456789, Zone::Fixed(-7 * 3600, "MST"));
  // Hour 0 must show as 12 on the 12-hour clock, and the one-digit day, minute and second show the
  // padding. In the leap year 2024 the months through November have 335 days, so 9 December is day
  // 344.
  Time morning = Date(2024, 12, 9, 0, 5, 7, 500000000, Zone::UTC());
  // Single elements come first, then texts that only look like elements or stand close to one,
  // then whole layouts.
  struct Case {
    const char* layout;
    const char* ref;
    const char* morning;
  } cases[] = {
      {"2006", "2006", "2024"},
      {"06", "06", "24"},
      {"01", "01", "12"},
      {"1", "1", "12"},
      {"Jan", "Jan", "Dec"},
      {"January", "January", "December"},
      {"02", "02", "09"},
      {"2", "2", "9"},
      {"_2", " 2", " 9"},
      {"002", "002", "344"},
      {"__2", "  2", "344"},
      {"15", "15", "00"},
      {"03", "03", "12"},
      {"3", "3", "12"},
      {"04", "04", "05"},
      {"4", "4", "5"},
      {"05", "05", "07"},
      {"5", "5", "7"},
      {"PM", "PM", "AM"},
      {"pm", "pm", "am"},
      {"Mon", "Mon", "Mon"},
      {"Monday", "Monday", "Monday"},
      {"MST", "MST", "UTC"},
      {"Z07:00", "-07:00", "Z"},
      {"Z0700", "-0700", "Z"},
      {"Z07", "-07", "Z"},
      {"-07:00", "-07:00", "+00:00"},
      {"-0700", "-0700", "+0000"},
      {"-07", "-07", "+00"},
      {".000", ".123", ".500"},
      {".000000", ".123456", ".500000"},
      {".000000000", ".123456789", ".500000000"},
      {".999", ".123", ".5"},
      {".999999999", ".123456789", ".5"},
      {",000", ",123", ",500"},
      {",999", ",123", ",5"},
      {"Jan!", "Jan!", "Dec!"},
      {"Janet", "Janet", "Janet"},  // a lower-case letter after "Jan" keeps it literal
      {"Month", "Month", "Month"},
      {"_2006", "_2006", "_2024"},
      {"05.0001", "05.0001", "07.0012"},  // a digit after the run: no fraction, "01" is the month
      {"2006-01-02 15:04", "2006-01-02 15:04", "2024-12-09 00:05"},
      {"15:04:05.000", "15:04:05.123", "00:05:07.500"},
      {"20060102", "20060102", "20241209"},
      {"Mon Jan _2 15:04:05 MST 2006", "Mon Jan  2 15:04:05 MST 2006",
       "Mon Dec  9 00:05:07 UTC 2024"},
      {"3:04PM", "3:04PM", "12:05AM"},
      {"20060102T150405.000000000", "20060102T150405.123456789", "20241209T000507.500000000"},
      {"2006-01-02T15:04:05Z", "2006-01-02T15:04:05Z", "2024-12-09T00:05:07Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(ref, c.layout), c.ref) << c.layout;
    EXPECT_EQ(Format(morning, c.layout), c.morning) << c.layout;
  }
}

// Covers dropped trailing zeros, offsets on both sides of UTC and years that need a sign or a
// fifth digit. Format writes such years without complaint; only MarshalRFC3339 refuses them. The
// zone at -05:30 also moves the date back a day, from midnight to 18:30 on 1 January.
TEST(Format, RFC3339Forms) {
  struct Case {
    Time t;
    const char* want;
  } cases[] = {
      {Unix(1704153600, 0).UTC(), "2024-01-02T00:00:00Z"},
      {Unix(1704153600, 120000000).UTC(), "2024-01-02T00:00:00.12Z"},
      {Unix(1704153600, 1).UTC(), "2024-01-02T00:00:00.000000001Z"},
      {Unix(1704153600, 0).In(ExchangeZone()), "2024-01-02T08:00:00+08:00"},
      {Unix(1704153600, 0).In(Zone::Fixed(-(5 * 3600 + 1800), "")), "2024-01-01T18:30:00-05:30"},
      {Unix(1704153600, 0).In(Zone::Fixed(0, "")), "2024-01-02T00:00:00Z"},
      {Unix(9999999999, 0).UTC(), "2286-11-20T17:46:39Z"},
      {Unix(-1, 0).UTC(), "1969-12-31T23:59:59Z"},
      {Date(-1, 1, 1, 0, 0, 0, 0, Zone::UTC()), "-0001-01-01T00:00:00Z"},
      {Date(12345, 1, 1, 0, 0, 0, 0, Zone::UTC()), "12345-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.t, RFC3339Nano), c.want);
  // RFC3339 has no fraction element, so the 120 milliseconds are left out without an error.
  EXPECT_EQ(Format(Unix(1704153600, 120000000).UTC(), RFC3339), "2024-01-02T00:00:00Z");
  // The zone has an empty name, so Format falls back to the numeric form: 28800 seconds are 480
  // minutes, printed as +0800.
  EXPECT_EQ(Format(Unix(0, 0).In(Zone::Fixed(28800, "")), "MST"), "+0800");
  // Five nanoseconds must keep their eight leading zeros; without the padding the text would read
  // as half a second.
  EXPECT_EQ(Unix(0, 5).UTC().String(), "1970-01-01 00:00:00.000000005 +0000 UTC");
}

// Years 0 and 9999 are the last ones accepted at either end, so the cases sit on both sides of
// each limit.
TEST(Format, MarshalRFC3339) {
  auto ok = MarshalRFC3339(Date(2024, 1, 3, 0, 0, 0, 0, ExchangeZone()));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "2024-01-03T00:00:00+08:00");
  EXPECT_EQ(*MarshalRFC3339(Date(9999, 12, 31, 23, 59, 59, 999999999, Zone::UTC())),
            "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(*MarshalRFC3339(Date(0, 1, 1, 0, 0, 0, 0, Zone::UTC())), "0000-01-01T00:00:00Z");
  // INT64_MAX milliseconds lies roughly 292 million years ahead, which takes the year check far
  // beyond its limit and not just one step over it.
  for (const Time& t : {Date(10000, 1, 1, 0, 0, 0, 0, Zone::UTC()),
                        Date(-1, 12, 31, 23, 0, 0, 0, Zone::UTC()), UnixMilli(INT64_MAX)}) {
    auto bad = MarshalRFC3339(t);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "Time.MarshalJSON: year outside of range [0,9999]");
  }
  // 9999-12-31T20:00Z is 10000-01-01 at +08:00: the zone's year counts.
  EXPECT_FALSE(MarshalRFC3339(Date(9999, 12, 31, 20, 0, 0, 0, Zone::UTC()).In(ExchangeZone())));
  // An offset of exactly 24 hours is the first one refused. The local date is 2 January 1970, so
  // the year check passes and the offset check is the one that answers.
  auto far_zone = MarshalRFC3339(Unix(0, 0).In(Zone::Fixed(24 * 3600, "")));
  ASSERT_FALSE(far_zone.has_value());
  EXPECT_EQ(far_zone.error().text(), "Time.MarshalJSON: timezone hour outside of range [0,23]");
}

// The texts must already be in the form RFC3339Nano writes, with Z for a zero offset and no
// trailing zeros in the fraction, or they could not come back unchanged.
TEST(Parse, RFC3339RoundTrips) {
  // Fixes the Local zone, so that the empty zone name expected at the end does not depend on the
  // machine: under a Local zone at +08:00 the parsed time would take that zone instead.
  ScopedTZ tz("UTC");
  const char* texts[] = {
      "2024-01-02T03:04:05Z",
      "2024-01-02T03:04:05+08:00",
      "2024-01-02T03:04:05-05:30",
      "2024-01-02T03:04:05.12+08:00",
      "2024-01-02T03:04:05.123456789Z",
      "2024-01-02T03:04:05.000000001-05:30",
      "2286-11-20T17:46:39Z",
      "2286-11-21T01:46:39+08:00",
      "0001-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999+14:00",
  };
  for (const char* text : texts) {
    // The layout has no fraction, yet some texts do. This relies on Parse accepting one right
    // after the seconds, while writing needs RFC3339Nano to show it again.
    auto t = Parse(RFC3339, text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().text();
    EXPECT_EQ(Format(*t, RFC3339Nano), text);
    auto m = MarshalRFC3339(*t);
    ASSERT_TRUE(m.has_value()) << text;
    EXPECT_EQ(*m, text);
    auto strict = ParseRFC3339Strict(text);
    ASSERT_TRUE(strict.has_value()) << text;
    EXPECT_TRUE(strict->Equal(*t));
  }
  // Nine fraction digits go in and two come out: the zeros carry no value, so the text changes but
  // the instant does not.
  auto t = Parse(RFC3339Nano, "2024-01-02T03:04:05.120000000+08:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Format(*t, RFC3339Nano), "2024-01-02T03:04:05.12+08:00");
  // 03:04:05 at +08:00 is 19:04:05 UTC on the day before, which is 1704135845 seconds; the last
  // nine digits are the 0.12 seconds in nanoseconds.
  EXPECT_EQ(t->UnixNano(), 1704135845120000000);
  EXPECT_EQ(t->Offset(), 28800);
  EXPECT_EQ(t->zone().name(), "");
}

// 9999999999 seconds does not fit in 32 bits, and as nanoseconds it would be about 1e19, above the
// int64_t limit of about 9.22e18. The test therefore compares whole seconds through Unix() and not
// UnixNano().
TEST(Parse, The2286CaseInEveryZone) {
  for (const char* name : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    // Must stand before the inner loop, whose list asks for Zone::Local() under the zone set here.
    ScopedTZ tz(name);
    for (const Zone& z : {Zone::UTC(), Zone::Local(), ExchangeZone(), Zone::Fixed(-19800, "")}) {
      Time t = Unix(9999999999, 0).In(z);
      std::string text = Format(t, RFC3339Nano);
      auto back = Parse(RFC3339Nano, text);
      ASSERT_TRUE(back.has_value()) << name << " " << text;
      EXPECT_EQ(back->Unix(), 9999999999) << name << " " << text;
      // Offsets are compared and not zones, because parsing may return Local or an unnamed fixed
      // zone for the same offset.
      EXPECT_EQ(back->Offset(), t.Offset()) << name << " " << text;
      // The same instant given in milliseconds must print the same text, which ties the two
      // constructors together.
      auto ms = UnixMilli(9999999999000).In(z);
      EXPECT_EQ(Format(ms, RFC3339Nano), text);
    }
  }
}

// Each block ends its ScopedTZ before the next one begins, so the three settings never overlap.
TEST(Parse, OffsetOfTheLocalZoneGivesLocal) {
  {
    ScopedTZ tz("Asia/Shanghai");
    auto t = Parse(RFC3339, "2024-01-02T03:04:05+08:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(t->zone().is_local());
    // +09:00 is not Shanghai's offset, so the time gets a fixed zone without a name, and the MST
    // element then prints the number.
    auto other = Parse(RFC3339, "2024-01-02T03:04:05+09:00");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->zone().is_local());
    EXPECT_EQ(Format(*other, "MST"), "+0900");
  }
  {
    ScopedTZ tz("America/New_York");
    // -04:00 is New York's offset in July but not in January.
    auto summer = Parse(RFC3339, "2024-07-01T12:00:00-04:00");
    auto winter = Parse(RFC3339, "2024-01-01T12:00:00-04:00");
    ASSERT_TRUE(summer && winter);
    EXPECT_TRUE(summer->zone().is_local());
    EXPECT_FALSE(winter->zone().is_local());
    // The offset from the text must survive even though New York itself is at -05:00 on that date.
    EXPECT_EQ(Format(*winter, RFC3339), "2024-01-01T12:00:00-04:00");
  }
  {
    // Here Local has the same zero offset as UTC, and the result must still report itself as UTC.
    ScopedTZ tz("UTC");
    auto z = Parse(RFC3339, "2024-01-02T03:04:05Z");
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(z->zone().is_utc());
  }
}

TEST(Parse, InLocation) {
  // Local is deliberately a zone other than the one passed in: had ParseInLocation used Local, the
  // January rows would print -05:00 instead of +08:00.
  ScopedTZ tz("America/New_York");
  // The rows with RFC3339 carry an offset of their own, which wins over the zone argument, so Z
  // stays at UTC. Its data() can serve as a C string because the view spans a whole string
  // literal.
  struct Case {
    const char* layout;
    const char* value;
    const char* want;
  } cases[] = {
      {"2006-01-02", "2024-01-03", "2024-01-03T00:00:00+08:00"},
      {"20060102", "20240103", "2024-01-03T00:00:00+08:00"},
      {"2006-01-02 15:04:05", "2024-01-03 9:30:00", "2024-01-03T09:30:00+08:00"},
      {"2006-01-02T15:04:05", "2024-01-03T09:30:00.5", "2024-01-03T09:30:00.5+08:00"},
      {"2006-01-02 15:04:05", "2024-01-03 09:30:00,25", "2024-01-03T09:30:00.25+08:00"},
      {"20060102 150405", "20240103 093000", "2024-01-03T09:30:00+08:00"},
      {RFC3339.data(), "2024-01-03T00:00:00Z", "2024-01-03T00:00:00Z"},
      {RFC3339.data(), "2024-01-03T00:00:00+08:00", "2024-01-03T00:00:00+08:00"},
  };
  for (const auto& c : cases) {
    auto t = ParseInLocation(c.layout, c.value, ExchangeZone());
    ASSERT_TRUE(t.has_value()) << c.value << ": " << t.error().text();
    EXPECT_EQ(Format(*t, RFC3339Nano), c.want) << c.value;
  }
  auto shanghai = ParseInLocation(RFC3339, "2024-01-03T00:00:00+08:00", ExchangeZone());
  EXPECT_EQ(shanghai->zone().name(), "Asia/Shanghai");  // the offset matches the zone
  // July is daylight time in New York, hence -04:00; the offset has to come from the parsed date
  // and not from the present one.
  auto local = ParseInLocation("2006-01-02 15:04", "2024-07-01 09:30", Zone::Local());
  EXPECT_EQ(Format(*local, RFC3339), "2024-07-01T09:30:00-04:00");
}

// Parts a layout lacks take default values: a clock time alone lands on 1 January of year 0, and a
// date alone on midnight. Two-digit years split between 68, read as 2068, and 69, read as 1969.
TEST(Parse, OtherElements) {
  // Day 60 of the year is 29 February in 2024 but 1 March in 2023, where January and February have
  // only 59 days. A tenth fraction digit is dropped and not rounded.
  struct Case {
    const char* layout;
    const char* value;
    const char* want;
  } cases[] = {
      {"Jan _2 2006", "feb  3 2024", "2024-02-03T00:00:00Z"},
      {"January 2, 2006", "MARCH 9, 2024", "2024-03-09T00:00:00Z"},
      {"Mon, 02 Jan 2006", "Tue, 02 Jan 2024", "2024-01-02T00:00:00Z"},  // weekday unchecked
      {"3:04PM", "11:30PM", "0000-01-01T23:30:00Z"},
      {"3:04pm", "12:15am", "0000-01-01T00:15:00Z"},
      {"06-01-02", "69-01-02", "1969-01-02T00:00:00Z"},
      {"06-01-02", "68-01-02", "2068-01-02T00:00:00Z"},
      {"2006 002", "2024 060", "2024-02-29T00:00:00Z"},
      {"2006 __2", "2023  60", "2023-03-01T00:00:00Z"},
      {"2006-01-02 15:04:05 -0700", "2024-01-02 03:04:05 +0530", "2024-01-02T03:04:05+05:30"},
      {"2006-01-02 15:04:05 -07", "2024-01-02 03:04:05 -03", "2024-01-02T03:04:05-03:00"},
      {"2006-01-02 15:04:05 MST", "2024-01-02 03:04:05 UTC", "2024-01-02T03:04:05Z"},
      {"2006-01-02 15:04:05.000", "2024-01-02 03:04:05.120", "2024-01-02T03:04:05.12Z"},
      {"2006-01-02 15:04:05.999", "2024-01-02 03:04:05", "2024-01-02T03:04:05Z"},
      {"2006-01-02 15:04:05.999", "2024-01-02 03:04:05.1234", "2024-01-02T03:04:05.1234Z"},
      {"2006-01-02  15:04", "2024-01-02 3:04", "2024-01-02T03:04:00Z"},
      {"2006-01-02 15:04:05", "2024-01-02 03:04:05.1234567891", "2024-01-02T03:04:05.123456789Z"},
  };
  // The rows without an offset expect Z, so the default zone is pinned to UTC.
  ScopedTZ tz("UTC");
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    ASSERT_TRUE(t.has_value()) << c.value << ": " << t.error().text();
    EXPECT_EQ(Format(*t, RFC3339Nano), c.want) << c.value;
  }
}

// There are two kinds of message. A text that does not match names the layout and the element it
// failed on; a number that matches but is out of range gets a short message without the layout.
TEST(Parse, ErrorTexts) {
  // The raw strings keep the quotes readable. In them \x0a is four plain characters, the escaped
  // form of the real newline in the last value.
  struct Case {
    const char* layout;
    const char* value;
    const char* want;
  } cases[] = {
      {"20060102", "20241340", R"(parsing time "20241340": month out of range)"},
      {"20060102", "20240230", R"(parsing time "20240230": day out of range)"},
      {"20060102", "20230229", R"(parsing time "20230229": day out of range)"},
      {"20060102", "20240001", R"(parsing time "20240001": month out of range)"},
      {"20060102", "20240100", R"(parsing time "20240100": day out of range)"},
      {"20060102", "202401021", R"(parsing time "202401021": extra text: "1")"},
      {"20060102", "2024010", R"(parsing time "2024010" as "20060102": cannot parse "0" as "02")"},
      {"2006-01-02", "2024-1-5",
       R"(parsing time "2024-1-5" as "2006-01-02": cannot parse "1-5" as "01")"},
      {"2006-01-02", "", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"2006-01-02", "2024/01/02",
       R"(parsing time "2024/01/02" as "2006-01-02": cannot parse "/01/02" as "-")"},
      {"2006-01-02", "2024-01-02 ", R"(parsing time "2024-01-02 ": extra text: " ")"},
      {"2006-01-02", "x2024-01-02",
       R"(parsing time "x2024-01-02" as "2006-01-02": cannot parse "x2024-01-02" as "2006")"},
      {"15:04", "25:00", R"(parsing time "25:00": hour out of range)"},
      {"15:04", "12:60", R"(parsing time "12:60": minute out of range)"},
      {"15:04:05", "12:00:61", R"(parsing time "12:00:61": second out of range)"},
      {"3:04PM", "13:00PM", R"(parsing time "13:00PM": hour out of range)"},
      {"3:04PM", "11:00XM", R"(parsing time "11:00XM" as "3:04PM": cannot parse "XM" as "PM")"},
      {"Jan 2006", "Foo 2024", R"(parsing time "Foo 2024" as "Jan 2006": cannot parse "Foo 2024" as "Jan")"},
      {"2006-01-02T15:04:05Z07:00", "2024-01-02T03:04:05",
       R"(parsing time "2024-01-02T03:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05Z07:00", "2024-01-02T03:04:05+25:00",
       R"(parsing time "2024-01-02T03:04:05+25:00": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05Z07:00", "2024-01-02T03:04:05 08:00",
       R"(parsing time "2024-01-02T03:04:05 08:00" as "2006-01-02T15:04:05Z07:00": cannot parse " 08:00" as "Z07:00")"},
      {"2006 002", "2023 366", R"(parsing time "2023 366": day-of-year out of range)"},
      {"2006-01-02 15:04:05.000", "2024-01-02 03:04:05.12",
       R"(parsing time "2024-01-02 03:04:05.12" as "2006-01-02 15:04:05.000": cannot parse ".12" as ".000")"},
      {"2006-01-02", "2024-01-\n2",
       R"(parsing time "2024-01-\x0a2" as "2006-01-02": cannot parse "\x0a2" as "02")"},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.value);
    ASSERT_FALSE(t.has_value()) << c.value;
    EXPECT_EQ(t.error().text(), c.want);
  }
  // The same failure taken apart. value_elem is everything left of the value from the failing
  // element on, which is why it holds 1-5 and not just 1.
  auto e = Parse("2006-01-02", "2024-1-5");
  const auto* d = errors::As<ParseError>(e.error());
  // Ends the test here if no detail was found, since the checks below dereference d.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layout_elem, "01");
  EXPECT_EQ(d->value_elem, "1-5");
}

// The offset texts say "timezone hour", while the plain parser says "time zone offset hour", so
// the wording shows which of the two refused the value.
TEST(Parse, StrictRFC3339) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"2024-01-02T3:04:05Z",
       R"(parsing time "2024-01-02T3:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "3" as "15")"},
      {"2024-01-02T03:04:05,5Z",
       R"(parsing time "2024-01-02T03:04:05,5Z" as "2006-01-02T15:04:05Z07:00": cannot parse "," as ".")"},
      {"2024-01-02T03:04:05+24:00",
       R"(parsing time "2024-01-02T03:04:05+24:00": timezone hour out of range)"},
      {"2024-01-02T03:04:05+23:60",
       R"(parsing time "2024-01-02T03:04:05+23:60": timezone minute out of range)"},
      {"2024-01-02", R"(parsing time "2024-01-02" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339Strict(c.value);
    ASSERT_FALSE(t.has_value()) << c.value;
    EXPECT_EQ(t.error().text(), c.want);
  }
  // The plain parser takes what the strict one refuses.
  EXPECT_TRUE(Parse(RFC3339, "2024-01-02T3:04:05Z").has_value());
}

}  // namespace
}  // namespace core::time
