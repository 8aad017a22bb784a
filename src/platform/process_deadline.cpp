#include "platform/process_deadline.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process_groups.hpp"

namespace ostvane::process {
namespace {

using Clock = std::chrono::steady_clock;

// Without a process descriptor (a kernel older than 5.3) the child's end is looked at this often.
constexpr std::chrono::milliseconds kExitCheckInterval{50};

// A descriptor that becomes readable when the child ends; through the system call, which
// C libraries before 2.36 do not wrap.
UniqueFd processDescriptor(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// A running child seen from outside: its output as it comes and whether it has ended. The
// child is never reaped here, so that its process group cannot be taken by another while the
// run may still signal it.
class ChildWatch {
 public:
  ChildWatch(pid_t pid, UniqueFd reader) : pid_(pid), reader_(std::move(reader)) {}

  // Reads and watches until both the output is closed and the program has ended (true), or
  // until the deadline (false). While the output is open only it is watched: it usually closes
  // as the program ends, so the program's own descriptor is opened only when it outlives it.
  Result<bool> until(Clock::time_point deadline) {
    for (;;) {
      if (outputEnded_ && !exited_) exited_ = hasExited();
      if (outputEnded_ && exited_) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      auto wait = left;
      pollfd watched{.fd = reader_.get(), .events = POLLIN, .revents = 0};
      if (outputEnded_) {
        if (!processOpened_) {
          process_ = processDescriptor(pid_);
          processOpened_ = true;
        }
        watched.fd = process_.get();  // poll passes over -1: then it only waits
        if (!process_.valid()) wait = std::min(wait, kExitCheckInterval);
      }
      if (::poll(&watched, 1, static_cast<int>(wait.count())) < 0) {
        if (errno == EINTR) continue;
        return fail("poll: " + os::errnoText(errno));
      }
      if (outputEnded_ || watched.revents == 0) continue;
      // Once every writer has closed, a read cannot wait: the rest is read without polling.
      const bool closed = (watched.revents & POLLHUP) != 0;
      do {
        if (auto read = readSome(); !read) return read.error();
      } while (closed && !outputEnded_);
    }
  }

  std::string takeOutput() { return std::move(output_); }

 private:
  Status readSome() {
    const ssize_t n = readInto(reader_.get(), output_);
    if (n == 0) outputEnded_ = true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return fail("read output: " + os::errnoText(errno));
    return ok();
  }

  // Looks without reaping: the ended child stays a zombie until waitFor.
  bool hasExited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid != 0;
  }

  pid_t pid_;
  UniqueFd reader_;
  UniqueFd process_;
  bool processOpened_ = false;
  std::string output_;
  bool outputEnded_ = false;
  bool exited_ = false;
};

// Its group gets no more of the agent's ending signals once the leader is reaped and its
// number free for another.
Result<Exit> reap(pid_t pid) {
  stopPassingEndingSignalsTo(pid);
  return waitFor(pid);
}

}  // namespace

ssize_t readInto(int fd, std::string& out) {
  constexpr std::size_t kLeastRoom = 16 * 1024;
  const std::size_t used = out.size();
  const std::size_t room = std::max(out.capacity() - used, kLeastRoom);
  ssize_t n = 0;
  int err = 0;
  out.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
    n = ::read(fd, data + used, room);
    err = errno;
    return used + static_cast<std::size_t>(n > 0 ? n : 0);
  });
  errno = err;
  return n;
}

Result<Exit> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Without a status nothing is known of how the child ended (ECHILD when SIGCHLD is ignored
    // and the kernel reaped it): a failure, never a success.
    if (errno != EINTR) return fail("wait: " + os::errnoText(errno));
  }
  Exit exit;
  if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
    exit.coreDumped = WCOREDUMP(status);
  } else {
    exit.status = WEXITSTATUS(status);
  }
  return exit;
}

Result<Completed> finishWithin(const std::string& program, pid_t pid, UniqueFd reader, std::chrono::seconds limit) {
  ChildWatch child(pid, std::move(reader));
  Result<bool> ended = child.until(Clock::now() + limit);
  if (ended && *ended) {
    Result<Exit> exit = reap(pid);
    if (!exit) return exit.error();
    return Completed{child.takeOutput(), *exit};
  }
  // Past the limit (or no longer watchable): the whole group goes, daemons it started included;
  // SIGKILL follows even when the program went on SIGTERM, for what it left in the group.
  ::kill(-pid, SIGTERM);
  (void)child.until(Clock::now() + kTerminationGrace);
  ::kill(-pid, SIGKILL);
  Result<Exit> exit = reap(pid);
  if (!ended) return ended.error();
  if (!exit) return exit.error();
  return fail(fmt::format("{} timed out after {}s", program, limit.count()));
}

}  // namespace ostvane::process
