#pragma once
// Child processes: vfork and exec from an argument vector (never a shell), PATH lookup like a
// shell's, standard input from /dev/null or a short text, output captured, waited for without a
// time limit unless the command sets one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ostvane::process {

enum class Capture {
  stdoutOnly,  // standard output captured; standard error goes to /dev/null (never inherited)
  combined,    // standard output and standard error into one buffer, in the order written
};

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it contains a '/'
  Capture capture = Capture::stdoutOnly;
  // Given on standard input, at most kMaxInput bytes (all in the pipe before the child starts,
  // so that writing never waits); empty: /dev/null.
  std::string input;
  // For programs that only read: once it has passed, the child's process group gets SIGTERM,
  // SIGKILL 5 s later, and the run fails with "df timed out after 10s". Absent: the run lasts
  // as long as the program (installs, which are never cut short). A limited child leads a group
  // of its own: a hang-up, Ctrl-C, Ctrl-\ or kill that ends the agent is passed on to it first.
  std::optional<std::chrono::seconds> timeLimit;
};
inline constexpr std::size_t kMaxInput = 4096;

// How a child ended: an exit status or a signal, never folded together.
struct Exit {
  int status = 0;  // meaningful when signal == 0
  int signal = 0;  // the terminating signal, or 0
  bool coreDumped = false;

  bool success() const { return signal == 0 && status == 0; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)": the texts the
  // server and operators read in command results; empty on success.
  std::string describe() const;
};

struct Completed {
  std::string output;
  Exit exit;
  // Ok for a run that succeeded, else its error in describe()'s words ("exit status 100").
  Status status() const;
};

// Finds a program: a name with a '/' is used as given; otherwise each PATH entry in turn (an
// empty entry meaning "."), taking the first executable that is not a directory; one found only
// relative to the current directory is refused, so that a working directory cannot supply sudo
// or apt-get. Errors:
// exec: "dnf": executable file not found in $PATH
// exec: "dnf": cannot run executable found relative to current directory
Result<std::string> lookPath(std::string_view name);

// Starts, captures and waits. A program found on PATH is started from where it was found until
// it cannot be started there any more, then looked up again; so one installed later in an
// earlier directory of PATH takes over then, or at the agent's next start. An error only when
// the program cannot be found or started, when it outlived its time limit, or when how it ended
// cannot be learnt ("wait: no child processes"); a non-zero exit is reported in Completed::exit.
// Children get the agent's environment less its secrets, with the configured proxy (env.hpp).
Result<Completed> run(const Command& command);

// Runs a program for its standard output; a non-zero exit or a signal is the failure
// ("exit status 1"), and so is running past the time limit when one is given.
Result<std::string> output(std::vector<std::string> argv, std::optional<std::chrono::seconds> timeLimit = std::nullopt);

}  // namespace ostvane::process
