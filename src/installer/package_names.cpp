#include "installer/package_names.hpp"

#include <string>

#include "platform/regex.hpp"

namespace ostvane::installer {

const std::string_view DebianPackagePattern =
    "[a-z0-9]([a-z0-9+.-]*[a-z0-9+.])?(:[a-z0-9]([a-z0-9-]*[a-z0-9])?)?(=[0-9]([a-zA-Z0-9.+~:-]*[a-zA-Z0-9.+~:])?)?";

bool isDebianPackageName(std::string_view name) {
  // "$" is the very end here (no newline before it), as in the sudo rules.
  static const Regex whole("^(" + std::string(DebianPackagePattern) + ")$");
  return whole.matches(name);
}

bool isRPMPackageName(std::string_view name) {
  static const Regex whole(R"(^[A-Za-z0-9][A-Za-z0-9._+~^]*(-([0-9]+:)?[A-Za-z0-9._+~^]+)*(?<!\.[Rr][Pp][Mm])$)");
  return whole.matches(name);
}

bool isDockerReference(std::string_view reference) {
  return !reference.starts_with('-') && reference.find("://") == std::string_view::npos;
}

const std::string* firstRefusedName(const std::vector<std::string>& names, bool (*grammar)(std::string_view)) {
  for (const auto& name : names) {
    if (!name.empty() && !grammar(name)) return &name;
  }
  return nullptr;
}

}  // namespace ostvane::installer
