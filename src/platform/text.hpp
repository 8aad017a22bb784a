#pragma once
// Text helpers shared by every subsystem: the plain form of values (%v) in the agent's messages
// and records, white space trimming and splitting of tool output, and strict number parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostvane::text {

// %v of a float64, as the server and the views expect it: the shortest round-trip digits,
// in exponent form when the decimal exponent is below -4 or at least 6, with a sign and at
// least two exponent digits: 16 -> "16", 123456 -> "123456", 1e6 -> "1e+06", 1e-5 -> "1e-05".
std::string formatFloat(double value);
// %v of a list of texts: "[a b]"; an empty list "[]".
std::string formatList(const std::vector<std::string>& items);
// A text quoted for an error message (a program name, a flag value): double quotes, backslash
// escapes for quotes, backslashes and control characters, valid UTF-8 kept, each byte of invalid
// UTF-8 as \xNN, so that the quoted part reads back unambiguously.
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

// Trimming, splitting at runs of white space, and splitting at a separator (an empty one gives
// each character). White space is Unicode's, so tool output in any language splits the same.
std::string_view trimSpace(std::string_view s);
std::vector<std::string_view> fields(std::string_view s);
std::vector<std::string_view> split(std::string_view s, std::string_view separator);
bool isSpace(char32_t c);
// The length of the white-space character that begins at s[i] (i within s), 0 when none.
std::size_t spaceLength(std::string_view s, std::size_t i);
// Each word of fields(s) in turn, handed to visit where it lies, for callers that keep few of
// them. A word ends at the first byte that begins white space: since no continuation byte does,
// a character is never split, and the bytes between are passed over one at a time.
template <class Visit>
void forEachField(std::string_view s, Visit&& visit) {
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t space = spaceLength(s, i)) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && spaceLength(s, i) == 0) ++i;
    visit(s.substr(start, i - start));
  }
}
// The items with the separator between each two: {"a", "b"} and ", " give "a, b"; none give "".
std::string join(const std::vector<std::string>& items, std::string_view separator);
// Whether the list holds exactly this item.
bool contains(const std::vector<std::string>& items, std::string_view item);

// A double from tool output (df's sizes): decimal and hexadecimal forms, "inf", "NaN",
// underscores refused; std::nullopt when the text does not parse. An out-of-range value gives
// ±Inf rather than failing, since callers only need the value.
std::optional<double> parseFloat(std::string_view s);
// A decimal 64-bit integer with an optional sign; nothing else around it.
std::optional<std::int64_t> parseInt(std::string_view s);

// Letter case of ASCII letters only (the texts compared are ASCII words).
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// The same text but for the letter case of ASCII letters: header names, JSON keys, "NaN".
bool equalFold(std::string_view a, std::string_view b);

}  // namespace ostvane::text
