#pragma once
// The cache file's text without its lists of updates, for a reader that replaces them anyway.
// Private to the cache library.

#include <optional>
#include <string>
#include <string_view>

namespace ostvane::cache {

// The text with the array value of every top-level key that reads as "updates" (exactly or in
// another ASCII letter case, written without escapes) replaced by null, found by its strings and
// brackets alone: what the array holds is neither parsed nor checked. std::nullopt when there is
// no such array or the text is not an object whose members can be told apart that way; the
// caller then parses the text as it is, with the parser's own verdict.
std::optional<std::string> withoutUpdateLists(std::string_view text);

}  // namespace ostvane::cache
