#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_deadline.hpp"
#include "platform/process_groups.hpp"
#include "platform/text.hpp"
#include "platform/unique_fd.hpp"

namespace ostvane::process {
namespace {

// The signal names of Linux, lower case, as a result's "signal: killed" shows them.
constexpr const char* kSignalNames[] = {
    nullptr, "hangup", "interrupt", "quit", "illegal instruction", "trace/breakpoint trap", "aborted",
    "bus error", "floating point exception", "killed", "user defined signal 1", "segmentation fault",
    "user defined signal 2", "broken pipe", "alarm clock", "terminated", "stack fault", "child exited",
    "continued", "stopped (signal)", "stopped", "stopped (tty input)", "stopped (tty output)",
    "urgent I/O condition", "CPU time limit exceeded", "file size limit exceeded", "virtual timer expired",
    "profiling timer expired", "window changed", "I/O possible", "power failure", "bad system call",
};

Error execError(std::string_view name, std::string_view reason) {
  return Error(fmt::format("exec: {}: {}", text::quote(name), reason));
}

// Empty when the file can be run; otherwise why not ("permission denied", "is a directory").
std::string unrunnable(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return os::pathError("stat", file, errno).message();
  if (S_ISDIR(info.st_mode)) return os::errnoText(EISDIR);
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return os::errnoText(EACCES);
  return {};
}

// unrunnable() without its reasons, for the PATH walk, where a miss needs no words: a stat, and
// an access check only for a file that is there.
bool runnable(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         ::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0;
}

// A pipe end moved above the standard descriptors, so that dup2 onto 1 or 2 always copies it.
UniqueFd aboveStandard(int fd) {
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// What a child is given to start its program, all made before it exists: until the program
// runs, the child shares the agent's memory and stack, so it may make system calls and nothing
// else (no allocation, no locks).
struct ChildStart {
  const char* path;
  char* const* argv;
  char* const* environment;
  int input;      // a pipe's read end, or -1 for /dev/null
  int output;     // the pipe's write end, above the standard descriptors
  bool combined;  // standard error into the output too, else to /dev/null
  bool ownGroup;  // a process group of its own, so that ending the run ends all it started
};

// Makes fd the descriptor target; one that already is stays as it is (then open across exec).
bool moveTo(int fd, int target) { return fd == target || (fd >= 0 && ::dup2(fd, target) == target); }

// In the child: default signal dispositions (no ignored SIGPIPE passed on), an empty mask,
// standard input and error from the pipes or /dev/null, no other descriptor, then the program.
// Returns only on failure, with the errno of the step that failed. /dev/null is opened for each
// stream just before it is placed, so that a descriptor it lands on is always set again afterwards.
int startProgram(const ChildStart& start) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);  // SIGKILL and SIGSTOP refuse
  if (start.ownGroup && ::setpgid(0, 0) != 0) return errno;
  if (!moveTo(start.input >= 0 ? start.input : ::open("/dev/null", O_RDONLY), STDIN_FILENO)) return errno;
  if (!moveTo(start.output, STDOUT_FILENO)) return errno;
  if (!moveTo(start.combined ? start.output : ::open("/dev/null", O_WRONLY), STDERR_FILENO)) return errno;
  ::closefrom(STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) return errno;
  ::execve(start.path, start.argv, start.environment);
  return errno;
}

// vfork rather than posix_spawn: the C library's spawn maps and unmaps a stack for every child
// and checks each descriptor step against the descriptor limit, a fifth of a check-in child's
// cost to the agent. The agent stays stopped until the child runs its program or gives up.
Result<pid_t> spawn(const std::string& path, const Command& command, int inputFd, int outputFd) {
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment = env::childEnvironment();
  const ChildStart start{.path = path.c_str(),
                         .argv = argv.data(),
                         .environment = environment.data(),
                         .input = inputFd,
                         .output = outputFd,
                         .combined = command.capture == Capture::combined,
                         .ownGroup = command.timeLimit.has_value()};
  // No handler of the agent's may run in the child while it borrows the agent's memory.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  volatile int failure = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) {
    failure = startProgram(start);
    ::_exit(127);
  }
  const int forkError = errno;
  if (pid > 0 && failure == 0 && start.ownGroup) passEndingSignalsTo(pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return os::pathError("fork/exec", path, forkError);
  if (failure != 0) {
    (void)waitFor(pid);  // the child has given up: it is reaped, its reason reported
    return os::pathError("fork/exec", path, failure);
  }
  return pid;
}

Result<std::string> readAll(int fd) {
  std::string out;
  for (;;) {
    const ssize_t n = readInto(fd, out);
    if (n == 0) return out;
    if (n < 0 && errno != EINTR) return fail("read output: " + os::errnoText(errno));
  }
}

// A pipe holding the whole input, its write end closed: the child reads it, then the end.
Result<UniqueFd> inputPipe(const std::string& path, const std::string& input) {
  if (input.size() > kMaxInput) {
    return fail(fmt::format("fork/exec {}: input of {} bytes exceeds {}", path, input.size(), kMaxInput));
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os::pathError("fork/exec", path, errno);
  UniqueFd reader = aboveStandard(ends[0]);
  UniqueFd writer(ends[1]);
  if (!reader.valid() || ::write(writer.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    return os::pathError("fork/exec", path, errno);
  }
  return reader;
}

// Where programs were found on PATH, and the PATH they were found on. A check-in runs the same
// three programs every minute, and each walk costs a failed lookup for every directory before
// theirs; a kept path is used until the program can no longer be started from it, then PATH is
// walked again. A program that was not found is looked for at every run.
class FoundPrograms {
 public:
  std::optional<std::string> find(const std::string& name) {
    if (name.find('/') != std::string::npos) return std::nullopt;
    const char* variable = std::getenv("PATH");
    const std::string_view path = variable == nullptr ? "" : variable;
    const std::lock_guard guard(lock_);
    if (onPath_ != path) {
      paths_.clear();
      onPath_ = path;
      return std::nullopt;
    }
    const auto found = paths_.find(name);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }
  void keep(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) return;
    const std::lock_guard guard(lock_);
    if (paths_.size() >= kMaxKept) paths_.clear();  // names from outside (credential helpers) stay few
    paths_.insert_or_assign(name, path);
  }
  void forget(const std::string& name) {
    const std::lock_guard guard(lock_);
    paths_.erase(name);
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::mutex lock_;
  std::string onPath_;
  std::map<std::string, std::string, std::less<>> paths_;
};

FoundPrograms& foundPrograms() {
  static FoundPrograms found;
  return found;
}

}  // namespace

std::string Exit::describe() const {
  if (success()) return {};
  if (signal == 0) return fmt::format("exit status {}", status);
  std::string name = signal > 0 && signal < static_cast<int>(std::size(kSignalNames))
                         ? kSignalNames[signal]
                         : fmt::format("signal {}", signal);
  return "signal: " + name + (coreDumped ? " (core dumped)" : "");
}

Status Completed::status() const {
  if (exit.success()) return ok();
  return fail(exit.describe());
}

Result<std::string> lookPath(std::string_view name) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    std::string why = unrunnable(file);
    if (!why.empty()) return execError(name, why);
    return file;
  }
  const std::string path = env::get("PATH");
  if (!path.empty()) {
    std::string candidate;
    for (std::string_view dir : text::split(path, ":")) {
      candidate = files::cleanPath(candidate.assign(dir.empty() ? "." : dir).append("/").append(file));
      if (!runnable(candidate)) continue;
      // A program found through "." or a relative entry is refused, as a planted one would be.
      if (candidate[0] != '/') return execError(name, "cannot run executable found relative to current directory");
      return candidate;
    }
  }
  return execError(name, "executable file not found in $PATH");
}

