/*
 * Runs a private dockerd for one test and drives it with the docker client. The constructor checks
 * the machine, lays out a configuration directory and calls start(), which forks; the child builds
 * its own mount view and executes dockerd, while the parent polls until the engine answers, the
 * child dies or a minute passes. The outcome is kept in unavailable_, where an empty string means
 * usable, so callers read it before running commands. The destructor relies on pid_ being positive
 * exactly while there is a child left to stop.
 */
#include "support/docker_engine.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"

namespace ostvane::testing {
namespace {

const char* const kDockerd = "/usr/sbin/dockerd";
const char* const kDockerClient = "/usr/bin/docker";
const char* const kBusybox = "/bin/busybox";
const char* const kHostContainerd = "/run/containerd";

// A file that is missing or cannot be opened gives an empty string, so log() also works before the
// child has written anything.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool isDirectory(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// In the child between fork and exec: system calls only, on what the parent prepared.
[[noreturn]] void execInPrivateMounts(const char* etcDocker, bool coverContainerd, const char* logFile,
                                      char* const* argv) {
  // Both descriptors are close-on-exec, but the copies dup2 puts on 0, 1 and 2 are not, so dockerd
  // keeps just those three.
  const int log = ::open(logFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(120);
  // Its own process group, so that a signal meant for the test never reaches it.
  ::setpgid(0, 0);
  // The new namespace must come first: the mounts below would otherwise land in the namespace of
  // the test program.
  if (::unshare(CLONE_NEWNS) != 0) ::_exit(121);
  // A new namespace inherits the propagation of its mounts. Where / is shared, the two mounts
  // below would spread back to the host unless the whole tree is made private before them.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(122);
  if (::mount(etcDocker, "/etc/docker", nullptr, MS_BIND, nullptr) != 0) ::_exit(123);
  if (coverContainerd && ::mount("tmpfs", kHostContainerd, "tmpfs", 0, "mode=0711") != 0) ::_exit(124);
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Turns the exit codes of execInPrivateMounts into text, so the two must change together. An exit
// code of dockerd's own, such as 1, falls to the default.
const char* childFailure(int status) {
  switch (status) {
    case 120: return "cannot redirect its output";
    case 121: return "unshare(CLONE_NEWNS) failed";
    case 122: return "cannot make / private";
    case 123: return "cannot bind its /etc/docker";
    case 124: return "cannot cover /run/containerd";
    case 127: return "cannot execute /usr/sbin/dockerd";
    default: return "dockerd exited";
  }
}

}  // namespace

// Each early return leaves pid_ at -1, so the destructor has nothing to stop. The socket path can
// be built from dir_ in the initializer list because dir_ is declared before it.
DockerEngine::DockerEngine(const TestCA& ca, const std::vector<std::string>& trustedRegistries)
    : socketPath_(dir_.file("docker.sock")) {
  if (::geteuid() != 0) {
    unavailable_ = "dockerd needs root";
    return;
  }
  for (const char* program : {kDockerd, kDockerClient, kBusybox}) {
    // The set-up installs them: their absence is a fault of the machine, not a reason to skip.
    if (::access(program, X_OK) != 0) {
      unavailable_ = std::string(program) + " is not installed (scripts/test-packages.txt)";
      ADD_FAILURE() << unavailable_;
      return;
    }
  }
  if (!isDirectory("/etc/docker")) {
    unavailable_ = "no /etc/docker to lay the test's engine configuration over";
    return;
  }
  for (const std::string& registry : trustedRegistries) {
    dir_.write("etc-docker/certs.d/" + registry + "/ca.crt", readFile(ca.caFile()));
  }
  // With no trusted registries the loop above writes nothing, yet the bind mount still needs a
  // source directory.
  std::filesystem::create_directories(dir_.file("etc-docker"));
  start({kDockerd, "--data-root", dir_.file("data"), "--exec-root", dir_.file("exec"), "--pidfile",
         dir_.file("docker.pid"), "-H", host(), "--bridge=none", "--iptables=false", "--ip6tables=false",
         "--ip-forward=false", "--ip-masq=false", "--userland-proxy=false", "--log-level=warn"});
}

// Forks the daemon and waits for it. All strings and the argument array are built before the fork,
// so that the child has no memory to allocate; args points into argv, which outlives the call.
void DockerEngine::start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string etcDocker = dir_.file("etc-docker");
  const std::string logFile = dir_.file("dockerd.log");
  // Decided in the parent, and needed because mounting over a directory that does not exist would
  // fail with 124.
  const bool coverContainerd = isDirectory(kHostContainerd);
  pid_ = ::fork();
  if (pid_ == 0) execInPrivateMounts(etcDocker.c_str(), coverContainerd, logFile.c_str(), args.data());
  if (pid_ < 0) {
    unavailable_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // A first start sets up its containerd and storage: allow a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped here, so its number may be reused by another process; -1 keeps
      // the destructor from signalling it.
      pid_ = -1;
      unavailable_ = std::string(WIFEXITED(status) ? childFailure(WEXITSTATUS(status)) : "dockerd was killed") +
                     ":\n" + log();
      return;
    }
    if (answers()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // pid_ stays set after a timeout, so the destructor still stops the slow daemon.
  unavailable_ = "dockerd did not answer within a minute:\n" + log();
}

// The socket accepts and the engine answers its ping.
bool DockerEngine::answers() const {
  // A plain connect comes first because it is cheap: start() asks about every 100 ms, and the
  // docker client is launched only once something listens on the socket.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath_.c_str(), sizeof(address.sun_path) - 1);
  const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  if (!listening) return false;
  auto version = tryDocker({"version", "--format", "{{.Server.Version}}"});
  return version && version->exit.success();
}

DockerEngine::~DockerEngine() {
  // Covers an engine that was never started, a failed fork and a child that start() already
  // reaped.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // It stops its containerd first; past half a minute it is killed.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

Result<process::Completed> DockerEngine::tryDocker(const std::vector<std::string>& args) const {
  // The global options have to stand before the subcommand that args begins with.
  std::vector<std::string> argv = {kDockerClient, "--config", dir_.file("client"), "-H", host()};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::run({.argv = argv, .capture = process::Capture::combined});
}

// args must hold at least the subcommand, as front() names it in the messages. A client that could
// not be run gives an empty string, while one that ran and failed still gives its output.
std::string DockerEngine::docker(const std::vector<std::string>& args) const {
  auto run = tryDocker(args);
  if (!run) {
    ADD_FAILURE() << "docker " << args.front() << ": " << run.error().message();
    return {};
  }
  EXPECT_TRUE(run->exit.success()) << "docker " << args.front() << ": " << run->exit.describe() << "\n"
                                   << run->output;
  return run->output;
}

void DockerEngine::importBusybox(const std::string& reference, const std::string& marker) const {
  TempDir root;
  std::filesystem::create_directories(root.file("bin"));
  std::filesystem::copy_file(kBusybox, root.file("bin/busybox"));
  root.write("marker", marker + "\n");
  // The same file name serves each import, so a later call overwrites the earlier tarball.
  const std::string tarball = dir_.file("rootfs.tar");
  auto packed = process::run({.argv = {"tar", "-C", root.path(), "-cf", tarball, "bin", "marker"},
                              .capture = process::Capture::combined});
  // ASSERT_TRUE returns from this function when tar fails, so no import is tried on a missing or
  // partial tarball.
  ASSERT_TRUE(packed && packed->exit.success()) << "tar: " << (packed ? packed->output : packed.error().message());
  // The default command prints /marker, so running the image shows which import it came from:
  // marker "first" prints "first" and a newline.
  docker({"import", "--change", "CMD [\"/bin/busybox\", \"cat\", \"/marker\"]", tarball, reference});
}

std::string DockerEngine::log() const { return readFile(dir_.file("dockerd.log")); }

}  // namespace ostvane::testing
