/*
 * Parses text with nlohmann::json and copies the result recursively into a JsonValue tree, so
 * lookups and comparisons never touch the library's types. Printing goes the other way, rebuilding
 * a library document and dumping it. Misuse is reported as a non-fatal test failure followed by an
 * empty or absent result, so the test runs on.
 */
#include "support/json_value.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostvane::testing {

// Converts in both directions; a friend of JsonValue, so that the public header need not mention
// the library's type.
struct JsonValueReader {
  static JsonValue from(const nlohmann::json& doc) {
    JsonValue value;
    switch (doc.type()) {
      case nlohmann::json::value_t::null:
        value.kind_ = JsonValue::Kind::null;
        break;
      case nlohmann::json::value_t::boolean:
        value.kind_ = JsonValue::Kind::boolean;
        value.boolean_ = doc.get<bool>();
        break;
      case nlohmann::json::value_t::number_integer:
        value.kind_ = JsonValue::Kind::number;
        value.number_ = static_cast<long double>(doc.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        value.kind_ = JsonValue::Kind::number;
        value.number_ = static_cast<long double>(doc.get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        value.kind_ = JsonValue::Kind::number;
        value.number_ = doc.get<double>();
        break;
      case nlohmann::json::value_t::string:
        value.kind_ = JsonValue::Kind::string;
        value.string_ = doc.get<std::string>();
        break;
      case nlohmann::json::value_t::array:
        value.kind_ = JsonValue::Kind::array;
        for (const auto& element : doc) value.elements_.push_back(from(element));
        break;
      case nlohmann::json::value_t::object:
        value.kind_ = JsonValue::Kind::object;
        for (const auto& [key, member] : doc.items()) value.members_.emplace(key, from(member));
        break;
      default:  // binary and discarded values: no JSON text makes them
        break;
    }
    return value;
  }

  static nlohmann::json to(const JsonValue& value) {
    switch (value.kind_) {
      case JsonValue::Kind::absent:
      // JSON has no form for absent, so it becomes null; text() handles an absent value itself
      // before coming here.
      case JsonValue::Kind::null:
        return nullptr;
      case JsonValue::Kind::boolean:
        return value.boolean_;
      case JsonValue::Kind::number:
        // Whole numbers go out as integers, so 2.0 prints as 2, while 2.5 takes the double below.
        if (value.number_ == static_cast<long double>(static_cast<std::int64_t>(value.number_))) {
          return static_cast<std::int64_t>(value.number_);
        }
        return static_cast<double>(value.number_);
      case JsonValue::Kind::string:
        return value.string_;
      case JsonValue::Kind::array: {
        // Created as an array explicitly, because a default json value would print an empty one as
        // null.
        auto out = nlohmann::json::array();
        for (const auto& element : value.elements_) out.push_back(to(element));
        return out;
      }
      case JsonValue::Kind::object: {
        auto out = nlohmann::json::object();
        for (const auto& [key, member] : value.members_) out[key] = to(member);
        return out;
      }
    }
    return nullptr;
  }
};

JsonValue JsonValue::parse(std::string_view text) {
  // The false turns exceptions off: bad text gives a discarded value, checked next.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    ADD_FAILURE() << "not one JSON value: " << text;
    return {};
  }
  return JsonValueReader::from(doc);
}

std::size_t JsonValue::size() const {
  if (kind_ == Kind::array) return elements_.size();
  if (kind_ == Kind::object) return members_.size();
  return 0;
}

// Only objects fill members_, so other kinds answer false without a check of the kind.
bool JsonValue::contains(std::string_view key) const { return members_.find(key) != members_.end(); }

const JsonValue& JsonValue::operator[](std::string_view key) const {
  // Static because a reference to it is returned. It also lets lookups be chained: body["a"]["b"]
  // is absent when "a" is missing.
  static const JsonValue absent;
  auto found = members_.find(key);
  return found == members_.end() ? absent : found->second;
}

const JsonValue& JsonValue::operator[](std::size_t index) const {
  static const JsonValue absent;
  return index < elements_.size() ? elements_[index] : absent;
}

const std::string& JsonValue::string() const {
  if (kind_ != Kind::string) ADD_FAILURE() << "not a JSON string: " << text();
  return string_;
}

std::vector<std::string> JsonValue::strings() const {
  std::vector<std::string> out;
  for (const auto& element : elements_) {
    // Stopping early leaves out shorter than elements_, which the check below reports: ["a",1,"b"]
    // yields 1 text against 3 elements. The kind is checked too, since a non-array has no elements
    // and would match at 0.
    if (element.kind_ != Kind::string) break;
    out.push_back(element.string_);
  }
  if (kind_ != Kind::array || out.size() != elements_.size()) {
    ADD_FAILURE() << "not a JSON array of strings: " << text();
    return {};
  }
  return out;
}

std::string JsonValue::text() const {
  if (kind_ == Kind::absent) return "<absent>";
  return JsonValueReader::to(*this).dump();
}

}  // namespace ostvane::testing
