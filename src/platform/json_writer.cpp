// The direct JSON writer: text appended to one reserved string, no tree. Strings are escaped so
// that the output is safe inside HTML and valid UTF-8 whatever the input bytes were.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/byte_words.hpp"
#include "platform/decimal.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace ostvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied as they are: control characters, '"', '\\', '<', '>', '&', and
// every byte of a multi-byte sequence (checked, and U+2028/U+2029 escaped).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// Whether any of the eight bytes of a word is special (kSpecial), tested on all eight at once:
// a byte below 0x20 or of 0x80 and above, or one of the pairs that differ in a single bit, '"'
// and '&' (0x22, 0x26) and '<' and '>' (0x3C, 0x3E), or '\\'.
constexpr bool anySpecial(std::uint64_t word) {
  using namespace byte_words;
  return (controlOrHigh(word) | hasByte(word | 0x04 * kOnes, '&') | hasByte(word | 0x02 * kOnes, '>') |
          hasByte(word, '\\')) != 0;
}

// Whether no byte of the text is special: eight at a time, the last eight (overlapping) too; a
// text of four to seven bytes as its first four and last four side by side.
bool isPlain(std::string_view value) {
  const std::size_t n = value.size();
  if (n < 4) {
    for (char c : value) {
      if (kSpecial[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }
  if (n < 8) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, value.data(), 4);
    std::memcpy(&last, value.data() + n - 4, 4);
    return !anySpecial(first | std::uint64_t{last} << 32);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (anySpecial(byte_words::load(value.data() + i))) return false;
  }
  return !anySpecial(byte_words::load(value.data() + n - 8));
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 15];
  out += kHex[(code >> 8) & 15];
  out += kHex[(code >> 4) & 15];
  out += kHex[code & 15];
}

