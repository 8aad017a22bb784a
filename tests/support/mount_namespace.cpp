/*
 * Runs one program in a throwaway mount namespace and hands back its output, exit and chosen
 * files. runInNamespace makes a temporary directory, makePlan turns the request into a flat list
 * of steps, and runPlanned forks a process that carries them out and then forks again for the
 * program itself. The two output streams and a fixed-size Report return through pipes, while
 * read-back files pass through the temporary directory, which both sides can see. The namespace
 * has to be private before anything is mounted, and the copies have to be read before the
 * directory is deleted.
 */
#include "support/mount_namespace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace ostvane::testing {
namespace {

// Counts the terminating null, so the longest path that fits has 4095 characters.
constexpr std::size_t kMaxPath = 4096;

// One step of the set-up inside the namespace. Everything is prepared before fork so that the
// child only makes system calls (the test process may have other threads).
struct Step {
  enum class Kind { unshareMounts, makePrivate, mountTmpfs, makeDir, mountOverlay, removeTree, writeFile };
  Kind kind;
  std::string path;
  std::string data;  // overlay options or file content
  mode_t mode = 0;
  std::string description;
};

// Crosses the pipe as raw bytes, so it has to stay a plain struct without pointers or strings. A
// failedStep of -1 means that the program ran and the read-back succeeded.
struct Report {
  int failedStep = -1;  // index into the steps; steps.size() is the exec, +1 the read-back
  int error = 0;
  int status = 0;
  int signal = 0;
  int timedOut = 0;
};

// argv points into the strings of the NamespaceRun and envp into envStorage, so the run must
// outlive the plan and envStorage must not change once envp is filled. Moving a plan keeps these
// pointers valid; a copy would still point into the original.
struct Plan {
  std::vector<Step> steps;
  std::vector<std::pair<std::string, std::string>> copies;  // inside path -> host path
  std::vector<std::string> envStorage;
  std::vector<char*> argv, envp;
  int timeoutMs = -1;
};

// The slash test keeps "/etcetera" out of "/etc", and the size test refuses "/etc" and "/etc/"
// themselves, so at least one character must follow the slash.
bool lexicallyInside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

bool isCleanAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.ends_with('/')) return false;
  // A comma would end the lowerdir option early and a colon would split it into two layers.
  if (path.find_first_of(",:") != std::string::npos) return false;  // overlay option syntax
  for (auto part : std::filesystem::path(path.substr(1))) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  // Iterating over a path merges repeated slashes, so the loop above cannot notice them.
  return path.find("//") == std::string::npos;
}

