#pragma once
// What became of the processes a stub program recorded, for tests that end a run and check
// that nothing it started is left.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostvane::testing {

// The pids a stub wrote to its record, one a line.
std::vector<pid_t> recordedPids(const std::string& file);

// "gone" once the process is reaped, "zombie" once it has ended unreaped (left to a new parent),
// "running" when it still runs after two seconds: a process killed by a signal takes a moment to die.
std::string stateOf(pid_t pid);

}  // namespace ostvane::testing
