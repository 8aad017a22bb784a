/*
 * Converts instants to calendar fields and RFC 3339 text and back, and does the arithmetic between
 * instants. An instant is whole seconds since 1970 plus a nanosecond part; the offset travels with
 * it but only shifts what is displayed, so comparisons ignore it. Formatting goes through civil,
 * which adds the offset and derives the date from a day count. Parsing runs the other way: a
 * Reader consumes the text from left to right, the date becomes a day count, and the offset is
 * subtracted. The C library supplies only the clock and the local offset.
 */
#include "platform/time.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>
#include <utility>

namespace ostvane {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounding down for a negative dividend too, where '/' rounds toward zero: floorDiv(-1,
// 86400) is -1, so the second before 1970 falls on day -1, not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year, no libc involved).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. (153 * n + 2) / 5 gives the days before the n-th month
  // after March: 0, 31, 61 for March, April, May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01,
  // so 1970-01-01 itself gives 0.
  return era * 146097 + doe - 719468;
}

struct Date {
  std::int64_t year;
  int month, day;
};

// The inverse of daysFromCivil, through the same March-based years and 400-year eras.
Date civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, since it indexes the table; parseRFC3339 checks that first.
int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The local zone's offset at an instant, east of UTC; 0 when the zone cannot tell.
std::int32_t localOffset(std::int64_t unixSeconds) {
  const std::time_t t = unixSeconds;
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

// The decimal digits of value, zero-padded on the left to at least width.
void appendPadded(std::string& out, std::uint64_t value, std::size_t width) {
  // A 64-bit value has at most 20 digits, so to_chars cannot run out of room.
  char digits[24];
  const auto length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, length);
}

// Written digit by digit: a report or a cache file holds one per update.
void appendWith(std::string& out, const Time& t, bool fraction) {
  const CivilTime c = civil(t);
  if (c.year < 0) out += '-';
  // Widened before negating, because the lowest int has no positive counterpart. Year -5 is
  // written "-0005".
  appendPadded(out, static_cast<std::uint64_t>(c.year < 0 ? -static_cast<std::int64_t>(c.year) : c.year), 4);
  for (const auto& [separator, value] : {std::pair{'-', c.month}, std::pair{'-', c.day}, std::pair{'T', c.hour},
                                         std::pair{':', c.minute}, std::pair{':', c.second}}) {
    out += separator;
    appendPadded(out, static_cast<std::uint64_t>(value), 2);
  }
  if (fraction && t.nanos() != 0) {
    out += '.';
    // Padding to nine digits keeps the leading zeros that give the fraction its scale: 5000000 ns
    // becomes "005000000", then ".005" once the trailing zeros go.
    appendPadded(out, static_cast<std::uint64_t>(t.nanos()), 9);
    out.erase(out.find_last_not_of('0') + 1);  // some digit is not 0
  }
  if (t.offsetSeconds() == 0) {
    out += 'Z';
  } else {
    int zone = t.offsetSeconds() / 60;
    // The sign is written before the hours are split off: at -30 minutes the hour is 0 and would
    // lose it, while this gives "-00:30".
    out += zone < 0 ? '-' : '+';
    if (zone < 0) zone = -zone;
    appendPadded(out, static_cast<std::uint64_t>(zone / 60), 2);
    out += ':';
    appendPadded(out, static_cast<std::uint64_t>(zone % 60), 2);
  }
}

std::string formatWith(const Time& t, bool fraction) {
  std::string out;
  out.reserve(40);
  appendWith(out, t, fraction);
  return out;
}

// Only quoted in error messages; the order of reads in parseRFC3339 is what fixes the format.
constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// The time package's own quoting: every control or non-ASCII byte as \xNN.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reads the fixed layout left to right, failing with the texts of a layout-driven parser:
// which part of the value could not be read as which element of the layout.
class Reader {
 public:
  // Both views point into the caller's text, which must outlive the Reader. text_ stays whole for
  // messages, while rest_ shrinks only after a successful read, so on failure it still starts at
  // the offending part.
  explicit Reader(std::string_view text) : text_(text), rest_(text) {}

  // The value from `at` (by default the unread rest) could not be read as the layout element.
  Error cannotParse(std::string_view element) const { return cannotParse(element, rest_); }
  Error cannotParse(std::string_view element, std::string_view at) const {
    return Error(fmt::format("parsing time {} as {}: cannot parse {} as {}", quote(text_), quote(kLayout),
                             quote(at), quote(element)));
  }
  Error message(std::string_view what) const { return Error(fmt::format("parsing time {}: {}", quote(text_), what)); }

  bool literal(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // Exactly `width` decimal digits, or -1.
  int number(std::size_t width) {
    if (rest_.size() < width) return -1;
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return -1;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }
  // A '.' and one or more digits; the first nine give the nanoseconds, the rest are dropped.
  int fraction() {
    // A '.' without a digit after it is left unread, so "05." fails afterwards at the zone check.
    if (rest_.size() < 2 || rest_[0] != '.' || rest_[1] < '0' || rest_[1] > '9') return 0;
    rest_.remove_prefix(1);
    int nanos = 0;
    std::size_t i = 0;
    for (; i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; ++i) {
      if (i < 9) nanos = nanos * 10 + (rest_[i] - '0');
    }
    // Scales a short fraction up to nanoseconds: ".5" reads 5, then eight multiplications by ten
    // give 500000000.
    for (std::size_t k = i; k < 9; ++k) nanos *= 10;
    rest_.remove_prefix(i);
    return nanos;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view text_;
  std::string_view rest_;
};

}  // namespace

Time Time::fromUnix(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  t.seconds_ = unixSeconds;
  t.nanos_ = nanos;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromUnix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec), localOffset(ts.tv_sec));
}