// Checks the whole request before anything is forked or mounted, so a bad path costs no set-up.
// The steps run in the order they are added: namespace, scratch tmpfs, overlays, removals, extra
// tmpfs mounts, files.
Result<Plan> makePlan(const NamespaceRun& run, const std::string& base) {
  using K = Step::Kind;
  Plan plan;
  // execve takes argv[0] as it stands and searches no PATH.
  if (run.argv.empty() || run.argv[0].find('/') == std::string::npos) {
    return fail("mount namespace: argv[0] must be a path to the program");
  }
  const std::string scratch = base + "/ns";
  plan.steps.push_back({K::unshareMounts, "", "", 0, "unshare(CLONE_NEWNS)"});
  plan.steps.push_back({K::makePrivate, "/", "", 0, "make / recursively private"});
  plan.steps.push_back({K::mountTmpfs, scratch, "", 0, "mount tmpfs on " + scratch});
  // Sorted, a directory comes before those inside it, so no overlay hides another.
  std::vector<std::string> overlaid = run.overlaid;
  std::ranges::sort(overlaid);
  overlaid.erase(std::unique(overlaid.begin(), overlaid.end()), overlaid.end());
  for (std::size_t i = 0; i < overlaid.size(); ++i) {
    const std::string& dir = overlaid[i];
    // An overlay above the temporary directory would swallow the read-back copies: with a base of
    // /tmp/x, covering /tmp would send /tmp/x/back0 to the overlay, where the test process cannot
    // see it.
    if (!isCleanAbsolute(dir) || dir == "/" || base.starts_with(dir + "/")) {
      return fail(fmt::format("mount namespace: cannot overlay {}", dir));
    }
    const std::string upper = fmt::format("{}/upper{}", scratch, i);
    const std::string work = fmt::format("{}/work{}", scratch, i);
    plan.steps.push_back({K::makeDir, upper, "", 0755, "mkdir " + upper});
    plan.steps.push_back({K::makeDir, work, "", 0755, "mkdir " + work});
    // The directory is both the lower layer and the mount point, so the host's content shows
    // through while changes go to the upper directory on the tmpfs.
    plan.steps.push_back({K::mountOverlay, dir,
                          fmt::format("lowerdir={},upperdir={},workdir={}", dir, upper, work), 0,
                          "mount overlay on " + dir});
  }
  // Gives the overlaid directory that holds the path, or null when there is none or the path is
  // malformed. With /var and /var/lib both overlaid, /var/lib/x matches both, and the later one in
  // sorted order, /var/lib, is kept.
  auto rootOf = [&](const std::string& path) -> const std::string* {
    const std::string* root = nullptr;
    for (const std::string& dir : overlaid) {
      if (lexicallyInside(path, dir)) root = &dir;  // the deepest wins
    }
    // The length limit matters to the removal step, which copies the path and its null into a
    // buffer of kMaxPath bytes.
    return isCleanAbsolute(path) && path.size() < kMaxPath ? root : nullptr;
  };
  for (const std::string& path : run.removed) {
    if (rootOf(path) == nullptr) {
      return fail(fmt::format("mount namespace: {} is not inside an overlaid directory", path));
    }
    plan.steps.push_back({K::removeTree, path, "", 0, "remove " + path});
  }
  for (const TmpfsMount& mount : run.tmpfs) {
    const std::string* root = rootOf(mount.path);
    if (root == nullptr || mount.options.find_first_of(" \n") != std::string::npos) {
      return fail(fmt::format("mount namespace: cannot mount tmpfs on {}", mount.path));
    }
    // Makes each missing level below the overlay, the mount point included. For /etc/quorvel/a
    // under /etc the search starts at index 5 and finds the slash at 12, giving /etc/quorvel; the
    // next search finds none, so substr yields the full path and the loop ends.
    for (auto slash = mount.path.find('/', root->size() + 1);; slash = mount.path.find('/', slash + 1)) {
      std::string dir = mount.path.substr(0, slash);
      plan.steps.push_back({K::makeDir, dir, "", 0755, "mkdir " + dir});
      if (slash == std::string::npos) break;
    }
    plan.steps.push_back({K::mountTmpfs, mount.path, "mode=0755," + mount.options, 0,
                          fmt::format("mount tmpfs ({}) on {}", mount.options, mount.path)});
  }
  for (const PlacedFile& file : run.files) {
    const std::string* root = rootOf(file.path);
    if (root == nullptr) {
      return fail(fmt::format("mount namespace: {} is not inside an overlaid directory", file.path));
    }
    // Stops before the last component, unlike the loop for tmpfs mounts, because that one is the
    // file itself.
    for (auto slash = file.path.find('/', root->size() + 1); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      std::string parent = file.path.substr(0, slash);
      plan.steps.push_back({K::makeDir, parent, "", 0755, "mkdir " + parent});
    }
    plan.steps.push_back({K::writeFile, file.path, file.content, file.mode, "write " + file.path});
  }
  for (std::size_t i = 0; i < run.readBack.size(); ++i) {
    // Reading changes nothing, so these paths may lie outside the overlays.
    if (run.readBack[i].empty() || run.readBack[i][0] != '/') {
      return fail("mount namespace: read-back paths must be absolute: " + run.readBack[i]);
    }
    // Numbered names keep the copies flat and distinct whatever the paths look like: the third
    // path becomes back2.
    plan.copies.emplace_back(run.readBack[i], fmt::format("{}/back{}", base, i));
  }

  std::map<std::string, std::string> environment;
  // Keyed by name, so that a later "A=2" from the run replaces an inherited "A=1" instead of
  // standing beside it. An entry without an equals sign is its own key.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    environment[text.substr(0, text.find('='))] = text;
  }
  for (const std::string& text : run.env) environment[text.substr(0, text.find('='))] = text;
  for (auto& [name, text] : environment) plan.envStorage.push_back(text);
  // Taken only after envStorage is complete, since growing the vector would move its strings and
  // leave the pointers dangling.
  for (std::string& text : plan.envStorage) plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);
  for (const std::string& arg : run.argv) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  plan.timeoutMs = static_cast<int>(run.timeout.count());
  return plan;
}

