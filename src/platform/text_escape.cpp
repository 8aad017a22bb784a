// The escapes of text::quote and text::escapeControls: one walk over the text that copies
// printable runs whole and writes everything else as a visible escape.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/byte_words.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace ostvane::text {
namespace {

enum class Quotes {
  kept,     // outside text in a line of ours: a quote or a backslash is printable
  escaped,  // inside the double quotes of quote(): both get a backslash
};

void appendHex(std::string& out, const char* lead, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += lead;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// The escape of one ASCII control character or DEL.
void appendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default: appendHex(out, "\\x", c, 2);
  }
}

// Whether all eight bytes of a word are printable ASCII (not DEL), and, inside quote()'s quotes,
// neither '"' nor '\\': a run of them is copied unlooked-at.
bool allPlain(std::uint64_t word, Quotes quotes) {
  using namespace byte_words;
  std::uint64_t special = controlOrHigh(word) | hasByte(word, 0x7F);
  if (quotes == Quotes::escaped) special |= hasByte(word, '"') | hasByte(word, '\\');
  return special == 0;
}

bool plainByte(unsigned char c, Quotes quotes) {
  return c >= 0x20 && c < 0x7F && !(quotes == Quotes::escaped && (c == '"' || c == '\\'));
}

// Whether no byte of the text needs looking at: eight at a time, the last eight overlapping.
bool plainText(std::string_view s, Quotes quotes) {
  if (s.size() < 8) {
    for (char c : s) {
      if (!plainByte(static_cast<unsigned char>(c), quotes)) return false;
    }
    return true;
  }
  for (std::size_t i = 0; i + 8 < s.size(); i += 8) {
    if (!allPlain(byte_words::load(s.data() + i), quotes)) return false;
  }
  return allPlain(byte_words::load(s.data() + s.size() - 8), quotes);
}

// A C1 control encoded in UTF-8: U+0080 to U+009F are C2 80 to C2 9F.
bool isC1(std::string_view s, std::size_t i, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
}

void appendEscapedText(std::string& out, std::string_view s, Quotes quotes) {
  if (plainText(s, quotes)) {
    out.append(s);
    return;
  }
  std::size_t plain = 0;  // start of the printable run not yet copied
  std::size_t i = 0;
  const auto escapeHere = [&](std::size_t length) {
    out.append(s.substr(plain, i - plain));
    const auto c = static_cast<unsigned char>(s[i]);
    if (length == 2) {
      appendHex(out, "\\u", static_cast<unsigned char>(s[i + 1]), 4);
    } else if (c >= 0x80) {
      appendHex(out, "\\x", c, 2);  // a byte of invalid UTF-8
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      appendControl(out, c);
    }
    i += length;
    plain = i;
  };
  while (i < s.size()) {
    if (i + 8 <= s.size() && allPlain(byte_words::load(s.data() + i), quotes)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8::sequenceLength(s, i);
      if (length == 0) {
        escapeHere(1);
      } else if (isC1(s, i, length)) {
        escapeHere(2);
      } else {
        i += length;
      }
    } else if (!plainByte(c, quotes)) {
      escapeHere(1);
    } else {
      ++i;
    }
  }
  out.append(s.substr(plain));
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  appendEscapedText(out, s, Quotes::escaped);
  return out + "\"";
}

void appendEscaped(std::string& out, std::string_view s) { appendEscapedText(out, s, Quotes::kept); }

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s);
  return out;
}

}  // namespace ostvane::text
