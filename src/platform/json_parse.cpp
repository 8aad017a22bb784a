// Reading the first JSON value of a text into a tree that keeps every key in document order,
// duplicates included, so that the field-matching rules can let the last matching key win. The
// parser's events build the agent's own tree directly.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace ostvane::json {
namespace {

// How the error text names a byte: 'x', '"', '\'', '\n', '\x01'.
std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'': return R"('\'')";
    case '\n': return R"('\n')";
    case '\r': return R"('\r')";
    case '\t': return R"('\t')";
    case '\\': return R"('\\')";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[c >> 4] + kHex[c & 15] + "'";
}

// What the parser was looking for, in the words of the error texts. A literal that fails at its
// first byte was never a literal: the parser's context names what was expected instead.
std::string_view contextOf(std::string_view what, std::string_view token) {
  if (what.find("invalid string") != std::string_view::npos) return "in string literal";
  if (what.find("invalid literal") != std::string_view::npos && token.size() > 1) return "in literal";
  if (what.find("invalid number") != std::string_view::npos) return "in numeric literal";
  if (what.find("parsing object key") != std::string_view::npos) {
    return "looking for beginning of object key string";
  }
  if (what.find("parsing object separator") != std::string_view::npos) return "after object key";
  if (what.find("parsing object") != std::string_view::npos) {
    return "after object key:value pair";
  }
  if (what.find("parsing array") != std::string_view::npos) return "after array element";
  return "looking for beginning of value";
}

using Parser = nlohmann::json;

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() { return add(Document()); }
  bool boolean(bool value) { return add(Document(value)); }
  bool number_integer(Parser::number_integer_t value) { return add(Document(value)); }
  bool number_unsigned(Parser::number_unsigned_t value) { return add(Document(value)); }
  bool number_float(Parser::number_float_t value, const std::string& /*literal*/) { return add(Document(value)); }
  bool string(std::string& value) { return add(Document(std::move(value))); }
  bool binary(Parser::binary_t& /*value*/) { return add(Document()); }  // not in JSON text
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t /*elements*/) { return open(Document::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Document::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
    const std::string_view what = ex.what();
    // The position counts the end of input as one more character read.
    if (what.find("number overflow") != std::string_view::npos) {
      error_ = Error("json: cannot unmarshal number " + token + " into value of type float64");
    } else if (position > text_.size() || position == 0) {
      error_ = Error("unexpected end of JSON input");
    } else {
      const auto c = static_cast<unsigned char>(text_[position - 1]);
      error_ = Error("invalid character " + quoteChar(c) + " " + std::string(contextOf(what, token)));
    }
    return false;
  }

  Document& root() { return root_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  // Each value counts against the document's bound before it is built.
  bool counted() {
    if (++values_ <= kMaxValues) return true;
    error_ = Error("JSON document has more than " + std::to_string(kMaxValues) + " values");
    return false;
  }

  bool add(Document value) {
    if (!counted()) return false;
    place(std::move(value));
    return true;
  }

  // Appends to the innermost container, or makes the value the root.
  Document* place(Document value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Document& parent = *stack_.back();
    if (parent.isArray()) return &parent.append(std::move(value));
    return &parent.append(std::move(key_), std::move(value));
  }

  bool open(Document container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    if (!counted()) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  Document root_;
  std::vector<Document*> stack_;
  std::size_t values_ = 0;
  std::string key_;
  std::optional<Error> error_;
};

Result<Document> parseValid(std::string_view text) {
  TreeBuilder builder(text);
  bool parsed = false;
  try {
    parsed = Parser::sax_parse(text.begin(), text.end(), &builder, Parser::input_format_t::json, /*strict=*/false);
  } catch (const Parser::exception& e) {
    return fail(std::string("invalid JSON: ") + e.what());
  }
  if (!parsed) {
    if (builder.error()) return fail(*builder.error());
    return fail("unexpected end of JSON input");
  }
  return std::move(builder.root());
}

}  // namespace

// Running out of memory fails the document, once the partial tree is gone.
Result<Document> parseFirst(std::string_view text) {
  try {
    // Invalid UTF-8 inside strings reads as U+FFFD rather than failing the whole body.
    if (utf8::isValid(text)) return parseValid(text);
    return parseValid(utf8::replaceInvalid(text));
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to read a JSON document of " + std::to_string(text.size()) + " bytes");
  }
}

Any toAny(const Document& value) {
  switch (value.kind()) {
    case Document::Kind::object: {
      Any::Object members;
      members.reserve(value.members().size());
      for (const auto& [name, item] : value.members()) members.emplace_back(name, toAny(item));
      return Any::object(std::move(members));
    }
    case Document::Kind::array: {
      Any::Array items;
      items.reserve(value.items().size());
      for (const Document& item : value.items()) items.push_back(toAny(item));
      return Any::array(std::move(items));
    }
    case Document::Kind::integer:
    case Document::Kind::unsignedInteger: return value.asDouble();
    default: return value;
  }
}

}  // namespace ostvane::json