// --- inside the forked child: system calls only ---

bool writeAll(int fd, const char* data, std::size_t size) {
  // A write may take only part of the data, so the loop goes on from where the last one stopped.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Removes a file or a whole tree; the path buffer (kMaxPath bytes) is extended in place.
bool removeTree(char* path, std::size_t length) {
  // lstat does not follow a symbolic link, so the link is removed and its target left alone. A
  // path that is already missing counts as removed.
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0;
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dir < 0) return false;
  alignas(8) std::array<char, 8192> entries;
  bool ok = true;
  for (;;) {
    // Entries are removed as they are read, so each batch starts again from the beginning.
    ::lseek(dir, 0, SEEK_SET);
    // The raw call avoids opendir, which allocates memory: after a fork another thread's copy of
    // the allocator lock could be held for ever.
    long n = ::syscall(SYS_getdents64, dir, entries.data(), entries.size());
    if (n < 0) ok = false;
    bool removedAny = false;
    for (long offset = 0; ok && offset < n;) {
      const char* record = entries.data() + offset;
      unsigned short size;
      std::memcpy(&size, record + 16, sizeof size);  // d_reclen after d_ino and d_off
      const char* name = record + 19;                // after d_type
      offset += size;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      const std::size_t nameLength = std::strlen(name);
      // Leaves room for the slash and the null: with a length of 4090, a name of 4 characters ends
      // at 4095 and fits, while one of 5 reaches 4096 and is refused.
      if (length + 1 + nameLength >= kMaxPath) {
        errno = ENAMETOOLONG;
        ok = false;
        break;
      }
      path[length] = '/';
      std::memcpy(path + length + 1, name, nameLength + 1);
      ok = removeTree(path, length + 1 + nameLength);
      // Cuts the shared buffer back to this directory, which the next entry and the final rmdir
      // rely on.
      path[length] = '\0';
      removedAny = true;
    }
    // A pass that finds nothing but the two dot entries means the directory is empty.
    if (!ok || !removedAny) break;
  }
  // close may overwrite the errno that childMain is going to report.
  int saved = errno;
  ::close(dir);
  errno = saved;
  return ok && ::rmdir(path) == 0;
}

