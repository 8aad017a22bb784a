#include "platform/decimal.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

namespace ostvane::decimal {

// The shortest digits come from fmt, whose own text is either plain ("0.0001", "1000") or with an
// exponent ("1.5e+16"); its digits and the place of its point give ours.
Shortest shortest(double value) {
  char text[40];
  const char* const end = fmt::format_to(text, FMT_COMPILE("{}"), value);
  const char* p = text;
  Shortest d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  int seen = 0;     // digits read, leading zeros included
  int point = -1;   // digits before the point
  int leading = 0;  // zeros before the first other digit
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      point = seen;
      continue;
    }
    ++seen;
    if (d.count == 0 && *p == '0') {
      ++leading;
    } else {
      d.digits[d.count++] = *p;
    }
  }
  if (point < 0) point = seen;
  int power = 0;
  if (p < end) {
    const bool below = p[1] == '-';
    for (p += 2; p < end; ++p) power = power * 10 + (*p - '0');
    if (below) power = -power;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  if (d.count == 0) {
    d.digits[d.count++] = '0';
    return d;
  }
  d.exponent = point - 1 - leading + power;
  return d;
}

void appendPlain(std::string& out, const Shortest& d) {
  if (d.negative) out += '-';
  const std::string_view digits = d.digitText();
  if (d.exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-d.exponent - 1), '0').append(digits);
    return;
  }
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  if (digits.size() <= whole) {
    out.append(digits).append(whole - digits.size(), '0');
  } else {
    out.append(digits.substr(0, whole)).append(".").append(digits.substr(whole));
  }
}

void appendScientific(std::string& out, const Shortest& d, std::size_t minimumDigits) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) out.append(".").append(d.digitText().substr(1));
  out += d.exponent < 0 ? "e-" : "e+";
  const std::string power = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (power.size() < minimumDigits) out.append(minimumDigits - power.size(), '0');
  out += power;
}

}  // namespace ostvane::decimal
