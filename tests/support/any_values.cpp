/*
 * Turns JSON text into the agent's value maps, and values back into text through its own writer.
 */
#include "support/any_values.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ostvane::testing {
namespace {

template <class Write>
std::string written(Write write) {
  // A writer error fails the test without stopping it, and the result is then empty.
  json::Writer w;
  write(w);
  auto text = w.finish();
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

}  // namespace

json::AnyMap anyMap(std::string_view text) {
  auto doc = json::parseFirst(text);
  EXPECT_TRUE(doc && (doc->isObject() || doc->isNull())) << text;
  // Unreadable text gives no map, just as null does; "{}" gives an empty map instead.
  if (!doc || !doc->isObject()) return std::nullopt;
  std::map<std::string, json::Any> map;
  for (const auto& [key, value] : doc->members()) map[key] = json::toAny(value);
  return map;
}

std::string compactJSON(const json::Any& value) {
  return written([&](json::Writer& w) { w.any(value); });
}

std::string compactJSON(const json::AnyMap& value) {
  return written([&](json::Writer& w) { w.map(value); });
}

std::string compactJSON(const json::StringList& value) {
  return written([&](json::Writer& w) { w.list(value); });
}

}  // namespace ostvane::testing