// On failure errno has to hold the cause when this returns, because childMain sends it on.
bool runStep(const Step& step) {
  using K = Step::Kind;
  switch (step.kind) {
    case K::unshareMounts: return ::unshare(CLONE_NEWNS) == 0;
    // Where / is a shared mount, the mounts that follow would otherwise spread to the host.
    case K::makePrivate: return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    case K::mountTmpfs:
      // Only the scratch mount comes without options; those from the request begin with their own
      // mode.
      return ::mount("tmpfs", step.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     step.data.empty() ? "mode=0700" : step.data.c_str()) == 0;
    case K::makeDir:
      // mkdir applies the umask, so chmod sets the exact mode. A directory that already exists is
      // accepted and keeps the mode it has.
      if (::mkdir(step.path.c_str(), step.mode) == 0) return ::chmod(step.path.c_str(), step.mode) == 0;
      return errno == EEXIST;
    case K::mountOverlay:
      return ::mount("overlay", step.path.c_str(), "overlay", 0, step.data.c_str()) == 0;
    case K::removeTree: {
      std::array<char, kMaxPath> path{};
      std::memcpy(path.data(), step.path.c_str(), step.path.size() + 1);
      return removeTree(path.data(), step.path.size());
    }
    case K::writeFile: {
      int fd = ::open(step.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      // fchmod gives the requested mode whatever the umask, also when the file was there before
      // with another one.
      bool ok = writeAll(fd, step.data.data(), step.data.size()) && ::fchmod(fd, step.mode) == 0;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return ok;
    }
  }
  return false;
}

// Copies a regular file or records a directory; a missing path is skipped.
bool copyBack(const std::string& inside, const std::string& host) {
  struct stat st {};
  if (::lstat(inside.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    return ::mkdir(host.c_str(), 0700) == 0 && ::chmod(host.c_str(), st.st_mode & 07777) == 0;
  }
  // Links, devices and sockets are passed over without an error, so they simply have no entry in
  // the result.
  if (!S_ISREG(st.st_mode)) return true;
  int in = ::open(inside.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::array<char, 16384> buffer;
  while (ok) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
  }
  // The mode is carried over because runPlanned takes it from the copy.
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
  int saved = errno;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  errno = saved;
  return ok;
}

// Failures travel in the report, so the exit status is 0 either way. _exit keeps the child from
// running the test process's exit handlers or flushing its copied buffers.
[[noreturn]] void finish(int reportFd, Report report) {
  writeAll(reportFd, reinterpret_cast<const char*>(&report), sizeof report);
  ::_exit(0);
}

[[noreturn]] void childMain(const Plan& plan, int reportFd, int outFd, int errFd) {
  Report report;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    // errno is read straight after the step, before another call can change it.
    if (!runStep(plan.steps[i])) finish(reportFd, {static_cast<int>(i), errno, 0, 0, 0});
  }
  const int execStep = static_cast<int>(plan.steps.size());
  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) finish(reportFd, {execStep, errno, 0, 0, 0});
  // The program gets a process of its own because this one must outlive it to read files while the
  // namespace still exists.
  pid_t target = ::fork();
  if (target < 0) finish(reportFd, {execStep, errno, 0, 0, 0});
  if (target == 0) {
    int devNull = ::open("/dev/null", O_RDONLY);
    // The duplicates on 0, 1 and 2 stay open across execve, while the close-on-exec pipe ends they
    // came from, and the report pipe, do not.
    if (devNull >= 0 && ::dup2(devNull, 0) >= 0 && ::dup2(outFd, 1) >= 0 && ::dup2(errFd, 2) >= 0) {
      ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    }
    int error = errno;
    writeAll(execPipe[1], reinterpret_cast<const char*>(&error), sizeof error);
    ::_exit(127);
  }
  ::close(execPipe[1]);
  int execError = 0;
  // A successful execve closes the write end and the read returns 0; a failed one delivers the
  // errno. The parent's own write end has to be closed first, or this read would never see the
  // end.
  bool execFailed = ::read(execPipe[0], &execError, sizeof execError) == sizeof execError;

  // waitpid takes no time limit, but a pidfd becomes readable when the process ends and can be
  // polled with one.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, target, 0));
  if (pidfd >= 0) {
    pollfd waitFor{pidfd, POLLIN, 0};
    int ready;
    do ready = ::poll(&waitFor, 1, plan.timeoutMs);
    while (ready < 0 && errno == EINTR);
    // Zero means that the time ran out. The program is still reaped below, so its signal is
    // reported along with timedOut.
    if (ready == 0) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      report.timedOut = 1;
    }
  }
  int status = 0;
  while (::waitpid(target, &status, 0) < 0 && errno == EINTR) {
  }
  if (execFailed) finish(reportFd, {execStep, execError, 0, 0, 0});
  // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status 0 and signal 9.
  report.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  report.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  for (const auto& [inside, host] : plan.copies) {
    if (!copyBack(inside, host)) finish(reportFd, {execStep + 1, errno, 0, 0, 0});
  }
  finish(reportFd, report);
}

// --- back in the test process ---

