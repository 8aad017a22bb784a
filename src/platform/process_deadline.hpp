#pragma once
// The end of a child run that has a time limit: its output read and its end awaited until the
// limit, then its whole process group ended. Private to process.cpp.

#include <sys/types.h>

#include <chrono>
#include <string>

#include "platform/error.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace ostvane::process {

// How long a child whose limit passed has to end on SIGTERM before its group gets SIGKILL.
inline constexpr std::chrono::seconds kTerminationGrace{5};

// Reads once from fd into the string's own spare room, never zero-filled first: a short output
// costs one 16 KiB allocation, a long one grows by doubling. The bytes read, 0 at the end, or -1
// with errno set.
ssize_t readInto(int fd, std::string& out);

// Reaps the child and tells how it ended ("wait: no child processes" when that cannot be learnt).
Result<Exit> waitFor(pid_t pid);

// Reads the output of a child that leads its own process group, and waits for it, until
// limit has passed. Past it, the group (the program and everything it started that did not
// leave the group) gets SIGTERM, then SIGKILL once kTerminationGrace has passed or the program
// has ended and its output is closed, and the run fails with "df timed out after 10s". The
// child is always reaped, and its group is passed the agent's ending signals until then.
Result<Completed> finishWithin(const std::string& program, pid_t pid, UniqueFd reader, std::chrono::seconds limit);

}  // namespace ostvane::process
