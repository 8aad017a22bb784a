#include "platform/text.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"

namespace ostvane::text {
namespace {

struct Rune {
  char32_t value;
  std::size_t length;
};
constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at s[i]; an invalid sequence is one byte of U+FFFD.
Rune decodeAt(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (byte(i) < 0x80) return {byte(i), 1};
  const std::size_t n = utf8::sequenceLength(s, i);
  if (n == 0) return {kReplacement, 1};
  char32_t value = byte(i) & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
  return {value, n};
}

// The code point ending at s[end - 1]; an incomplete or invalid sequence is one byte of U+FFFD,
// so that trimming from the end stops where trimming from the start would.
Rune decodeLast(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  Rune r = decodeAt(s, start);
  if (start + r.length != end) return {kReplacement, 1};
  return r;
}

// Decimal digits with at most one '.', and at least one digit.
std::size_t scanMantissa(std::string_view s, bool hex) {
  std::size_t i = 0;
  bool digit = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '.' && !point) {
      point = true;
    } else if (hex ? std::isxdigit(c) : std::isdigit(c)) {
      digit = true;
    } else {
      break;
    }
  }
  return digit ? i : 0;
}

// An exponent marker, an optional sign and at least one decimal digit, filling the rest of s.
bool isExponent(std::string_view s, char marker) {
  if (s.empty() || std::tolower(static_cast<unsigned char>(s[0])) != marker) return false;
  s.remove_prefix(1);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The accepted syntax checked here (a conversion alone would take a prefix and forms we refuse);
// the conversion itself is the C library's correctly rounded one, in the C locale the agent never
// leaves. Out of range it gives infinity or zero: a size out of range is still a size.
std::optional<double> parseNumber(std::string_view s, bool negative) {
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  const std::size_t mantissa = scanMantissa(s, hex);
  if (mantissa == 0) return std::nullopt;
  const std::string_view exponent = s.substr(mantissa);
  if (hex ? !isExponent(exponent, 'p') : !(exponent.empty() || isExponent(exponent, 'e'))) {
    return std::nullopt;
  }
  std::string terminated(hex ? "0x" : "");
  terminated += s;
  char* end = nullptr;
  const double value = std::strtod(terminated.c_str(), &end);
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const decimal::Shortest d = decimal::shortest(value);
  std::string out;
  if (d.exponent < -4 || d.exponent >= 6) {
    decimal::appendScientific(out, d, 2);
  } else {
    decimal::appendPlain(out, d);
  }
  return out;
}

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t space = spaceLength(s, start);
    if (space == 0) break;
    start += space;
  }
  std::size_t end = s.size();
  while (end > start) {
    Rune r = decodeLast(s, end);
    if (!isSpace(r.value)) break;
    end -= r.length;
  }
  return s.substr(start, end - start);
}

std::size_t spaceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
  // Only sequences led by C2 (U+0085, U+00A0) and E1 to E3 (U+1680 to U+3000) can be white
  // space, so no other is decoded.
  if (c != 0xC2 && (c < 0xE1 || c > 0xE3)) return 0;
  const Rune r = decodeAt(s, i);
  return isSpace(r.value) ? r.length : 0;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  forEachField(s, [&out](std::string_view word) { out.push_back(word); });
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> out;
  if (separator.empty()) {
    // No separator: single characters (each invalid byte on its own).
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t n = decodeAt(s, i).length;
      out.push_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(separator, start)) != std::string_view::npos;) {
    out.push_back(s.substr(start, at - start));
    start = at + separator.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::optional<double> parseFloat(std::string_view s) {
  bool negative = false;
  std::string_view unsigned_ = s;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    unsigned_.remove_prefix(1);
  }
  if (equalFold(unsigned_, "inf") || equalFold(unsigned_, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equalFold(s, "nan")) return std::nan("");
  return parseNumber(unsigned_, negative);
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  const bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s[0] == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace ostvane::text
