#pragma once
// Go-like text helpers shared by every subsystem: the plain form of values (%v), white space
// trimming and splitting, and number parsing with Go's strconv rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostvane::text {

// %v of a float64 (strconv 'g' with the shortest precision): the shortest round-trip digits,
// in exponent form when the decimal exponent is below -4 or at least 6, with a sign and at
// least two exponent digits: 16 -> "16", 123456 -> "123456", 1e6 -> "1e+06", 1e-5 -> "1e-05".
std::string formatFloat(double value);
// %v of a list of texts: "[a b]"; an empty list "[]".
std::string formatList(const std::vector<std::string>& items);
// Go's %q / strconv.Quote of a text: double quotes, backslash escapes for quotes, backslashes and
// control characters, valid UTF-8 kept, each byte of invalid UTF-8 as \xNN.
std::string quote(std::string_view s);
// Outside text (command IDs, package names, error bodies, tool output, the cache file) made safe
// for a log line or a terminal: every control character (C0, DEL, and C1 U+0080-U+009F, which
// terminals read as controls too: U+009B is CSI) and each byte of invalid UTF-8 is written as a
// visible escape (\n, \r, \t, \a, \b, \f, \v, \x1b, \x7f, \u009b, \xff); everything printable,
// valid multi-byte UTF-8 included, stays byte for byte. Backslashes are printable and kept.
std::string escapeControls(std::string_view s);
void appendEscaped(std::string& out, std::string_view s);
// %v of a boolean.
inline const char* formatBool(bool value) { return value ? "true" : "false"; }

// strings.TrimSpace / strings.Fields / strings.Split with Go's (Unicode) white space.
std::string_view trimSpace(std::string_view s);
std::vector<std::string_view> fields(std::string_view s);
std::vector<std::string_view> split(std::string_view s, std::string_view separator);
bool isSpace(char32_t c);
// strings.Join: the items with the separator between them.
std::string join(const std::vector<std::string>& items, std::string_view separator);
// Whether the list holds exactly this item.
bool contains(const std::vector<std::string>& items, std::string_view item);

// strconv.ParseFloat(s, 64): decimal and hexadecimal forms, "inf", "NaN", underscores refused;
// std::nullopt when the text does not parse (an out-of-range value gives ±Inf like Go, with
// the error ignored by callers that only need the value).
std::optional<double> parseFloat(std::string_view s);
// strconv.Atoi / ParseInt(s, 10, 64).
std::optional<std::int64_t> parseInt(std::string_view s);

// strings.ToLower / ToUpper over ASCII letters (the texts compared are ASCII words).
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);

}  // namespace ostvane::text