Result<Completed> run(const Command& command) {
  if (command.argv.empty()) return fail("exec: no command");
  const std::string& name = command.argv[0];
  std::optional<std::string> kept = foundPrograms().find(name);
  Result<std::string> path = kept ? Result<std::string>(*kept) : lookPath(name);
  if (!path) return path.error();
  UniqueFd input;
  if (!command.input.empty()) {
    Result<UniqueFd> piped = inputPipe(*path, command.input);
    if (!piped) return piped.error();
    input = std::move(*piped);
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os::pathError("fork/exec", *path, errno);
  UniqueFd reader = aboveStandard(ends[0]);
  UniqueFd writer = aboveStandard(ends[1]);
  if (!reader.valid() || !writer.valid()) return os::pathError("fork/exec", *path, errno);

  Result<pid_t> pid = spawn(*path, command, input.valid() ? input.get() : -1, writer.get());
  if (!pid && kept) {
    // Moved, removed or replaced since it was found: found again, or reported as never found.
    foundPrograms().forget(name);
    kept.reset();
    path = lookPath(name);
    if (!path) return path.error();
    pid = spawn(*path, command, input.valid() ? input.get() : -1, writer.get());
  }
  if (pid && !kept) foundPrograms().keep(name, *path);  // a path walked for, now found to start
  input.reset();
  writer.reset();  // the child holds the only write end now, so reading ends when it does
  if (!pid) return pid.error();
  if (command.timeLimit) return finishWithin(command.argv[0], *pid, std::move(reader), *command.timeLimit);
  Result<std::string> captured = readAll(reader.get());
  Result<Exit> exit = waitFor(*pid);
  if (!captured) return captured.error();
  if (!exit) return exit.error();
  return Completed{std::move(*captured), *exit};
}

Result<std::string> output(std::vector<std::string> argv, std::optional<std::chrono::seconds> timeLimit) {
  Result<Completed> completed = run(Command{.argv = std::move(argv), .timeLimit = timeLimit});
  if (!completed) return completed.error();
  if (auto ran = completed->status(); !ran) return ran.error();
  return std::move(completed->output);
}

}  // namespace ostvane::process
