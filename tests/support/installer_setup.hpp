#pragma once
// What the tests of the installers and of the handlers that run them share: a sudo that hands
// its arguments on, as the real one does for root, and a terminal that keeps what the
// installers print.

#include "support/kept_output.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::testing {

inline void addPassingSudo(StubPrograms& tools) { tools.addScript("sudo", "exec \"$@\""); }

}  // namespace ostvane::testing
