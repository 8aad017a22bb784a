#pragma once
// The words each package tool reads as one package of its repositories and nothing else. A
// word outside its tool's grammar could change what the command does: apt-get reads a trailing
// "-" as "remove", and both tools read paths (and dnf URLs) as local packages whose scripts run
// as root. The installers and the executor refuse such a word before anything runs.

#include <string>
#include <string_view>
#include <vector>

namespace ostvane::installer {

// A Debian package as apt-get reads it, written so that it means the same as a POSIX extended
// expression (the sudo rules of packaging/sudoers use this very text) and as a PCRE2 pattern:
//
//   name     a lower-case letter or digit, then lower-case letters, digits, "+", "." and "-",
//            never ending in "-" (apt-get would read the "-" as "remove")
//   :arch    optional; lower-case letters, digits and "-", starting with a letter or digit,
//            never ending in "-"
//   =version optional; starting with a digit, then letters, digits, ".", "+", "~", ":" and
//            "-", never ending in "-"
//
// No "/": apt-get reads "name/release" as a target release and a word starting with "/" or
// "." as a file. A trailing "+" ("g++") stays allowed: it is part of real names, and apt-get
// reads it as "install" at worst.
extern const std::string_view DebianPackagePattern;

bool isDebianPackageName(std::string_view name);

// An RPM package as dnf reads it from its repositories: name[-version[-release]][.arch], with
// an epoch "N:" right after a "-" (bash-0:5.2.15-1.fc38.x86_64):
//
//   a letter or digit, then pieces of letters, digits, ".", "_", "+", "~" and "^", joined by
//   single "-", where a piece after a "-" may begin with an epoch (digits and ":"), and the
//   whole never ending in ".rpm" in any letter case
//
// So no "/" or "://" (dnf fetches or reads a package from a URL or path), no "@" (groups and
// modules), no glob characters, parentheses, comparisons or white space (provides and
// patterns), and no leading "-".
bool isRPMPackageName(std::string_view name);

// A container image reference as the image installer passes it: not starting with "-" and
// holding no "://".
bool isDockerReference(std::string_view reference);

// The first of the names that grammar refuses, or null. An empty name passes: it names nothing
// to either tool, which skips it, and a list of names keeps one as it came.
const std::string* firstRefusedName(const std::vector<std::string>& names, bool (*grammar)(std::string_view));

}  // namespace ostvane::installer
