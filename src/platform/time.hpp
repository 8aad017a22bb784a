#pragma once
// Points in time with their zone offset and nanoseconds. Seconds and nanoseconds are kept apart
// so that the zero time (0001-01-01T00:00:00Z) is representable. Durations are signed 64-bit
// nanoseconds, the unit the configuration file stores them in.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane {

using Duration = std::int64_t;  // nanoseconds
inline constexpr Duration kNanosecond = 1;
inline constexpr Duration kSecond = 1'000'000'000;
inline constexpr Duration kMinute = 60 * kSecond;
inline constexpr Duration kHour = 60 * kMinute;

class Time {
 public:
  Time() = default;  // the zero time, UTC
  // unixSeconds since 1970-01-01T00:00:00Z, nanos in [0, 1e9), offset east of UTC in seconds.
  static Time fromUnix(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds = 0);
  // The current instant with the local zone's offset.
  static Time now();

  bool isZero() const;
  std::int64_t unixSeconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  std::int32_t offsetSeconds() const { return offset_; }

  // The same instant with the local zone's offset for it (the zero time stays UTC-zero).
  Time local() const;
  Time utc() const;

  // RFC 3339 to whole seconds: 2026-12-20T06:26:14+01:00 (Z for offset 0).
  std::string formatRFC3339() const;
  // RFC 3339 with up to nine fraction digits, trailing zeros dropped, as every JSON record writes a time.
  std::string formatRFC3339Nano() const;
  // The same text appended to out (a writer of many records, without a string of its own).
  void appendRFC3339Nano(std::string& out) const;

  // Strict RFC 3339, as the server's records and our files carry it: two-digit fields, upper-case 'T'
  // and 'Z' only, an optional fraction of one or more digits (the first nine give the nanoseconds,
  // further digits are dropped), then "Z" or "+hh:mm"/"-hh:mm". Anything else fails with the
  // texts the record readers report, such as `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`
  // or `parsing time "2026-13-01T00:00:00Z": month out of range`.
  static Result<Time> parseRFC3339(std::string_view text);

  // Sums and differences of times; sub saturates at the limits of Duration rather than wrap.
  Time add(Duration d) const;
  Duration sub(const Time& earlier) const;
  bool before(const Time& other) const;
  bool after(const Time& other) const { return other.before(*this); }
  // Same instant (offsets may differ).
  bool equal(const Time& other) const;

 private:
  std::int64_t seconds_ = kZeroUnixSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;

  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
};

// The one seam through which the agent reads wall time: the host's clock (Time::now) in the
// binary, a fixed or stepped one in tests. Durations of a child's run are measured on the
// steady clock instead, which no seam needs.
using WallClock = std::function<Time()>;

// Broken-down civil time in the time's own offset (for displays that format dates).
struct CivilTime {
  int year, month, day, hour, minute, second;
};
CivilTime civil(const Time& t);

}  // namespace ostvane
