#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::process {
namespace {

using testing::Calls;
using testing::ScopedEnv;
using testing::StubPrograms;
using testing::TempDir;

Completed mustRun(std::vector<std::string> argv, Capture capture = Capture::stdoutOnly) {
  auto completed = run(Command{.argv = std::move(argv), .capture = capture});
  EXPECT_TRUE(completed) << completed.error().message();
  return completed ? *completed : Completed{};
}

std::string executable(const TempDir& dir, const std::string& name, mode_t mode = 0755) {
  const std::string path = dir.write(name, "#!/bin/sh\necho " + name + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(LookPath, SearchesPathEntriesInOrder) {
  TempDir first, second;
  executable(first, "tool", 0644);  // not executable: skipped
  ::mkdir(first.file("dnf").c_str(), 0755);  // a directory: skipped
  const std::string tool = executable(second, "tool");
  executable(second, "dnf");
  ScopedEnv path("PATH", first.path() + "::" + second.path() + "/");
  EXPECT_EQ(*lookPath("tool"), tool);
  EXPECT_EQ(*lookPath("dnf"), second.file("dnf"));
  EXPECT_EQ(lookPath("apt").error().message(), "exec: \"apt\": executable file not found in $PATH");
}

TEST(LookPath, NotFoundAndEmptyPath) {
  for (const char* path : {"", "/nonexistent", ":"}) {
    ScopedEnv env("PATH", path);
    EXPECT_EQ(lookPath("dnf").error().message(), "exec: \"dnf\": executable file not found in $PATH") << path;
  }
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_EQ(lookPath("dnf").error().message(), "exec: \"dnf\": executable file not found in $PATH");
}

TEST(LookPath, RefusesProgramFoundThroughCurrentDirectory) {
  TempDir dir;
  executable(dir, "planted");
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* path : {":/nonexistent", ".", "/nonexistent:"}) {
    ScopedEnv env("PATH", path);
    EXPECT_EQ(lookPath("planted").error().message(),
              "exec: \"planted\": cannot run executable found relative to current directory")
        << path;
  }
  std::filesystem::current_path(cwd);
}

// A lookup keeps nothing: a program installed after a lookup missed it is found by the next
// one, and one installed earlier on PATH takes over.
TEST(LookPath, FindsWhatIsInstalledBetweenLookups) {
  TempDir early, late;
  ScopedEnv path("PATH", early.path() + ":" + late.path());
  EXPECT_FALSE(lookPath("tool"));
  const std::string installed = executable(late, "tool");
  EXPECT_EQ(*lookPath("tool"), installed);
  const std::string shadowing = executable(early, "tool");
  EXPECT_EQ(*lookPath("tool"), shadowing);
  ::unlink(shadowing.c_str());
  EXPECT_EQ(*lookPath("tool"), installed);
}

// A run starts a program from where an earlier run found it, until it cannot be started there;
// a program missing at one run is looked for again at the next.
TEST(Run, KeepsWhereAProgramWasFoundUntilItCannotStartThere) {
  TempDir early, late;
  auto install = [](const TempDir& dir, const std::string& says) {
    const std::string path = dir.write("tool", "#!/bin/sh\necho " + says + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  auto says = [] {
    auto ran = run(Command{.argv = {"tool"}});
    return ran ? ran->output : ran.error().message();
  };
  ScopedEnv path("PATH", early.path() + ":" + late.path());
  EXPECT_EQ(says(), "exec: \"tool\": executable file not found in $PATH");
  const std::string later = install(late, "late");
  EXPECT_EQ(says(), "late\n");
  install(early, "early");
  EXPECT_EQ(says(), "late\n");  // kept: the one found first still starts
  ::unlink(later.c_str());
  EXPECT_EQ(says(), "early\n");  // gone: PATH is walked again
  ::chmod(early.file("tool").c_str(), 0644);
  EXPECT_EQ(says(), "exec: \"tool\": executable file not found in $PATH");
  install(late, "late");
  ScopedEnv reordered("PATH", late.path() + ":" + early.path());
  ::chmod(early.file("tool").c_str(), 0755);
  EXPECT_EQ(says(), "late\n");  // another PATH: looked up on it
}

TEST(LookPath, NameWithSlashIsUsedAsGiven) {
  TempDir dir;
  const std::string tool = executable(dir, "tool");
  executable(dir, "plain", 0644);
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(*lookPath(tool), tool);
  EXPECT_EQ(lookPath(dir.file("missing")).error().message(),
            "exec: \"" + dir.file("missing") + "\": stat " + dir.file("missing") + ": no such file or directory");
  EXPECT_EQ(lookPath(dir.path()).error().message(), "exec: \"" + dir.path() + "\": is a directory");
  EXPECT_EQ(lookPath(dir.file("plain")).error().message(), "exec: \"" + dir.file("plain") + "\": permission denied");
}

TEST(Run, CapturesStandardOutputOnlyAndExitStatus) {
  Completed c = mustRun({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(c.output, "out\n");
  EXPECT_EQ(c.exit.status, 3);
  EXPECT_EQ(c.exit.signal, 0);
  EXPECT_FALSE(c.exit.success());
  ASSERT_FALSE(c.status());
  EXPECT_EQ(c.status().error().message(), "exit status 3");
}

TEST(Run, CombinedKeepsOrderOfBothStreams) {
  Completed c = mustRun({"/bin/sh", "-c", "echo a; echo b >&2; echo c; echo d >&2"}, Capture::combined);
  EXPECT_EQ(c.output, "a\nb\nc\nd\n");
  EXPECT_TRUE(c.exit.success());
  EXPECT_TRUE(c.status());
}

TEST(Run, StandardStreamsOfTheChild) {
  // Standard input is /dev/null, so a reader ends at once instead of waiting for the terminal.
  EXPECT_EQ(mustRun({"/bin/sh", "-c", "read x; echo \"got:$x\""}).output, "got:\n");
  EXPECT_EQ(mustRun({"/bin/sh", "-c", "readlink /proc/self/fd/0 /proc/self/fd/2"}).output, "/dev/null\n/dev/null\n");
  EXPECT_EQ(mustRun({"/bin/sh", "-c", "readlink /proc/self/fd/2"}, Capture::combined).output.substr(0, 5), "pipe:");
}

TEST(Run, InputIsTheChildsStandardInput) {
  auto given = [](std::string input, std::string script) {
    return run(Command{.argv = {"/bin/sh", "-c", std::move(script)}, .capture = Capture::stdoutOnly,
                       .input = std::move(input)});
  };
  // All of it, then the end, with no other descriptor left open to the child.
  auto echoed = given("registry.example\nsecond line", "cat; echo; ls /proc/$$/fd");
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(echoed->output, "registry.example\nsecond line\n0\n1\n2\n");
  // A child that never reads it does not hold the caller up.
  auto ignored = given(std::string(kMaxInput, 'x'), "exit 0");
  ASSERT_TRUE(ignored) << ignored.error().message();
  auto tooLong = given(std::string(kMaxInput + 1, 'x'), "cat");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(), "fork/exec /bin/sh: input of 4097 bytes exceeds 4096");
}

TEST(Run, ChildInheritsNoOtherDescriptors) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 0);
  Completed c = mustRun({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(leaky);
  EXPECT_EQ(c.output, "0\n1\n2\n");
}

TEST(Run, ChildStartsWithDefaultSignalsAndEmptyMask) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  Completed c = mustRun({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  // The caller's own mask is as it was: every signal is blocked only while the child starts.
  sigset_t after;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_TRUE(sigismember(&after, SIGTERM));
  EXPECT_FALSE(sigismember(&after, SIGINT));
  EXPECT_FALSE(sigismember(&after, SIGCHLD));
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::signal(SIGPIPE, old);
  // Signals 1 to 31 (the C library keeps 32 and up for itself).
  const std::string blk = c.output.substr(c.output.find("SigBlk:\t") + 8, 16);
  const std::string ign = c.output.substr(c.output.find("SigIgn:\t") + 8, 16);
  EXPECT_EQ(std::stoull(blk, nullptr, 16) & 0x7fffffffu, 0u) << c.output;
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & 0x7fffffffu, 0u) << c.output;
}

TEST(Run, ArgumentsReachTheProgramUninterpreted) {
  EXPECT_EQ(mustRun({"printf", "%s|", "a b", "$HOME", "*", "", "'\"; ls"}).output, "a b|$HOME|*||'\"; ls|");
}

TEST(Run, EnvironmentIsInherited) {
  ScopedEnv env("OSTVANE_CHILD_VALUE", "seen");
  EXPECT_EQ(mustRun({"/bin/sh", "-c", "printf %s \"$OSTVANE_CHILD_VALUE\""}).output, "seen");
}

// The registration token is the agent's own secret: no host program it runs gets it, while the
// rest of the environment (what apt, dnf and sudo read) passes through unchanged.
TEST(Run, RegistrationTokenIsWithheldFromChildren) {
  ScopedEnv token("OSTVANE_REGISTRATION_TOKEN", "SECRET-enrol");
  ScopedEnv frontend("DEBIAN_FRONTEND", "noninteractive");
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:3128");
  ScopedEnv empty("OSTVANE_EMPTY_VALUE", "");
  // Only the exact name is withheld.
  ScopedEnv longer("OSTVANE_REGISTRATION_TOKENS", "kept");
  ScopedEnv shorter("OSTVANE_REGISTRATION_TOKE", "kept");
  // One "NAME=value" line each, a newline before every name.
  const std::string environment = "\n" + mustRun({"/usr/bin/env"}).output;
  EXPECT_EQ(environment.find("SECRET-enrol"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("\nOSTVANE_REGISTRATION_TOKEN="), std::string::npos);
  const std::vector<std::string> passed = {
      "DEBIAN_FRONTEND=noninteractive\n", "http_proxy=http://127.0.0.1:3128\n", "OSTVANE_EMPTY_VALUE=\n",
      "OSTVANE_REGISTRATION_TOKENS=kept\n", "OSTVANE_REGISTRATION_TOKE=kept\n",
      "PATH=" + std::string(std::getenv("PATH")) + "\n"};
  for (const std::string& line : passed) {
    EXPECT_NE(environment.find("\n" + line), std::string::npos) << line;
  }
  // The agent itself still reads it.
  EXPECT_STREQ(std::getenv("OSTVANE_REGISTRATION_TOKEN"), "SECRET-enrol");
}

// apt-get comes with German messages: on a host set up in German the agent still reads the
// English ones it matches ("dpkg was interrupted", "Could not get lock").
TEST(Run, ChildrenWriteTheMessagesTheAgentReads) {
  if (!lookPath("apt-get")) GTEST_SKIP() << "no apt-get on this host";
  ScopedEnv language("LANGUAGE", "de");
  ScopedEnv lang("LANG", "C.UTF-8");
  auto ran = run({.argv = {"apt-get", "-s", "install", "ostvane-no-such-package"}, .capture = Capture::combined});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_NE(ran->output.find("Unable to locate package ostvane-no-such-package"), std::string::npos) << ran->output;
}

// Started with SIGCHLD ignored, the kernel reaps children by itself and waitpid fails with
// ECHILD: how the child ended is unknowable, so the run fails, even for one that exited 0.
TEST(Run, FailedWaitIsAFailureNeverSuccess) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  std::vector<std::string> outcomes;
  for (const char* script : {"echo out; exit 1", "echo out; exit 0", "kill -KILL $$"}) {
    for (Capture capture : {Capture::stdoutOnly, Capture::combined}) {
      for (std::optional<std::chrono::seconds> limit : {std::optional<std::chrono::seconds>{}, {std::chrono::seconds(10)}}) {
        auto completed = run(Command{.argv = {"/bin/sh", "-c", script}, .capture = capture, .timeLimit = limit});
        outcomes.push_back(completed ? "completed: " + completed->exit.describe() : completed.error().message());
      }
    }
  }
  auto missing = run(Command{.argv = {"/nonexistent/program"}});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(outcomes, std::vector<std::string>(12, "wait: no child processes"));
  // A program that never started is still reported as such.
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("exec: "));
}

TEST(Run, LargeOutputIsReadWhole) {
  Completed c = mustRun({"head", "-c", "5000000", "/dev/zero"});
  EXPECT_EQ(c.output.size(), 5000000u);
  EXPECT_EQ(c.output.find_first_not_of('\0'), std::string::npos);
}

// Outputs of every length around the read buffer's steps arrive whole, in order, with no
// byte of the buffer's unused room.
TEST(Run, OutputOfAnyLengthArrivesByteForByte) {
  TempDir dir;
  std::string pattern;
  for (std::size_t i = 0; pattern.size() < (std::size_t{1} << 20) + 7; ++i) pattern += std::to_string(i) + "\n";
  const std::string file = dir.write("pattern", pattern);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                                 std::size_t{16385}, std::size_t{49153}, (std::size_t{1} << 20) + 7}) {
    Completed c = mustRun({"head", "-c", std::to_string(size), file});
    EXPECT_EQ(c.output, pattern.substr(0, size)) << size;
  }
}

TEST(Run, SignalIsKeptApartFromExitStatus) {
  struct Case {
    const char* script;
    int signal;
    const char* text;
  };
  const Case cases[] = {
      {"kill -KILL $$", SIGKILL, "signal: killed"},
      {"kill -TERM $$", SIGTERM, "signal: terminated"},
      {"kill -HUP $$", SIGHUP, "signal: hangup"},
      {"kill -USR1 $$", SIGUSR1, "signal: user defined signal 1"},
  };
  for (const Case& c : cases) {
    Completed done = mustRun({"/bin/sh", "-c", c.script});
    EXPECT_EQ(done.exit.signal, c.signal) << c.script;
    EXPECT_EQ(done.exit.status, 0) << c.script;
    EXPECT_EQ(done.exit.describe(), c.text);
    ASSERT_FALSE(done.status());
    EXPECT_EQ(done.status().error().message(), c.text);
  }
  // A shell reporting 128+9 is an exit status, not a signal.
  EXPECT_EQ(mustRun({"/bin/sh", "-c", "exit 137"}).exit.describe(), "exit status 137");
}

TEST(Exit, DescribesExitStatusAndSignalApart) {
  struct Case {
    Exit exit;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, false}, ""},
      {{1, 0, false}, "exit status 1"},
      {{100, 0, false}, "exit status 100"},
      {{0, SIGINT, false}, "signal: interrupt"},
      {{0, SIGQUIT, true}, "signal: quit (core dumped)"},
      {{0, SIGILL, false}, "signal: illegal instruction"},
      {{0, SIGTRAP, false}, "signal: trace/breakpoint trap"},
      {{0, SIGABRT, true}, "signal: aborted (core dumped)"},
      {{0, SIGBUS, false}, "signal: bus error"},
      {{0, SIGFPE, false}, "signal: floating point exception"},
      {{0, SIGSEGV, false}, "signal: segmentation fault"},
      {{0, SIGUSR2, false}, "signal: user defined signal 2"},
      {{0, SIGPIPE, false}, "signal: broken pipe"},
      {{0, SIGALRM, false}, "signal: alarm clock"},
      {{0, SIGXCPU, false}, "signal: CPU time limit exceeded"},
      {{0, SIGSYS, false}, "signal: bad system call"},
      {{0, 34, false}, "signal: signal 34"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.exit.describe(), c.text);
}

TEST(Run, MissingOrUnstartableProgram) {
  StubPrograms stubs(StubPrograms::Path::only);
  auto missing = run(Command{.argv = {"dnf", "check-update"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"dnf\": executable file not found in $PATH");
  EXPECT_EQ(run(Command{}).error().message(), "exec: no command");

  TempDir dir;
  const std::string broken = dir.write("broken", "#!/nonexistent/interpreter\n");
  ::chmod(broken.c_str(), 0755);
  auto unstartable = run(Command{.argv = {broken}});
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error().message(), "fork/exec " + broken + ": no such file or directory");
  // The child that could not start its program was reaped, not left behind.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Output, StandardOutputOrFailure) {
  StubPrograms stubs;
  stubs.add("rpm", "kernel-6.1\n", 0, "warning on stderr\n");
  stubs.add("dnf", "partial\n", 100);
  EXPECT_EQ(*output({"rpm", "-q", "kernel"}), "kernel-6.1\n");
  EXPECT_EQ(output({"dnf", "check-update"}).error().message(), "exit status 100");
  EXPECT_EQ(stubs.calls("rpm"), (Calls{{"-q", "kernel"}}));
}

TEST(StubPrograms, RecordCallsAndPrintFixturesVerbatim) {
  StubPrograms stubs;
  const std::string fixture = "line with 'quotes' $HOME `x` \\n and no newline";
  stubs.add("apt", fixture, 0, "E: stderr text\n");
  stubs.add("sudo", "", 0, "", SIGKILL);
  EXPECT_EQ(mustRun({"apt", "list", "--upgradable"}).output, fixture);
  EXPECT_EQ(mustRun({"apt"}, Capture::combined).output, fixture + "E: stderr text\n");
  EXPECT_EQ(mustRun({"apt", "a b", "", "x\ny"}).output, fixture);
  EXPECT_EQ(stubs.calls("apt"), (Calls{{"list", "--upgradable"}, {}, {"a b", "", "x\ny"}}));

  Completed killed = mustRun({"sudo", "apt-get", "install"});
  EXPECT_EQ(killed.exit.describe(), "signal: killed");
  EXPECT_EQ(stubs.calls("sudo"), (Calls{{"apt-get", "install"}}));
  EXPECT_EQ(stubs.calls("never-added"), Calls{});
  EXPECT_EQ(*lookPath("apt"), stubs.programPath("apt"));

  stubs.addScript("docker", "[ \"$1\" = pull ] && { echo pulled; exit 0; }\nexit 2");
  EXPECT_EQ(mustRun({"docker", "pull", "nginx"}).output, "pulled\n");
  EXPECT_EQ(mustRun({"docker", "push"}).exit.status, 2);
}

TEST(StubPrograms, PathIsRestoredAfterwards) {
  const std::string before = std::getenv("PATH") ? std::getenv("PATH") : "";
  {
    StubPrograms stubs(StubPrograms::Path::only);
    EXPECT_EQ(std::string(std::getenv("PATH")), stubs.binDir());
    // Stubs need nothing from PATH themselves.
    stubs.add("lsb_release", "Debian\n", 0, "No LSB modules are available.\n");
    EXPECT_EQ(mustRun({"lsb_release", "-si"}, Capture::combined).output, "Debian\nNo LSB modules are available.\n");
    EXPECT_EQ(stubs.calls("lsb_release"), (Calls{{"-si"}}));
  }
  EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), before);
}

}  // namespace
}  // namespace ostvane::process
