#pragma once
// SHA-256 through libcrypto, in the "sha256:<hex>" form that content-addressed stores use.

#include <string>
#include <string_view>

namespace ostvane {

// "sha256:" followed by 64 lower-case hex digits.
std::string sha256Digest(std::string_view data);

}  // namespace ostvane