// The quoted text of one holding special bytes. Kept out of line, so that the usual plain text
// takes the short path of appendQuoted without this one's set-up.
[[gnu::noinline]] void appendEscaped(std::string& out, std::string_view value) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < value.size()) {
    if (i + 8 <= value.size() && !anySpecial(byte_words::load(value.data() + i))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(value[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = utf8::sequenceLength(value, i);
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      const bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
                             (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8;
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
      out.append(value.substr(run, i - run));
      if (separator) {
        appendUnicodeEscape(out, static_cast<unsigned char>(value[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
      } else {
        out += "\\ufffd";
        ++i;
      }
      run = i;
      continue;
    }
    out.append(value.substr(run, i - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: appendUnicodeEscape(out, c); break;
    }
    ++i;
    run = i;
  }
  out.append(value.substr(run));
  out += '"';
}

// Plain notation when 1e-6 <= |x| < 1e21 (or x is 0), else the exponent form with no zero
// before its digits (so 1e-7, and 1e+21). Plain notation comes from the shortest digits that
// read back: fixed notation would spell out the exact binary value of a large number
// (18446744073709551616 for 2^64).
void appendNumber(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  const decimal::Shortest d = decimal::shortest(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    decimal::appendScientific(out, d, 1);
  } else {
    decimal::appendPlain(out, d);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view value) {
  if (!isPlain(value)) {
    appendEscaped(out, value);
    return;
  }
  out += '"';
  out += value;
  out += '"';
}

std::string formatNumber(double value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

// Room for the nesting of every record of ours, so that levels_ is allocated once.
Writer::Writer(Style style, std::size_t reserve) : style_(style) {
  out_.reserve(reserve);
  levels_.reserve(8);
}

void Writer::newline() {
  if (style_ != Style::indented) return;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  newline();
}

Writer& Writer::open(char bracket) {
  beforeValue();
  out_ += bracket;
  levels_.push_back({});
  return *this;
}

// An empty container closes on the same line: {} and [].
Writer& Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newline();
  out_ += bracket;
  return *this;
}

Writer& Writer::beginObject() { return open('{'); }
Writer& Writer::endObject() { return close('}'); }
Writer& Writer::beginArray() { return open('['); }
Writer& Writer::endArray() { return close(']'); }

Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  if (style_ == Style::indented) {
    out_ += ": ";
  } else {
    out_ += ':';
  }
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  beforeValue();
  appendQuoted(out_, value);
  return *this;
}

Writer& Writer::integer(std::int64_t value) {
  beforeValue();
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  return *this;
}

Writer& Writer::unsignedInteger(std::uint64_t value) {
  beforeValue();
  char buffer[24];
  out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  return *this;
}

Writer& Writer::number(double value) {
  beforeValue();
  if (!std::isfinite(value)) {
    if (!error_) {
      const char* name = std::isnan(value) ? "NaN" : value > 0 ? "+Inf" : "-Inf";
      error_ = Error(std::string("json: unsupported value: ") + name);
    }
    out_ += "null";  // keeps the text balanced; finish() fails anyway
    return *this;
  }
  appendNumber(out_, value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::any(const Any& value) {
  switch (value.kind()) {
    case Any::Kind::object:
      beginObject();
      for (const auto& [name, item] : value.members()) {
        key(name);
        any(item);
      }
      return endObject();
    case Any::Kind::array:
      beginArray();
      for (const Any& item : value.items()) any(item);
      return endArray();
    case Any::Kind::string: return string(value.asString());
    case Any::Kind::boolean: return boolean(value.asBool());
    case Any::Kind::integer:
    case Any::Kind::unsignedInteger:
    case Any::Kind::floating: return number(value.asDouble());
    default: return null();
  }
}

Writer& Writer::list(const StringList& value) {
  if (!value) return null();
  beginArray();
  for (const auto& item : *value) string(item);
  return endArray();
}

Writer& Writer::map(const StringMap& value) {
  if (!value) return null();
  beginObject();
  for (const auto& [name, item] : *value) key(name).string(item);
  return endObject();
}

Writer& Writer::map(const AnyMap& value) {
  if (!value) return null();
  beginObject();
  for (const auto& [name, item] : *value) key(name).any(item);
  return endObject();
}

// Years 0 to 9999 in the time's own offset: from 0000-01-01T00:00:00 to before 10000-01-01.
constexpr std::int64_t kFirstWritableSecond = -62'167'219'200;
constexpr std::int64_t kFirstUnwritableSecond = 253'402'300'800;

Writer& Writer::time(const Time& value) {
  const std::int64_t local = value.unixSeconds() + value.offsetSeconds();
  if ((local < kFirstWritableSecond || local >= kFirstUnwritableSecond) && !error_) {
    error_ = Error("Time.MarshalJSON: year outside of range [0,9999]");
  }
  // Digits, signs and letters only: nothing to escape.
  beforeValue();
  out_ += '"';
  value.appendRFC3339Nano(out_);
  out_ += '"';
  return *this;
}

Writer& Writer::uuid(const Uuid& value) { return string(value.str()); }

Writer& Writer::omitEmpty(std::string_view name, const std::string& value) {
  return value.empty() ? *this : key(name).string(value);
}
Writer& Writer::omitEmpty(std::string_view name, std::int64_t value) {
  return value == 0 ? *this : key(name).integer(value);
}
Writer& Writer::omitEmpty(std::string_view name, std::uint64_t value) {
  return value == 0 ? *this : key(name).unsignedInteger(value);
}
Writer& Writer::omitEmpty(std::string_view name, double value) {
  return value == 0 ? *this : key(name).number(value);
}
Writer& Writer::omitEmpty(std::string_view name, const StringList& value) {
  return !value || value->empty() ? *this : key(name).list(value);
}
Writer& Writer::omitEmpty(std::string_view name, const StringMap& value) {
  return !value || value->empty() ? *this : key(name).map(value);
}
Writer& Writer::omitEmpty(std::string_view name, const AnyMap& value) {
  return !value || value->empty() ? *this : key(name).map(value);
}

Result<std::string> Writer::finish() {
  if (error_) return *error_;
  return std::move(out_);
}

}  // namespace ostvane::json
