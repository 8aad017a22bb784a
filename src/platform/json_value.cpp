// The agent's own JSON value: building and reading it.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "platform/json_value.hpp"

namespace ostvane::json {

// kind_ says which member is alive. Strings and containers are built with placement new because no
// object exists there yet to assign to. Copying a container copies the whole tree below it.
Value::Value(const Value& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::boolean: boolean_ = other.boolean_; break;
    case Kind::integer: integer_ = other.integer_; break;
    case Kind::unsignedInteger: unsigned_ = other.unsigned_; break;
    case Kind::floating: floating_ = other.floating_; break;
    case Kind::string: new (&string_) std::string(other.string_); break;
    case Kind::array: new (&array_) Array(other.array_); break;
    case Kind::object: new (&object_) Object(other.object_); break;
    case Kind::null: break;
  }
}

Value::Value(Value&& other) noexcept { take(std::move(other)); }

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old value is touched, so a bad_alloc leaves this value as it
  // was, and other may sit inside it.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old value may hold the new one: it goes only once the new one is in place.
    Value old(std::move(*this));
    // take needs an empty target: moving into old has just left this value null.
    take(std::move(other));
  }
  return *this;
}

Value::~Value() { destroy(); }

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::string: string_.~basic_string(); break;
    case Kind::array: array_.~Array(); break;
    case Kind::object: object_.~Object(); break;
    default: break;
  }
  kind_ = Kind::null;
}

// Moves other's contents into this value, which holds nothing; other is left null.
void Value::take(Value&& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::boolean: boolean_ = other.boolean_; break;
    case Kind::integer: integer_ = other.integer_; break;
    case Kind::unsignedInteger: unsigned_ = other.unsigned_; break;
    case Kind::floating: floating_ = other.floating_; break;
    case Kind::string: new (&string_) std::string(std::move(other.string_)); break;
    case Kind::array: new (&array_) Array(std::move(other.array_)); break;
    case Kind::object: new (&object_) Object(std::move(other.object_)); break;
    case Kind::null: break;
  }
  // A moved-from string or container is still a live object, so its destructor must run before the
  // kind becomes null.
  other.destroy();
}

const Value& Value::expect(Kind kind) const {
  // A kind mismatch ends the process instead of returning an error, so the kind must be known
  // beforehand.
  if (kind_ != kind) std::abort();
  return *this;
}

Value Value::array(Array items) {
  Value value;
  value.kind_ = Kind::array;
  new (&value.array_) Array(std::move(items));
  return value;
}

Value Value::object(Object members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of a run of equal keys, the last (in the order given) stays.
  auto kept = members.begin();
  // Given b:1, a:2, b:3, the stable sort makes a:2, b:1, b:3. Here b:1 is skipped because the next
  // key is equal, b:3 moves into its slot, and the leftover tail is erased.
  for (auto it = members.begin(); it != members.end(); ++it) {
    const auto next = std::next(it);
    if (next != members.end() && next->first == it->first) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  members.erase(kept, members.end());
  Value value;
  value.kind_ = Kind::object;
  new (&value.object_) Object(std::move(members));
  return value;
}

Value& Value::append(Value item) {
  if (kind_ != Kind::array) std::abort();
  // The reference holds until the next append to this array, which may move its elements.
  // TreeBuilder can keep such pointers because only the innermost open container grows.
  return array_.emplace_back(std::move(item));
}

Value& Value::append(std::string key, Value value) {
  if (kind_ != Kind::object) std::abort();
  // Unlike object(), this neither sorts nor drops repeated keys, so a parsed document keeps its
  // order and ObjectReader can let the last match win.
  return object_.emplace_back(std::move(key), std::move(value)).second;
}

double Value::asDouble() const {
  switch (kind()) {
    // Beyond 2^53 the result may be rounded: 9007199254740993 gives 9007199254740992.
    case Kind::integer: return static_cast<double>(asInt64());
    case Kind::unsignedInteger: return static_cast<double>(asUint64());
    default: return expect(Kind::floating).floating_;
  }
}

}  // namespace ostvane::json
