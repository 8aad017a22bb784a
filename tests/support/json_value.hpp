#pragma once
// A JSON document as the tests read the agent's bodies and files back: parsed by a reader of
// the tests' own, never the agent's, so that a fault of the agent's reader cannot hide one of
// its writer. The parser stays in the source file; this header is all a test compiles.
//
//   auto body = JsonValue::parse(server.requests()[0].body);
//   EXPECT_EQ(body["result"], "success");
//   EXPECT_EQ(body["exit_code"], 0);
//   EXPECT_EQ(body["metadata"], JsonValue::parse(R"({"reboot_required":"true"})"));
//
// A member or element that is not there reads as absent (unequal to null); comparing it with
// anything but another absent value is false, as is comparing values of different kinds.

#include <concepts>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostvane::testing {

class JsonValue {
 public:
  enum class Kind { absent, null, boolean, number, string, array, object };

  JsonValue() = default;  // absent
  // The document of the whole text; text that is not one JSON value fails the running test and
  // reads as absent.
  static JsonValue parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  // The members of an object or the elements of an array; 0 for any other kind.
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool contains(std::string_view key) const;
  const JsonValue& operator[](std::string_view key) const;  // absent unless an object has it
  const JsonValue& operator[](std::size_t index) const;     // absent unless an array has it
  std::vector<JsonValue>::const_iterator begin() const { return elements_.begin(); }
  std::vector<JsonValue>::const_iterator end() const { return elements_.end(); }
  // The text of a string value; any other kind fails the running test and reads as "".
  const std::string& string() const;
  // The texts of an array of strings; anything else fails the running test and reads as none.
  std::vector<std::string> strings() const;
  // Compact, object members in key order, "<absent>" for absent: for failure messages.
  std::string text() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b) = default;
  friend bool operator==(const JsonValue& v, const char* s) { return v.kind_ == Kind::string && v.string_ == s; }
  friend bool operator==(const JsonValue& v, std::string_view s) { return v.kind_ == Kind::string && v.string_ == s; }
  friend bool operator==(const JsonValue& v, bool b) { return v.kind_ == Kind::boolean && v.boolean_ == b; }
  template <typename Number>
    requires(std::integral<Number> || std::floating_point<Number>) && (!std::same_as<Number, bool>)
  friend bool operator==(const JsonValue& v, Number n) {
    return v.kind_ == Kind::number && v.number_ == static_cast<long double>(n);
  }
  friend std::ostream& operator<<(std::ostream& out, const JsonValue& v) { return out << v.text(); }

 private:
  Kind kind_ = Kind::absent;
  bool boolean_ = false;
  long double number_ = 0;  // holds every 64-bit integer exactly, and every double
  std::string string_;
  std::vector<JsonValue> elements_;
  std::map<std::string, JsonValue, std::less<>> members_;

  friend struct JsonValueReader;
};

}  // namespace ostvane::testing
