#pragma once
// The standard base64 alphabet with padding: the form of Basic credentials and of the "auth"
// entries of a Docker client configuration.

#include <optional>
#include <string>
#include <string_view>

namespace ostvane::scanner {

std::string base64Encode(std::string_view bytes);
// The bytes, or nothing when the text is not base64 (padding may be left out).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ostvane::scanner
