// What one read-only child costs the agent itself (its own thread's CPU time; the child's is
// not counted), from the plainest start a program can make to the agent's own run with a time
// limit, one set-up step at a time: cat of /proc/meminfo, as each check-in runs it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/process.hpp"

extern char** environ;

namespace {

enum class Setup {
  plain,     // posix_spawnp: the PATH walk runs in the child; stdin and stderr inherited
  lookedUp,  // the agent's PATH walk in the agent, then posix_spawn
  streams,   // + stdin and stderr from /dev/null, every other descriptor closed
  signals,   // + an empty signal mask and default dispositions
  group,     // + a process group of its own
};

void runPlain(Setup setup, std::string& out) {
  char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>("/proc/meminfo"), nullptr};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (setup >= Setup::streams) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  if (setup >= Setup::streams) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  short flags = 0;
  if (setup >= Setup::signals) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  if (setup >= Setup::group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  if (setup == Setup::plain) {
    posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
  } else {
    const auto path = ostvane::process::lookPath(argv[0]);
    if (path) posix_spawn(&pid, path->c_str(), &actions, &attributes, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  out.clear();
  char buffer[16 * 1024];
  ssize_t n = 0;
  while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void BM_Spawn(benchmark::State& state) {
  const auto setup = static_cast<Setup>(state.range(0));
  std::string out;
  for (auto _ : state) {
    runPlain(setup, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Spawn)
    ->ArgName("setup")
    ->Arg(static_cast<int>(Setup::plain))
    ->Arg(static_cast<int>(Setup::lookedUp))
    ->Arg(static_cast<int>(Setup::streams))
    ->Arg(static_cast<int>(Setup::signals))
    ->Arg(static_cast<int>(Setup::group));

// The agent's own runs: all of the above, the children's environment, and with a limit the
// watch of the output and the child's end until the deadline.
void BM_Run(benchmark::State& state) {
  std::optional<std::chrono::seconds> limit;
  if (state.range(0) != 0) limit = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    auto out = ostvane::process::output({"cat", "/proc/meminfo"}, limit);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Run)->ArgName("limit_seconds")->Arg(0)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
