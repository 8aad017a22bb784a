/*
 * Decides whether a word is acceptable as one package or image name, using anchored patterns for
 * Debian and RPM names and plain string tests for images.
 */
#include "installer/package_names.hpp"

#include <string>

#include "platform/regex.hpp"

namespace ostvane::installer {

// "libc6:amd64=2.36-9" splits into name, architecture and version; "vim-" fails because each
// part's last character class lacks "-".
const std::string_view DebianPackagePattern =
    "[a-z0-9]([a-z0-9+.-]*[a-z0-9+.])?(:[a-z0-9]([a-z0-9-]*[a-z0-9])?)?(=[0-9]([a-zA-Z0-9.+~:-]*[a-zA-Z0-9.+~:])?)?";

namespace {

// "$" is the very end here (no newline before it), as in the sudo rules.
const Pattern wholeDebianName("^(" + std::string(DebianPackagePattern) + ")$");
// The lookbehind tests only the very end: "foo.rpm" is refused, "foo.rpm-1" passes.
const Pattern wholeRPMName(R"(^[A-Za-z0-9][A-Za-z0-9._+~^]*(-([0-9]+:)?[A-Za-z0-9._+~^]+)*(?<!\.[Rr][Pp][Mm])$)");

}  // namespace

bool isDebianPackageName(std::string_view name) { return wholeDebianName.matches(name); }

bool isRPMPackageName(std::string_view name) { return wholeRPMName.matches(name); }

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
