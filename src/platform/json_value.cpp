// The agent's own JSON value: building and reading it.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "platform/json_value.hpp"

namespace ostvane::json {

Value Value::array(Array items) {
  Value value;
  value.data_ = std::move(items);
  return value;
}

Value Value::object(Object members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of a run of equal keys, the last (in the order given) stays.
  auto kept = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    const auto next = std::next(it);
    if (next != members.end() && next->first == it->first) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  members.erase(kept, members.end());
  Value value;
  value.data_ = std::move(members);
  return value;
}

Value& Value::append(Value item) {
  auto& items = std::get<Array>(data_);
  return items.emplace_back(std::move(item));
}

Value& Value::append(std::string key, Value value) {
  auto& members = std::get<Object>(data_);
  return members.emplace_back(std::move(key), std::move(value)).second;
}

double Value::asDouble() const {
  switch (kind()) {
    case Kind::integer: return static_cast<double>(asInt64());
    case Kind::unsignedInteger: return static_cast<double>(asUint64());
    default: return std::get<double>(data_);
  }
}

}  // namespace ostvane::json
