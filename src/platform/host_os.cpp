#include "platform/host_os.hpp"

#include <locale.h>

#include <cwctype>

#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace ostvane::host {
namespace {

// A value without the double quotes at its ends (any number of them).
std::string_view unquote(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

// One code point of UTF-8 at the front of text, with its length; an invalid sequence is one
// byte decoding to U+FFFD.
struct Decoded {
  char32_t rune;
  std::size_t length;
};
constexpr char32_t kReplacement = 0xFFFD;

Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = utf8::sequenceLength(text, 0);
  if (length == 0) return {kReplacement, 1};
  char32_t rune = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) rune = (rune << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
  return {rune, length};
}

void appendUTF8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

bool isSeparator(char32_t rune) {
  if (rune < 0x80) {
    const bool word = (rune >= '0' && rune <= '9') || (rune >= 'a' && rune <= 'z') ||
                      (rune >= 'A' && rune <= 'Z') || rune == '_';
    return !word;
  }
  return text::isSpace(rune);
}

// The title form of a letter. Outside ASCII the C.UTF-8 upper-case mapping serves, except for
// the four digraphs, whose title form differs from their upper case, and Georgian Mkhedruli,
// which has no title form of its own.
char32_t toTitle(char32_t rune) {
  if (rune < 0x80) return (rune >= 'a' && rune <= 'z') ? rune - ('a' - 'A') : rune;
  if (rune >= 0x01C4 && rune <= 0x01C6) return 0x01C5;
  if (rune >= 0x01C7 && rune <= 0x01C9) return 0x01C8;
  if (rune >= 0x01CA && rune <= 0x01CC) return 0x01CB;
  if (rune >= 0x01F1 && rune <= 0x01F3) return 0x01F2;
  if (rune >= 0x10D0 && rune <= 0x10FF) return rune;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return rune;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(rune), utf8));
}

}  // namespace

std::string titleCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t previous = ' ';
  while (!text.empty()) {
    const Decoded d = decode(text);
    const char32_t rune = isSeparator(previous) ? toTitle(d.rune) : d.rune;
    if (rune == d.rune && d.rune != kReplacement) {
      out.append(text.substr(0, d.length));
    } else {
      appendUTF8(out, rune);
    }
    previous = d.rune;
    text.remove_prefix(d.length);
  }
  return out;
}

std::optional<std::string> distributionName(std::string_view osRelease) {
  std::string_view prettyName;
  std::string_view id;
  std::string_view versionID;
  for (std::string_view line : text::split(osRelease, "\n")) {
    if (line.starts_with("PRETTY_NAME=")) {
      prettyName = unquote(line.substr(12));
    } else if (line.starts_with("VERSION_ID=")) {
      versionID = unquote(line.substr(11));
    } else if (line.starts_with("ID=")) {
      id = unquote(line.substr(3));
    }
  }
  if (!prettyName.empty()) return std::string(prettyName);
  if (id.empty()) return std::nullopt;
  std::string name = titleCase(id);
  if (!versionID.empty()) {
    name += ' ';
    name += versionID;
  }
  return name;
}

}  // namespace ostvane::host
