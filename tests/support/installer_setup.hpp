#pragma once
// What the tests of the installers and of the handlers that run them share: a sudo that hands
// its arguments on, as the real one does for root, and a terminal that keeps what the
// installers print.

#include <cstdint>
#include <string>
#include <vector>

#include "support/kept_output.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::testing {

inline void addPassingSudo(StubPrograms& tools) { tools.addScript("sudo", "exec \"$@\""); }

// The arguments of an apt-get run that changes packages as the APT installer builds them: the
// leading words, the lock timeout and conffile options, then the names.
inline std::vector<std::string> aptChanging(std::vector<std::string> leading, const std::vector<std::string>& names = {},
                                            std::int64_t lockTimeoutSeconds = 300) {
  leading.insert(leading.end(), {"-o", "DPkg::Lock::Timeout=" + std::to_string(lockTimeoutSeconds), "-o",
                                 "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"});
  leading.insert(leading.end(), names.begin(), names.end());
  return leading;
}

}  // namespace ostvane::testing
