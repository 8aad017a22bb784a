#pragma once
// Maps of any JSON value the way the tests write them: command parameters from JSON text, and
// the agent's compact text of a value for comparisons and traces.

#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace ostvane::testing {

// The members of a JSON object, numbers as doubles, as the loop reads a command's parameters;
// null is no parameters at all.
json::AnyMap anyMap(std::string_view text);

// The text the agent's writer makes of the value, compact.
std::string compactJSON(const json::Any& value);
std::string compactJSON(const json::AnyMap& value);
std::string compactJSON(const json::StringList& value);

}  // namespace ostvane::testing
