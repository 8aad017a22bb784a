/*
 * Checks the time type against fixed instants whose results are written out by hand: formatting,
 * parsing, calendar fields, arithmetic and conversion to the local zone. An instant is given as
 * Unix seconds, nanoseconds and an offset in seconds east of UTC, and the offset changes how it
 * prints but not which instant it is. Most cases stand in tables, and formatted text is parsed
 * again to show that nothing is lost on the way. The test of the local zone alone changes process
 * state, through the TZ variable.
 */
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <string>

#include "support/scoped_env.hpp"

namespace ostvane {
namespace {

TEST(Time, ZeroTimeIsYearOneUTC) {
  Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.formatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.formatRFC3339Nano(), "0001-01-01T00:00:00Z");
  // The zero time keeps its meaning and its Z through local(), whatever zone the tests run in.
  EXPECT_TRUE(zero.local().isZero());
  EXPECT_EQ(zero.local().formatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(Time::fromUnix(0, 0).isZero());
  // One nanosecond past the zero time is already a set time, so the fraction counts in isZero() as
  // well as the seconds.
  EXPECT_FALSE(zero.add(1).isZero());
}

TEST(Time, FormatsWithOffsetAndFraction) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos, offset;
    const char *whole, *nano;
  };
  // Nanoseconds count forward from the second even before 1970: -1 s with 500000000 ns is half a
  // second before the epoch and prints 23:59:59.5. The fraction loses its trailing zeros, so
  // 120000000 ns prints as .12, while 1 ns needs all nine digits. The whole-second form cuts and
  // does not round, otherwise the 9999 row would roll into the year 10000.
  const Case cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {1797744374, 0, 3600, "2026-12-20T06:26:14+01:00", "2026-12-20T06:26:14+01:00"},
      {1797744374, 120000000, -19800, "2026-12-19T23:56:14-05:30", "2026-12-19T23:56:14.12-05:30"},
      {1709208000, 1, 0, "2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000000001Z"},
      {253402300799, 999999999, 0, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999Z"},
      {-1, 500000000, 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z"},
      {-62135596800, 0, 49 * 60, "0001-01-01T00:49:00+00:49", "0001-01-01T00:49:00+00:49"},
  };
  for (const Case& c : cases) {
    Time t = Time::fromUnix(c.seconds, c.nanos, c.offset);
    EXPECT_EQ(t.formatRFC3339(), c.whole);
    EXPECT_EQ(t.formatRFC3339Nano(), c.nano);
    auto back = Time::parseRFC3339(c.nano);
    ASSERT_TRUE(back) << back.error().message();
    // equal() compares instants only, so a wrong offset would pass here; the next line checks it
    // separately.
    EXPECT_TRUE(back->equal(t)) << c.nano;
    EXPECT_EQ(back->offsetSeconds(), c.offset);
  }
}

TEST(Time, CivilFieldsInOwnOffset) {
  // The instant is 05:26:14 in UTC, and the offset of 3600 makes the hour 6.
  CivilTime c = civil(Time::fromUnix(1797744374, 0, 3600));
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 20);
  EXPECT_EQ(c.hour, 6);
  EXPECT_EQ(c.minute, 26);
  EXPECT_EQ(c.second, 14);
  CivilTime zero = civil(Time());
  EXPECT_EQ(zero.year, 1);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);
}

TEST(TimeParse, AcceptsFractionsAndZones) {
  struct Case {
    const char* in;
    std::int64_t seconds;
    std::int32_t nanos, offset;
  };
  // The seconds are those of the instant in UTC, so the offset is subtracted from the written
  // clock time: 00:00:14 at -05:26 is 05:26:14Z, the same 1797744374 as in the first row. The
  // fraction is scaled to nanoseconds, .5 giving 500000000.
  const Case cases[] = {
      {"2026-12-20T05:26:14Z", 1797744374, 0, 0},
      {"2026-12-20T06:26:14+01:00", 1797744374, 0, 3600},
      {"2026-12-20T05:26:14.5Z", 1797744374, 500000000, 0},
      {"2026-12-20T05:26:14.123456789Z", 1797744374, 123456789, 0},
      {"2026-12-20T05:26:14.1234567891234Z", 1797744374, 123456789, 0},  // extra digits dropped
      {"2026-12-20T05:26:14-00:00", 1797744374, 0, 0},
      {"2026-12-20T00:00:14-05:26", 1797744374, 0, -(5 * 3600 + 26 * 60)},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->unixSeconds(), c.seconds) << c.in;
    EXPECT_EQ(t->nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds(), c.offset) << c.in;
  }
  // Parsed text of year one is the same value as a default-constructed Time, so a zero time
  // survives being written and read.
  EXPECT_TRUE(Time::parseRFC3339("0001-01-01T00:00:00Z")->isZero());
}

