// The RHEL and Fedora reboot check: the package manager's needs-restarting.
#include "platform/process.hpp"
#include "system/reboot.hpp"

namespace ostvane::system {
namespace {

// needs-restarting itself (dnf 4's utilities) or dnf 5's subcommand; empty when neither exists.
std::vector<std::string> needsRestartingCommand() {
  if (process::lookPath("needs-restarting")) return {"needs-restarting"};
  if (process::lookPath("dnf")) return {"dnf", "needs-restarting"};
  return {};
}

}  // namespace

RebootStatus checkRHELReboot(std::chrono::seconds limit) {
  RebootStatus status;
  std::vector<std::string> argv = needsRestartingCommand();
  if (argv.empty()) return status;

  argv.emplace_back("-r");
  if (auto ran = process::run({.argv = argv, .timeLimit = limit}); ran && ran->exit.signal == 0) {
    if (ran->exit.status == 1) {
      status.required = RebootRequired::yes;
      status.reasons = parseNeedsRestartingReasons(ran->output);
    } else if (ran->exit.status == 0) {
      status.required = RebootRequired::no;
    }
  }
  argv.back() = "-s";
  if (auto ran = process::run({.argv = argv, .timeLimit = limit}); ran && ran->exit.success()) {
    status.servicesNeedingRestart = printableLines(ran->output);
  }
  return status;
}

}  // namespace ostvane::system
