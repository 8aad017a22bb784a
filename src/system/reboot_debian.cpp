// The Debian and Ubuntu reboot checks: files only, but for needrestart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/unique_fd.hpp"
#include "system/debian_version.hpp"
#include "system/reboot.hpp"

namespace ostvane::system {
namespace {

constexpr std::string_view kFlagPath = "/var/run/reboot-required";
// Enough for 64 lines of package names; a larger list is read no further.
constexpr std::size_t kPackageListBytes = 16 * 1024;

// The first bytes of a regular file; nullopt when it cannot be read as one.
std::optional<std::string> readPrefix(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string data(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    const ssize_t n = ::read(fd.get(), data.data() + used, limit - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The releases of the installed kernels under root, each once.
std::vector<std::string> installedKernels(const std::string& root) {
  std::vector<std::string> releases;
  for (const std::string& name : files::listNames(root + "/boot")) {
    if (name.starts_with("vmlinuz-") && name.size() > 8 && isRegularFile(root + "/boot/" + name)) {
      if (!text::contains(releases, name.substr(8))) releases.push_back(name.substr(8));
    }
  }
  // A removed kernel leaves its module directory behind without the module index.
  for (const std::string& name : files::listNames(root + "/lib/modules")) {
    if (isRegularFile(root + "/lib/modules/" + name + "/modules.dep") && !text::contains(releases, name)) {
      releases.push_back(name);
    }
  }
  return releases;
}

}  // namespace

KernelRelease splitKernelRelease(std::string_view release) {
  const std::size_t first = release.find('-');
  if (first == std::string_view::npos) return {std::string(release), ""};
  std::size_t versionEnd = first;
  // The ABI number after the upstream version belongs to the version.
  const std::size_t next = release.find('-', first + 1);
  if (allDigits(release.substr(first + 1, next == std::string_view::npos ? next : next - first - 1))) {
    versionEnd = next == std::string_view::npos ? release.size() : next;
  }
  if (versionEnd == release.size()) return {std::string(release), ""};
  return {std::string(release.substr(0, versionEnd)), std::string(release.substr(versionEnd + 1))};
}

RebootFinding readRebootFlag(const std::string& root) {
  const std::string flag = root + std::string(kFlagPath);
  struct stat info {};
  if (::stat(flag.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {RebootRequired::no, {}};
    return {};
  }
  if (!S_ISREG(info.st_mode)) return {};
  RebootFinding found{RebootRequired::yes, {}};
  if (auto listed = readPrefix(flag + ".pkgs", kPackageListBytes)) found.reasons = printableLines(*listed);
  if (found.reasons.empty()) found.reasons.emplace_back(kFlagPath);
  return found;
}

RebootFinding compareInstalledKernels(const std::string& root) {
  auto osrelease = files::readFile(root + "/proc/sys/kernel/osrelease", 4096);
  if (!osrelease) return {};
  const std::string running(text::trimSpace(*osrelease));
  if (running.empty() || running.find_first_of(" \t\n/") != std::string::npos) return {};
  const std::vector<std::string> installed = installedKernels(root);
  if (installed.empty()) return {};

  const KernelRelease current = splitKernelRelease(running);
  const std::string* newest = nullptr;
  KernelRelease newestRelease = current;
  for (const std::string& release : installed) {
    KernelRelease candidate = splitKernelRelease(release);
    if (candidate.flavour != current.flavour) continue;
    if (compareDebianVersions(candidate.version, newestRelease.version) > 0) {
      newest = &release;
      newestRelease = std::move(candidate);
    }
  }
  if (newest == nullptr) return {RebootRequired::no, {}};
  return {RebootRequired::yes, {"kernel " + running + " → " + *newest}};
}

RebootStatus checkDebianReboot(const std::string& root, std::chrono::seconds limit) {
  const RebootFinding flag = readRebootFlag(root);
  const RebootFinding kernel = compareInstalledKernels(root);
  RebootStatus status;
  for (const RebootFinding* finding : {&flag, &kernel}) {
    if (finding->required != RebootRequired::yes) continue;
    status.required = RebootRequired::yes;
    status.reasons.insert(status.reasons.end(), finding->reasons.begin(), finding->reasons.end());
  }
  // No flag proves nothing where no hook writes one: only the kernels can say no.
  if (status.required != RebootRequired::yes && flag.required == RebootRequired::no &&
      kernel.required == RebootRequired::no) {
    status.required = RebootRequired::no;
  }
  // needrestart reads every process's maps, which it can do only as root.
  if (::geteuid() == 0 && process::lookPath("needrestart")) {
    auto ran = process::run({.argv = {"needrestart", "-b"}, .timeLimit = limit});
    if (ran && ran->exit.success()) status.servicesNeedingRestart = parseNeedrestartServices(ran->output);
  }
  return status;
}

}  // namespace ostvane::system
