#pragma once
// The process groups of running time-limited children. Such a child leads a group of its own,
// which Ctrl-C at the terminal, a closed terminal and a kill of the agent do not reach; while
// one runs, a signal that ends the agent is passed on to its group first, so that no program
// goes on unwatched after the agent, past the time limit that only the agent enforces. Private
// to process.cpp.

#include <sys/types.h>

namespace ostvane::process {

// The group's leader has just started; called with every signal blocked, so that none can end
// the agent between the start and this.
void passEndingSignalsTo(pid_t group);

// Before the group's leader is reaped, after which its number may be another's.
void stopPassingEndingSignalsTo(pid_t group);

}  // namespace ostvane::process
