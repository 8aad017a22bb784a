#pragma once
// The agent's own JSON value. As a document read from text, an object keeps every key in
// document order, repeated ones included, for the field-matching rules. As a value of a "map of
// any JSON value", an object holds each key once, sorted by bytes, and every number is written
// as a double. A tree frees itself through its destructors, one level of recursion per level of
// nesting, without allocating.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostvane::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  // In the order of the alternatives of data_.
  enum class Kind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  template <std::signed_integral Int>
  Value(Int value) : data_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral UInt>
    requires(!std::same_as<UInt, bool>)
  Value(UInt value) : data_(static_cast<std::uint64_t>(value)) {}
  Value(double value) : data_(value) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}

  static Value array(Array items = {});
  // An object of a map of any value: sorted by key bytes, the last of a repeated key kept.
  static Value object(Object members = {});

  // Adds an element to an array, or a member after the others of an object (as a document has
  // it, repeated keys included); the new value, in its place.
  Value& append(Value item);
  Value& append(std::string key, Value value);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  bool isNumber() const { return kind() == Kind::integer || kind() == Kind::unsignedInteger || kind() == Kind::floating; }
  bool isString() const { return kind() == Kind::string; }
  bool isArray() const { return kind() == Kind::array; }
  bool isObject() const { return kind() == Kind::object; }

  // Each for its own kind only; asDouble for every number.
  bool asBool() const { return std::get<bool>(data_); }
  std::int64_t asInt64() const { return std::get<std::int64_t>(data_); }
  std::uint64_t asUint64() const { return std::get<std::uint64_t>(data_); }
  double asDouble() const;
  const std::string& asString() const { return std::get<std::string>(data_); }
  const Array& items() const { return std::get<Array>(data_); }
  const Object& members() const { return std::get<Object>(data_); }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

}  // namespace ostvane::json
