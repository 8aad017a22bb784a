#pragma once
// The JSON form of the configuration file: keys in field order, optional keys only when set.

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace ostvane::config {

// Two-space indented, no newline at the end.
Result<std::string> encodeConfig(const Config& config);

// Into an empty record: missing keys and nulls stay empty; a wrong type fails the whole file.
Result<Config> decodeConfig(std::string_view text);

}  // namespace ostvane::config
