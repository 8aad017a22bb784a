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
#include <vector>

namespace ostvane::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  enum class Kind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, array, object };

  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool value) noexcept : kind_(Kind::boolean), boolean_(value) {}
  template <std::signed_integral Int>
  Value(Int value) noexcept : kind_(Kind::integer), integer_(value) {}
  template <std::unsigned_integral UInt>
    requires(!std::same_as<UInt, bool>)
  Value(UInt value) noexcept : kind_(Kind::unsignedInteger), unsigned_(value) {}
  Value(double value) noexcept : kind_(Kind::floating), floating_(value) {}
  Value(std::string value) noexcept : kind_(Kind::string), string_(std::move(value)) {}
  Value(std::string_view value) : kind_(Kind::string), string_(value) {}
  Value(const char* value) : kind_(Kind::string), string_(value) {}

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value array(Array items = {});
  // An object of a map of any value: sorted by key bytes, the last of a repeated key kept.
  static Value object(Object members = {});

  // Adds an element to an array, or a member after the others of an object (as a document has
  // it, repeated keys included); the new value, in its place.
  Value& append(Value item);
  Value& append(std::string key, Value value);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  bool isBool() const { return kind_ == Kind::boolean; }
  bool isNumber() const { return kind_ == Kind::integer || kind_ == Kind::unsignedInteger || kind_ == Kind::floating; }
  bool isString() const { return kind_ == Kind::string; }
  bool isArray() const { return kind_ == Kind::array; }
  bool isObject() const { return kind_ == Kind::object; }

  // Each for its own kind only (checked); asDouble for every number.
  bool asBool() const { return expect(Kind::boolean).boolean_; }
  std::int64_t asInt64() const { return expect(Kind::integer).integer_; }
  std::uint64_t asUint64() const { return expect(Kind::unsignedInteger).unsigned_; }
  double asDouble() const;
  const std::string& asString() const { return expect(Kind::string).string_; }
  const Array& items() const { return expect(Kind::array).array_; }
  const Object& members() const { return expect(Kind::object).object_; }

 private:
  // This value when it is of the kind; a misuse ends the process.
  const Value& expect(Kind kind) const;
  void destroy() noexcept;
  void take(Value&& other) noexcept;

  // A tagged union rather than a variant: copying and freeing a deep tree then costs few stack
  // frames a level, even in a build without inlining.
  Kind kind_ = Kind::null;
  union {
    bool boolean_;
    std::int64_t integer_;
    std::uint64_t unsigned_;
    double floating_;
    std::string string_;
    Array array_;
    Object object_;
  };
};

}  // namespace ostvane::json
