#include "installer/executor.hpp"

#include "installer/package_names.hpp"
#include "installer/steps.hpp"
#include "platform/text.hpp"

namespace ostvane::installer {

const std::map<std::string, std::vector<std::string>> AllowedCommands = {
    {"apt-get", {"update", "install", "upgrade"}},
    {"dnf", {"refresh", "makecache", "install", "upgrade"}},
    {"docker", {"pull", "image", "manifest"}},
    {"dpkg", {"--configure"}},
};

Status validateCommand(const std::string& baseCommand, const std::vector<std::string>& args) {
  // Checked before the table, so an unknown command without arguments gets this message.
  if (args.empty()) return fail("no arguments provided for command: " + baseCommand);
  auto allowed = AllowedCommands.find(baseCommand);
  if (allowed == AllowedCommands.end()) return fail("command not allowed: " + baseCommand);
  if (!text::contains(allowed->second, args[0])) {
    return fail("command not allowed: " + baseCommand + " " + args[0]);
  }
  if (baseCommand == "apt-get") return validateAPTCommand(args);
  if (baseCommand == "dnf") return validateDNFCommand(args);
  if (baseCommand == "docker") return validateDockerCommand(args);
  if (baseCommand == "dpkg") return validateDpkgCommand(args);
  return ok();
}

namespace {

// The values apt-get's "-o" may carry: how long to wait for dpkg's lock, and the answers to a
// conffile question. Any other value after "-o" counts as a package name, and fails as one.
bool isAllowedAPTOption(std::string_view value) {
  if (value == "Dpkg::Options::=--force-confdef" || value == "Dpkg::Options::=--force-confold") return true;
  constexpr std::string_view lockTimeout = "DPkg::Lock::Timeout=";
  if (!value.starts_with(lockTimeout)) return false;
  std::string_view seconds = value.substr(lockTimeout.size());
  return !seconds.empty() && seconds.size() <= 10 && seconds.front() != '0' &&
         seconds.find_first_not_of("0123456789") == std::string_view::npos;
}

// Every word after the subcommand that is not an option names a package of the tool.
Status validatePackageNames(const std::vector<std::string>& args, bool (*grammar)(std::string_view),
                            bool (*optionValue)(std::string_view) = nullptr) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (optionValue != nullptr && args[i - 1] == "-o" && optionValue(args[i])) continue;
    if (!args[i].starts_with('-')) names.push_back(args[i]);
  }
  if (const std::string* refused = firstRefusedName(names, grammar)) return fail("invalid package name: " + *refused);
  return ok();
}

}  // namespace

Status validateAPTCommand(const std::vector<std::string>& args) {
  const bool assumesYes = text::contains(args, "-y") || text::contains(args, "--yes");
  if (args[0] == "install") {
    if (!assumesYes) return fail("apt-get install must include -y or --yes flag");
    for (const char* dangerous : {"--allow-unauthenticated", "--allow-insecure-repositories"}) {
      if (text::contains(args, dangerous)) return fail(std::string("dangerous flag not allowed: ") + dangerous);
    }
  } else if (args[0] == "upgrade") {
    if (!assumesYes) return fail("apt-get upgrade must include -y or --yes flag");
  }
  return validatePackageNames(args, isDebianPackageName, isAllowedAPTOption);
}

Status validateDNFCommand(const std::vector<std::string>& args) {
  // Only the exact "-y" counts for dnf.
  const bool assumesYes = text::contains(args, "-y");
  if (args[0] == "install") {
    const bool simulates = text::contains(args, "--assumeno") || text::contains(args, "--downloadonly");
    if (!simulates && !assumesYes) return fail("dnf install must include -y flag");
  } else if (args[0] == "refresh") {
    if (!assumesYes) return fail("dnf refresh must include -y flag");
  } else if (args[0] == "upgrade") {
    if (!assumesYes) return fail("dnf upgrade must include -y flag");
  }
  return validatePackageNames(args, isRPMPackageName);
}

namespace {

// "image inspect <name>" and "manifest inspect <name>" share their shape.
Status validateInspect(const std::vector<std::string>& args, const std::string& group) {
  if (args.size() < 2) return fail("docker " + group + " requires a subcommand");
  if (args[1] != "inspect") return fail("docker " + group + " subcommand not allowed: " + args[1]);
  if (args.size() < 3) return fail("docker " + group + " inspect requires an image name");
  return ok();
}

}  // namespace

Status validateDockerCommand(const std::vector<std::string>& args) {
  if (args[0] == "pull") {
    if (args.size() < 2) return fail("docker pull requires an image name");
    const std::string& image = args[1];
    if (image.find("..") != std::string::npos || !isDockerReference(image)) {
      return fail("invalid docker image name: " + image);
    }
    return ok();
  }
  if (args[0] == "image" || args[0] == "manifest") return validateInspect(args, args[0]);
  return ok();
}

// Only the repair of an interrupted dpkg: "dpkg --configure -a", nothing added.
Status validateDpkgCommand(const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"--configure", "-a"}) {
    return fail("command not allowed: dpkg " + text::join(args, " "));
  }
  return ok();
}

Outcome SecureCommandExecutor::ExecuteCommand(const std::string& baseCommand,
                                              const std::vector<std::string>& args) const {
  InstallResult result;
  if (auto valid = validateCommand(baseCommand, args); !valid) {
    result.ErrorMessage = "Command validation failed: " + valid.error().message();
    return failed(std::move(result), wrap("command validation failed", valid.error()));
  }
  auto fullPath = process::lookPath(baseCommand);
  if (!fullPath) {
    result.ErrorMessage = "Command not found: " + baseCommand;
    return failed(std::move(result), wrap("command not found", fullPath.error()));
  }

  // To the terminal, not through the log: the line carries no date. The arguments come from the
  // server, escaped so that they cannot move the cursor over this line or forge another.
  terminal_->write("[AUDIT] Executing command: sudo " + text::escapeControls(*fullPath + " " + text::join(args, " ")) +
                   "\n");

  std::vector<std::string> argv{"sudo", *fullPath};
  argv.insert(argv.end(), args.begin(), args.end());
  CombinedRun run = runCombined(std::move(argv));
  result.Stdout = std::move(run.output);
  if (!run.status) {
    result.ErrorMessage = "Command execution failed: " + run.status.error().message();
    result.ExitCode = run.exitCode;
    return failed(std::move(result), run.status.error());
  }
  result.Success = true;
  return succeeded(std::move(result));
}

}  // namespace ostvane::installer
