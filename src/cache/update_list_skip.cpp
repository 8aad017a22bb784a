#include "cache/update_list_skip.hpp"

#include <array>
#include <cstddef>

#include "platform/text.hpp"

namespace ostvane::cache {
namespace {

// The bytes that open a string or open or close a container.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (char c : {'"', '[', ']', '{', '}'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// A cursor that steps over JSON values by their strings and brackets, without parsing them.
class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  bool next(char c) {
    skipSpaces();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take(char c) {
    if (!next(c)) return false;
    ++at_;
    return true;
  }

  // The raw bytes of the string at the cursor, escapes left as they are.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    if (!skipStringRest()) return std::nullopt;
    return text_.substr(start, at_ - 1 - start);
  }

  // Steps over one value; false when the text ends inside it or no value starts here.
  bool value() {
    skipSpaces();
    if (at_ == text_.size()) return false;
    const char first = text_[at_];
    if (first == '"') return string().has_value();
    if (first == '[' || first == '{') return skipContainer();
    const std::size_t start = at_;
    while (at_ < text_.size() && !isSpace(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
           text_[at_] != ']') {
      ++at_;
    }
    return at_ > start;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipSpaces() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // From just after an opening quote to just after the closing one: the first quote not
  // escaped, that is one after an even run of backslashes.
  bool skipStringRest() {
    const std::size_t start = at_;
    for (std::size_t from = at_;;) {
      const std::size_t quote = text_.find('"', from);
      if (quote == std::string_view::npos) return false;
      std::size_t backslashes = 0;
      while (quote - backslashes > start && text_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) {
        at_ = quote + 1;
        return true;
      }
      from = quote + 1;
    }
  }

  // Brackets are counted, not paired by kind: the parser judges any text this lets through.
  bool skipContainer() {
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (!kStructural[static_cast<unsigned char>(c)]) continue;
      if (c == '"') {
        if (!skipStringRest()) return false;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (--depth == 0) {
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> withoutUpdateLists(std::string_view text) {
  Skimmer skim(text);
  if (!skim.take('{') || skim.next('}')) return std::nullopt;
  std::string reduced;
  std::size_t copied = 0;  // text before this is in reduced
  do {
    const auto key = skim.string();
    if (!key || !skim.take(':')) return std::nullopt;
    const bool list = skim.next('[');
    const std::size_t start = skim.at();
    if (!skim.value()) return std::nullopt;
    if (list && text::equalFold(*key, "updates")) {
      reduced.append(text.substr(copied, start - copied));
      reduced += "null";
      copied = skim.at();
    }
  } while (skim.take(','));
  if (!skim.take('}') || copied == 0) return std::nullopt;
  reduced.append(text.substr(copied));
  return reduced;
}

}  // namespace ostvane::cache
