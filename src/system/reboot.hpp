#pragma once
// Whether the host runs older code than it has installed: a reboot pending, and why, and the
// services still running deleted libraries. Every reading that cannot be made for sure gives
// "unknown", never a reboot by accident. Files are read under a root directory ("/" on the host)
// so that tests hand in fixture trees; the only child processes are needrestart (Debian, as
// root) and needs-restarting (RHEL), run when installed, each within a time limit (one that
// outlives it counts as failed).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/time_limit.hpp"

namespace ostvane::system {

enum class RebootRequired { unknown, no, yes };

struct RebootStatus {
  RebootRequired required = RebootRequired::unknown;
  std::vector<std::string> reasons;  // with yes, in the order found
  std::optional<std::vector<std::string>> servicesNeedingRestart;  // absent when not known
};

// "true", "false" or "unknown": the report's and the export's words.
std::string_view rebootRequiredText(RebootRequired required);

// The whole check for this host family: the Debian checks where dpkg's status file exists under
// root, otherwise needs-restarting.
RebootStatus checkRebootStatus(const std::string& root = "/", std::chrono::seconds limit = kProgramTimeLimit);

// Debian and Ubuntu: the reboot-required flag and its .pkgs list, the running kernel against
// the newest installed one of its flavour, and needrestart's services (as root, when installed).
RebootStatus checkDebianReboot(const std::string& root, std::chrono::seconds limit = kProgramTimeLimit);
// RHEL and Fedora: needs-restarting -r judged by its exit status (1 reboot, 0 none, anything
// else unknown), from needs-restarting itself or else dnf's subcommand; -s for services.
RebootStatus checkRHELReboot(std::chrono::seconds limit = kProgramTimeLimit);

// The pieces, for tests.

// One check's answer and its reasons.
struct RebootFinding {
  RebootRequired required = RebootRequired::unknown;
  std::vector<std::string> reasons;
};

// The flag file var/run/reboot-required under root: no when absent; yes with the .pkgs names
// (the flag's path when it lists none) when it is a regular file; unknown for anything else.
RebootFinding readRebootFlag(const std::string& root);

// A kernel release split after its version: "6.1.0-9-amd64" is 6.1.0-9 of flavour amd64,
// "6.6.31+rpt-rpi-v8" is 6.6.31+rpt of flavour rpi-v8, "6.1.21-v8+" is 6.1.21 of flavour v8+.
struct KernelRelease {
  std::string version;
  std::string flavour;
};
KernelRelease splitKernelRelease(std::string_view release);

// The running release (proc/sys/kernel/osrelease) against the kernels installed under root
// (boot/vmlinuz-*, and lib/modules/* holding modules.dep): yes with "kernel <running> →
// <newest>" when one of the same flavour is newer by Debian version order; unknown when the
// running release cannot be read or no kernel is installed at all.
RebootFinding compareInstalledKernels(const std::string& root);

// Lines of a listing bounded for reporting: the first 64 lines, trimmed, empty ones, those past
// 256 bytes and any holding a byte outside printable ASCII dropped, each kept once.
std::vector<std::string> printableLines(std::string_view text);

// needrestart -b: the NEEDRESTART-SVC: lines' services.
std::vector<std::string> parseNeedrestartServices(std::string_view output);
// needs-restarting -r: the "  * name" lines' names.
std::vector<std::string> parseNeedsRestartingReasons(std::string_view output);

}  // namespace ostvane::system
