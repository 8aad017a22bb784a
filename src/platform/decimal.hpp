#pragma once
// The shortest decimal digits of a double that read back as the same double, for the texts of
// numbers that the JSON writer and the views print, each in its own notation.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostvane::decimal {

// value = d.ddd × 10^exponent, with no trailing zero digit unless the value is zero.
struct Shortest {
  bool negative = false;
  char digits[32];
  std::size_t count = 0;
  int exponent = 0;

  std::string_view digitText() const { return {digits, count}; }
};

// For a finite value only.
Shortest shortest(double value);

// Plain notation: "0.00125", "125000", "12.5".
void appendPlain(std::string& out, const Shortest& d);
// Exponent notation, the exponent signed and zero-padded to minimumDigits: "1.25e+06", "1e-7".
void appendScientific(std::string& out, const Shortest& d, std::size_t minimumDigits);

}  // namespace ostvane::decimal
