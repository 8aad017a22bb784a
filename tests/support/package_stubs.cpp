/*
 * Generates one shell script per tool, beside the .out file it prints and the .calls file it
 * appends to.
 */
#include "support/package_stubs.hpp"

#include <sys/stat.h>

#include "support/capture_file.hpp"

namespace ostvane::testsupport {

// The name becomes a file name and stands inside single quotes in the script, so it must hold
// neither a slash nor a quote.
void PackageStubs::add(const std::string& name, const std::string& output, int exitStatus) {
  dir_.write(name + ".out", output);
  // The fixture text is never put into the script itself.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir_.file(name + ".calls") +
                             "'\n/bin/cat '" + dir_.file(name + ".out") + "'\nexit " +
                             std::to_string(exitStatus) + "\n";
  ::chmod(dir_.write(name, script).c_str(), 0755);
}

std::string PackageStubs::calls(const std::string& name) const {
  return readText(dir_.file(name + ".calls"));
}

}  // namespace ostvane::testsupport
