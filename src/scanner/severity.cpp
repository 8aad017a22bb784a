/*
 * Rates an update by looking for fixed words in the lowercased repository and package names, from
 * the gravest level down, so the first match decides and a name without a match is low.
 */
#include "scanner/severity.hpp"

#include <array>

#include "platform/text.hpp"

namespace ostvane::scanner {
namespace {

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string determineSeverity(std::string_view repository, std::string_view packageName,
                              std::string_view /*availableVersion*/) {
  const std::string repo = text::toLower(repository);
  const std::string name = text::toLower(packageName);
  // Substring tests on purpose: "go" also matches mongodb, "bash" bash-completion.
  if (containsAny(repo, std::array<std::string_view, 2>{"security", "updates"})) return "critical";
  // Must stay ahead of the weaker lists: python3-cryptography contains both "crypto" and "python",
  // and is critical because this test runs first.
  if (containsAny(name, std::array<std::string_view, 5>{"security", "selinux", "crypto", "openssl", "gnutls"})) {
    return "critical";
  }
  if (containsAny(name, std::array<std::string_view, 1>{"kernel"})) return "important";
  if (containsAny(name, std::array<std::string_view, 4>{"glibc", "systemd", "bash", "coreutils"})) {
    return "important";
  }
  // Reached only by names that matched no graver word.
  if (containsAny(name, std::array<std::string_view, 5>{"gcc", "python", "nodejs", "java", "go"})) {
    return "moderate";
  }
  return "low";
}

}  // namespace ostvane::scanner
