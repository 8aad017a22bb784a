#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_deadline.hpp"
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

class SpawnSetup {
 public:
  SpawnSetup() {
    step(posix_spawn_file_actions_init(&actions_));
    step(posix_spawnattr_init(&attributes_));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Every setup call goes through here; the first failure is kept and reported once.
  void step(int result) {
    if (error_ == 0) error_ = result;
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  int error_ = 0;
};

// A child with a time limit leads a process group of its own, so that ending the run ends
// everything it started in the group.
short spawnFlags(const Command& command, SpawnSetup& setup) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!command.timeLimit) return flags;
  setup.step(posix_spawnattr_setpgroup(setup.attributes(), 0));
  return flags | POSIX_SPAWN_SETPGROUP;
}

Result<pid_t> spawn(const std::string& path, const Command& command, int inputFd, int outputFd) {
  SpawnSetup setup;
  if (inputFd >= 0) {
    setup.step(posix_spawn_file_actions_adddup2(setup.actions(), inputFd, STDIN_FILENO));
  } else {
    setup.step(posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  setup.step(posix_spawn_file_actions_adddup2(setup.actions(), outputFd, STDOUT_FILENO));
  if (command.capture == Capture::combined) {
    setup.step(posix_spawn_file_actions_adddup2(setup.actions(), outputFd, STDERR_FILENO));
  } else {
    setup.step(posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0));
  }
  setup.step(posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1));
  // The child starts clean: no blocked signals, no inherited ignored ones (SIGPIPE above all).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  setup.step(posix_spawnattr_setsigmask(setup.attributes(), &none));
  setup.step(posix_spawnattr_setsigdefault(setup.attributes(), &all));
  setup.step(posix_spawnattr_setflags(setup.attributes(), spawnFlags(command, setup)));
  if (setup.error() != 0) return os::pathError("fork/exec", path, setup.error());

  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment = env::childEnvironment();
  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(), environment.data());
  if (result != 0) return os::pathError("fork/exec", path, result);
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
  Result<std::string> path = lookPath(command.argv[0]);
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