// The offset is not compared, so the zero instant counts as zero in any zone.
bool Time::isZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }

Time Time::local() const {
  if (isZero()) return *this;
  return fromUnix(seconds_, nanos_, localOffset(seconds_));
}

Time Time::utc() const { return fromUnix(seconds_, nanos_, 0); }

std::string Time::formatRFC3339() const { return formatWith(*this, false); }
std::string Time::formatRFC3339Nano() const { return formatWith(*this, true); }
void Time::appendRFC3339Nano(std::string& out) const { appendWith(out, *this, true); }

Result<Time> Time::parseRFC3339(std::string_view text) {
  Reader r(text);
  const int year = r.number(4);
  if (year < 0) return r.cannotParse("2006");
  if (!r.literal('-')) return r.cannotParse("-");
  const int month = r.number(2);
  if (month < 0) return r.cannotParse("01");
  if (month < 1 || month > 12) return r.message("month out of range");
  if (!r.literal('-')) return r.cannotParse("-");
  const int day = r.number(2);
  if (day < 0) return r.cannotParse("02");
  if (!r.literal('T')) return r.cannotParse("T");
  const int hour = r.number(2);
  if (hour < 0) return r.cannotParse("15");
  if (hour > 23) return r.message("hour out of range");
  if (!r.literal(':')) return r.cannotParse(":");
  const int minute = r.number(2);
  if (minute < 0) return r.cannotParse("04");
  if (minute > 59) return r.message("minute out of range");
  if (!r.literal(':')) return r.cannotParse(":");
  const int second = r.number(2);
  if (second < 0) return r.cannotParse("05");
  if (second > 59) return r.message("second out of range");
  const int nanos = r.fraction();

  int offset = 0;
  if (!r.literal('Z')) {
    // Kept from before the sign is consumed, so that an error shows the whole zone. Each failed
    // step below passes -1 on to zoneMinute: "+01" lacks its colon and is reported as "+01", not
    // as an empty rest.
    const std::string_view zone = r.rest();
    const bool sign = r.literal('+') || r.literal('-');
    const int zoneHour = sign ? r.number(2) : -1;
    const bool colon = zoneHour >= 0 && r.literal(':');
    const int zoneMinute = colon ? r.number(2) : -1;
    if (zoneMinute < 0) return r.cannotParse("Z07:00", zone);
    if (zoneHour > 23) return r.message("timezone hour out of range");
    if (zoneMinute > 59) return r.message("timezone minute out of range");
    offset = (zoneHour * 60 + zoneMinute) * 60;
    if (zone[0] == '-') offset = -offset;
  }
  if (!r.rest().empty()) return r.message(fmt::format("extra text: {}", quote(r.rest())));
  // Checked last, so a syntax error or extra text after the date is reported ahead of a day such
  // as February 30.
  if (day < 1 || day > daysIn(month, year)) return r.message("day out of range");

  const std::int64_t local = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The fields are local clock time, so the offset comes off: 00:30 at +01:00 is 23:30 UTC the day
  // before.
  return fromUnix(local - offset, nanos, offset);
}

Time Time::add(Duration d) const {
  std::int64_t seconds = seconds_ + d / kSecond;
  // The remainder has the sign of d, so the sum lies between -1e9 and 2e9 and one carry or borrow
  // brings it back into range: 200000000 ns minus half a second borrows a second and leaves
  // 700000000.
  std::int64_t nanos = nanos_ + d % kSecond;
  if (nanos >= kSecond) {
    ++seconds;
    nanos -= kSecond;
  } else if (nanos < 0) {
    --seconds;
    nanos += kSecond;
  }
  return fromUnix(seconds, static_cast<std::int32_t>(nanos), offset_);
}

Duration Time::sub(const Time& earlier) const {
  Duration seconds = 0;
  Duration d = 0;
  // Duration spans about 292 years either way, so a present-day time minus the zero time overflows
  // here; before then tells which limit to return.
  if (__builtin_sub_overflow(seconds_, earlier.seconds_, &seconds) ||
      __builtin_mul_overflow(seconds, kSecond, &d) || __builtin_add_overflow(d, nanos_ - earlier.nanos_, &d)) {
    return before(earlier) ? std::numeric_limits<Duration>::min() : std::numeric_limits<Duration>::max();
  }
  return d;
}

bool Time::before(const Time& other) const {
  // Comparing seconds first is right only while nanos stays in [0, 1e9), also for times before
  // 1970; add keeps it so.
  return seconds_ < other.seconds_ || (seconds_ == other.seconds_ && nanos_ < other.nanos_);
}

bool Time::equal(const Time& other) const { return seconds_ == other.seconds_ && nanos_ == other.nanos_; }

CivilTime civil(const Time& t) {
  // Shifts to local time, then splits as if it were UTC. Rounding the days down keeps secondOfDay
  // within 0 to 86399 before 1970 as well: -1 gives day -1 and 23:59:59.
  const std::int64_t local = t.unixSeconds() + t.offsetSeconds();
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const auto secondOfDay = static_cast<int>(local - days * kSecondsPerDay);
  const Date date = civilFromDays(days);
  return {static_cast<int>(date.year), date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60,
          secondOfDay % 60};
}

}  // namespace ostvane