TEST(TimeParse, RefusesWithTextNamingTheValue) {
  const std::string layout = R"( as "2006-01-02T15:04:05Z07:00": cannot parse )";
  struct Case {
    const char *in, *error;
  };
  // The messages come in three shapes. A mismatch quotes the rest of the input from where parsing
  // stopped and the layout piece expected there; a field with good digits but a bad value names
  // only the field; text after a complete time is quoted as extra. The day is checked against its
  // month and year, which is why 29 February fails in 2023. Quoted values escape quotation marks
  // and write non-ASCII bytes as \x pairs.
  const Case cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2026-12-20", R"(parsing time "2026-12-20" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2026-12-20 05:26:14Z",
       R"(parsing time "2026-12-20 05:26:14Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 05:26:14Z" as "T")"},
      {"2026-12-20t05:26:14Z",
       R"(parsing time "2026-12-20t05:26:14Z" as "2006-01-02T15:04:05Z07:00": cannot parse "t05:26:14Z" as "T")"},
      {"2026-12-20T05:26:14z",
       R"(parsing time "2026-12-20T05:26:14z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2026-12-20T05:26:14", R"(parsing time "2026-12-20T05:26:14" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2026-12-20T05:26:14+0100",
       R"(parsing time "2026-12-20T05:26:14+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2026-12-20T5:26:14Z",
       R"(parsing time "2026-12-20T5:26:14Z" as "2006-01-02T15:04:05Z07:00": cannot parse "5:26:14Z" as "15")"},
      {"2026-13-20T05:26:14Z", R"(parsing time "2026-13-20T05:26:14Z": month out of range)"},
      {"2023-02-29T05:26:14Z", R"(parsing time "2023-02-29T05:26:14Z": day out of range)"},
      {"2026-12-00T05:26:14Z", R"(parsing time "2026-12-00T05:26:14Z": day out of range)"},
      {"2026-12-20T24:00:00Z", R"(parsing time "2026-12-20T24:00:00Z": hour out of range)"},
      {"2026-12-20T05:60:00Z", R"(parsing time "2026-12-20T05:60:00Z": minute out of range)"},
      {"2026-12-20T05:26:60Z", R"(parsing time "2026-12-20T05:26:60Z": second out of range)"},
      {"2026-12-20T05:26:14+24:00", R"(parsing time "2026-12-20T05:26:14+24:00": timezone hour out of range)"},
      {"2026-12-20T05:26:14Z ", R"(parsing time "2026-12-20T05:26:14Z ": extra text: " ")"},
      {"2026-12-20T05:26:14.Z",
       R"(parsing time "2026-12-20T05:26:14.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2026-12-20T05:26:14,5Z",
       R"(parsing time "2026-12-20T05:26:14,5Z" as "2006-01-02T15:04:05Z07:00": cannot parse ",5Z" as "Z07:00")"},
      {"\"x\"", R"(parsing time "\"x\"" as "2006-01-02T15:04:05Z07:00": cannot parse "\"x\"" as "2006")"},
      {"2026-12-20T05:26:14Zé", R"(parsing time "2026-12-20T05:26:14Z\xc3\xa9": extra text: "\xc3\xa9")"},
  };
  for (const Case& c : cases) {
    auto t = Time::parseRFC3339(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().message(), c.error);
  }
}

TEST(Time, AddSubAndOrder) {
  // The start is 100.9 s. Adding 0.2 s gives 101.1 s and taking away 0.95 s gives 99.95 s, so the
  // nanoseconds must stay between 0 and 999999999 in both directions.
  Time a = Time::fromUnix(100, 900000000, 3600);
  Time b = a.add(200 * 1000 * 1000);  // carries into the seconds
  EXPECT_EQ(b.unixSeconds(), 101);
  EXPECT_EQ(b.nanos(), 100000000);
  EXPECT_EQ(b.offsetSeconds(), 3600);
  Time c = a.add(-950 * 1000 * 1000);  // borrows from the seconds
  EXPECT_EQ(c.unixSeconds(), 99);
  EXPECT_EQ(c.nanos(), 950000000);
  EXPECT_EQ(b.sub(a), 200 * 1000 * 1000);
  EXPECT_EQ(c.sub(a), -950 * 1000 * 1000);
  EXPECT_TRUE(a.before(b));
  EXPECT_TRUE(b.after(a));
  // The order is strict: a time is not before itself.
  EXPECT_FALSE(a.before(a));
  EXPECT_TRUE(a.equal(a.utc()));
  EXPECT_EQ(a.add(kHour).sub(a), kHour);
}

TEST(Time, SubSaturatesAtDurationLimits) {
  // The two instants lie 63933341174 seconds apart, about 6.4e19 nanoseconds, while a signed
  // 64-bit count ends near 9.2e18. The difference must stop at the limit with the right sign
  // instead of wrapping round.
  Time now = Time::fromUnix(1797744374, 0);
  EXPECT_EQ(now.sub(Time()), std::numeric_limits<Duration>::max());
  EXPECT_EQ(Time().sub(now), std::numeric_limits<Duration>::min());
}

TEST(Time, LocalUsesZoneOffsetOfTheInstant) {
  // In a POSIX zone rule the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs
  // from the last Sunday of March to the last Sunday of October, so the December instant gets
  // +01:00 and the July one +02:00. A rule spelled out like this needs no zone database on the
  // machine.
  testing::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // The C library keeps the zone it has read, so each change of TZ needs a tzset() before local
  // times follow it.
  tzset();
  EXPECT_EQ(Time::fromUnix(1797744374, 0).local().formatRFC3339(), "2026-12-20T06:26:14+01:00");
  EXPECT_EQ(Time::fromUnix(1782900000, 0).local().formatRFC3339(), "2026-07-01T12:00:00+02:00");
  Time now = Time::now();
  // Either offset is right, depending on the season in which the test runs.
  EXPECT_TRUE(now.offsetSeconds() == 3600 || now.offsetSeconds() == 7200);
  EXPECT_EQ(now.utc().offsetSeconds(), 0);
  {
    testing::ScopedEnv utc("TZ", "UTC");
    tzset();
    EXPECT_EQ(Time::now().offsetSeconds(), 0);
  }
  tzset();
}

}  // namespace
}  // namespace ostvane
