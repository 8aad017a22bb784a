// Reading the first JSON value of a text into a tree that keeps every key in document order,
// duplicates included, so that the field-matching rules can let the last matching key win.

#include <cmath>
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

class TreeBuilder {
 public:
  using Number = Document::number_float_t;

  explicit TreeBuilder(std::string_view text) : text_(text) {}
  // A tree left behind by a failure, memory exhausted included.
  ~TreeBuilder() { dismantle(root_); }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  bool null() { return add(Document(nullptr)); }
  bool boolean(bool value) { return add(Document(value)); }
  bool number_integer(Document::number_integer_t value) { return add(Document(value)); }
  bool number_unsigned(Document::number_unsigned_t value) { return add(Document(value)); }
  bool number_float(Number value, const std::string& /*literal*/) { return add(Document(value)); }
  bool string(std::string& value) { return add(Document(std::move(value))); }
  bool binary(Document::binary_t& /*value*/) { return add(Document(nullptr)); }  // not in JSON text
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool start_object(std::size_t /*elements*/) { return open(Document::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Document::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) {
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
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    place(std::move(value));
    return true;
  }

  // Appends to the innermost container; an object keeps repeated keys as separate entries.
  Document* place(Document value) {
    Document& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Document::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& entries = static_cast<std::vector<std::pair<const std::string, Document>>&>(
        parent.get_ref<Document::object_t&>());
    entries.emplace_back(std::move(key_), std::move(value));
    return &entries.back().second;
  }

  bool open(Document container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    if (!counted()) return false;
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
    } else {
      stack_.push_back(place(std::move(container)));
    }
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
    parsed = Document::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                 /*strict=*/false);
  } catch (const Document::exception& e) {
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

namespace {

// Builds each value in its place in the result, so that a failure leaves one partial tree.
void convertInto(const Document& value, Any& out) {
  switch (value.type()) {
    case Document::value_t::object:
      out = Any::object();
      for (const auto& [name, item] : value.items()) convertInto(item, out[name]);
      return;
    case Document::value_t::array: {
      out = Any::array();
      auto& items = out.get_ref<Any::array_t&>();
      items.reserve(value.size());
      for (const auto& item : value) convertInto(item, items.emplace_back());
      return;
    }
    case Document::value_t::number_integer:
      out = static_cast<double>(value.get<Document::number_integer_t>());
      return;
    case Document::value_t::number_unsigned:
      out = static_cast<double>(value.get<Document::number_unsigned_t>());
      return;
    case Document::value_t::number_float: out = value.get<double>(); return;
    case Document::value_t::string: out = value.get_ref<const std::string&>(); return;
    case Document::value_t::boolean: out = value.get<bool>(); return;
    default: out = nullptr; return;
  }
}

}  // namespace

Any toAny(const Document& value) {
  Any out;
  try {
    convertInto(value, out);
  } catch (const std::bad_alloc&) {
    dismantle(out);
    throw;
  }
  return out;
}

}  // namespace ostvane::json