void readUntilClosed(std::array<int, 3> fds, std::array<std::string*, 3> sinks) {
  // Takes over the descriptors and closes each at its end. Polling all of them together keeps the
  // writers from blocking on one full pipe while another is being read. The end comes only when
  // every process holding a write end has closed it, including children the program leaves behind.
  std::array<pollfd, 3> polls{};
  for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {fds[i], POLLIN, 0};
  std::size_t open = fds.size();
  std::array<char, 16384> buffer;
  while (open > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      // poll ignores negative descriptors, which is how finished ones drop out. A hang-up without
      // data also leads to the read, which then returns 0.
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      ssize_t n = ::read(polls[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        ::close(polls[i].fd);
        polls[i].fd = -1;
        --open;
      }
    }
  }
}

Result<NamespaceResult> runPlanned(const NamespaceRun& run, const Plan& plan) {
  int out[2], err[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    return fail(fmt::format("mount namespace: pipe: {}", std::strerror(errno)));
  }
  pid_t child = ::fork();
  if (child < 0) return fail(fmt::format("mount namespace: fork: {}", std::strerror(errno)));
  // childMain does not return. The parent then closes its own write ends, without which
  // readUntilClosed would wait for ever.
  if (child == 0) childMain(plan, report[1], out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);

  NamespaceResult result;
  std::string reportBytes;
  // Reading comes before waiting, since a child with more output than a pipe holds would otherwise
  // never finish.
  readUntilClosed({out[0], err[0], report[0]}, {&result.out, &result.err, &reportBytes});
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Report got;
  // A set-up process that dies before finish leaves these bytes empty.
  if (reportBytes.size() != sizeof got) {
    return fail("mount namespace: the set-up process ended without a report");
  }
  std::memcpy(&got, reportBytes.data(), sizeof got);
  if (got.failedStep >= 0) {
    // With 12 steps, 0 to 11 name a step, 12 is the start of the program and 13 the read-back.
    const auto step = static_cast<std::size_t>(got.failedStep);
    std::string what = step < plan.steps.size() ? plan.steps[step].description
                       : step == plan.steps.size() ? "start " + run.argv[0]
                                                   : "read files back";
    return fail(fmt::format("mount namespace: {} failed: {}{}", what, std::strerror(got.error),
                            got.error == EPERM ? " (the end-to-end tests must run as root)" : ""));
  }
  result.exit.status = got.status;
  result.exit.signal = got.signal;
  result.timedOut = got.timedOut != 0;
  for (const auto& [inside, host] : plan.copies) {
    struct stat st {};
    // No copy means that the path was missing inside, or was neither a regular file nor a
    // directory.
    if (::lstat(host.c_str(), &st) != 0) continue;
    ReadBackEntry entry{S_ISDIR(st.st_mode), st.st_mode & 07777, {}};
    if (!entry.directory) {
      std::ifstream in(host, std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(in), {});
    }
    result.files[inside] = std::move(entry);
  }
  return result;
}

}  // namespace

// The path must be spelled as in readBack. The pointer leads into the map and is good only while
// the result lives.
const ReadBackEntry* NamespaceResult::file(const std::string& path) const {
  auto found = files.find(path);
  return found == files.end() ? nullptr : &found->second;
}

Result<NamespaceResult> runInNamespace(const NamespaceRun& run) {
  std::string base = (std::filesystem::temp_directory_path() / "ostvane-ns-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so base holds the real name from here on.
  if (::mkdtemp(base.data()) == nullptr) {
    return fail(fmt::format("mount namespace: mkdtemp: {}", std::strerror(errno)));
  }
  std::error_code ignored;
  // The mount point for the scratch tmpfs; if it cannot be made, that mount step fails and reports
  // it.
  std::filesystem::create_directory(base + "/ns", ignored);
  // The lambda gathers each outcome in one place, so that the clean-up below also runs after an
  // error.
  Result<NamespaceResult> result = [&]() -> Result<NamespaceResult> {
    auto plan = makePlan(run, base);
    if (!plan) return plan.error();
    return runPlanned(run, *plan);
  }();
  std::filesystem::remove_all(base, ignored);
  return result;
}

}  // namespace ostvane::testing
