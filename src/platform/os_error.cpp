/*
 * Words errno values through glibc's untranslated descriptions, so the texts stay the same in
 * every locale.
 */
#include "platform/os_error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace ostvane::os {

std::string errnoText(int err) {
  const char* description = strerrordesc_np(err);
  if (description == nullptr) return fmt::format("errno {}", err);
  std::string text(description);
  // Lowers an ASCII capital at the start only: "Permission denied" becomes "permission denied".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error pathError(std::string_view operation, std::string_view path, int err) {
  std::string reason = errnoText(err);
  return Error(fmt::format("{} {}: {}", operation, path, reason), Error(reason, err));
}

}  // namespace ostvane::os
