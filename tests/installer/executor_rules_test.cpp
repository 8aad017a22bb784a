// The executor's allow-list and tool rules, each case with the exact refusal or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/executor.hpp"

namespace ostvane::installer {
namespace {

// One command line and the answer expected for it. The refusal is the bare text from
// validateCommand, without the "Command validation failed: " that ExecuteCommand puts in front of
// it.
struct RuleCase {
  const char* base;
  std::vector<std::string> args;
  const char* refusal;  // nullptr: allowed
};

// Cases with two faults fix the order of the checks. yum without arguments is refused for the
// missing arguments, not for being yum. An apt-get install with --allow-unauthenticated but no -y
// is refused for the missing -y. With both dangerous flags present, --allow-unauthenticated is
// named although it stands second. Callers see these texts, so reordering the checks changes what
// is reported. Matching is case-sensitive throughout: Install, APT-GET and -Y are all unknown.
TEST(ExecutorRules, ValidateCommand) {
  // The refused words are ones the package managers would act on in another way: apt-get takes a
  // trailing hyphen as a request to remove, a slash as a release or a file path, and dnf installs
  // from URLs and local files. An -o value is accepted only directly after -o, and the timeout
  // must be a whole number above zero: 1 and 300 pass, while 0, -1 and "9 x" are refused as
  // package names. For dnf, --yes does not stand in for -y, but --downloadonly does, and makecache
  // needs neither.
  const RuleCase cases[] = {
      // The allow-list.
      {"yum", {}, "no arguments provided for command: yum"},
      {"yum", {"install", "-y", "x"}, "command not allowed: yum"},
      {"apt-get", {}, "no arguments provided for command: apt-get"},
      {"apt-get", {"remove", "-y", "nginx"}, "command not allowed: apt-get remove"},
      {"apt-get", {"Install", "-y", "nginx"}, "command not allowed: apt-get Install"},
      {"APT-GET", {"install", "-y"}, "command not allowed: APT-GET"},
      {"sh", {"-c", "true"}, "command not allowed: sh"},
      // apt-get.
      {"apt-get", {"update"}, nullptr},
      {"apt-get", {"install", "nginx"}, "apt-get install must include -y or --yes flag"},
      {"apt-get", {"install", "-Y", "nginx"}, "apt-get install must include -y or --yes flag"},
      {"apt-get", {"install", "-y", "nginx"}, nullptr},
      {"apt-get", {"install", "--yes", "nginx"}, nullptr},
      {"apt-get", {"install", "nginx", "-y"}, nullptr},  // flags are looked for anywhere
      {"apt-get", {"install", "-y", "--allow-insecure-repositories", "nginx"},
       "dangerous flag not allowed: --allow-insecure-repositories"},
      {"apt-get", {"install", "-y", "--allow-insecure-repositories", "--allow-unauthenticated", "x"},
       "dangerous flag not allowed: --allow-unauthenticated"},
      {"apt-get", {"install", "--allow-unauthenticated", "x"}, "apt-get install must include -y or --yes flag"},
      {"apt-get", {"upgrade"}, "apt-get upgrade must include -y or --yes flag"},
      {"apt-get", {"upgrade", "--yes"}, nullptr},
      {"apt-get", {"upgrade", "-y", "--allow-unauthenticated"}, nullptr},  // refused for install only
      // Every word that is not an option is a Debian package name.
      {"apt-get", {"install", "--only-upgrade", "-y", "openssh-server"}, nullptr},
      {"apt-get", {"install", "--dry-run", "--yes", "libc6:amd64=2.36-9"}, nullptr},
      {"apt-get", {"install", "--only-upgrade", "-y", "openssh-server-"}, "invalid package name: openssh-server-"},
      {"apt-get", {"install", "-y", "nginx", "./x.deb"}, "invalid package name: ./x.deb"},
      {"apt-get", {"install", "-y", "/tmp/x.deb"}, "invalid package name: /tmp/x.deb"},
      {"apt-get", {"install", "-y", "nginx/bookworm"}, "invalid package name: nginx/bookworm"},
      {"apt-get", {"install", "-y", "-o", "APT::Update::Pre-Invoke::=x"},
       "invalid package name: APT::Update::Pre-Invoke::=x"},
      {"apt-get", {"upgrade", "-y", "nginx-"}, "invalid package name: nginx-"},
      // "-o" carries only the lock timeout and the conffile answers.
      {"apt-get",
       {"install", "-y", "-o", "DPkg::Lock::Timeout=300", "-o", "Dpkg::Options::=--force-confdef", "-o",
        "Dpkg::Options::=--force-confold", "nginx"},
       nullptr},
      {"apt-get", {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=1"}, nullptr},
      {"apt-get", {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=0"}, "invalid package name: DPkg::Lock::Timeout=0"},
      {"apt-get", {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=-1"}, "invalid package name: DPkg::Lock::Timeout=-1"},
      {"apt-get", {"upgrade", "-y", "-o", "DPkg::Lock::Timeout=9 x"}, "invalid package name: DPkg::Lock::Timeout=9 x"},
      {"apt-get", {"upgrade", "-y", "-o", "Dpkg::Options::=--force-confnew"},
       "invalid package name: Dpkg::Options::=--force-confnew"},
      {"apt-get", {"upgrade", "-y", "Dpkg::Options::=--force-confold"},
       "invalid package name: Dpkg::Options::=--force-confold"},  // a value without its -o
      // dpkg: only the repair of an interrupted run.
      {"dpkg", {"--configure", "-a"}, nullptr},
      {"dpkg", {"--configure", "nginx"}, "command not allowed: dpkg --configure nginx"},
      {"dpkg", {"--configure", "-a", "--force-all"}, "command not allowed: dpkg --configure -a --force-all"},
      {"dpkg", {"--configure"}, "command not allowed: dpkg --configure"},
      {"dpkg", {"-i", "/tmp/x.deb"}, "command not allowed: dpkg -i"},
      {"apt-get", {"install", "-y", "nginx", ""}, nullptr},  // names nothing: apt-get skips it
      // dnf.
      {"dnf", {"install", "--assumeno", "--downloadonly", "bash"}, nullptr},
      {"dnf", {"install", "--downloadonly", "bash"}, nullptr},
      {"dnf", {"install", "--yes", "bash"}, "dnf install must include -y flag"},
      {"dnf", {"install", "-y", "bash"}, nullptr},
      {"dnf", {"makecache"}, nullptr},
      {"dnf", {"refresh"}, "dnf refresh must include -y flag"},
      {"dnf", {"refresh", "-y"}, nullptr},
      {"dnf", {"upgrade"}, "dnf upgrade must include -y flag"},
      {"dnf", {"upgrade", "-y", "bash"}, nullptr},
      {"dnf", {"remove", "-y", "bash"}, "command not allowed: dnf remove"},
      // Every word that is not an option is an RPM package name.
      {"dnf", {"install", "-y", "bash-0:5.2.15-1.fc38.x86_64"}, nullptr},
      {"dnf", {"install", "-y", "http://127.0.0.1:1/evil.rpm"}, "invalid package name: http://127.0.0.1:1/evil.rpm"},
      {"dnf", {"install", "--assumeno", "--downloadonly", "/tmp/evil.rpm"}, "invalid package name: /tmp/evil.rpm"},
      {"dnf", {"upgrade", "-y", "evil.rpm"}, "invalid package name: evil.rpm"},
      // docker.
      {"docker", {"pull"}, "docker pull requires an image name"},
      {"docker", {"pull", "-evil"}, "invalid docker image name: -evil"},
      {"docker", {"pull", "../etc"}, "invalid docker image name: ../etc"},
      {"docker", {"pull", "nginx:1.25"}, nullptr},
      {"docker", {"pull", "http://127.0.0.1:1/app"}, "invalid docker image name: http://127.0.0.1:1/app"},
      {"docker", {"image"}, "docker image requires a subcommand"},
      {"docker", {"image", "ls"}, "docker image subcommand not allowed: ls"},
      {"docker", {"image", "inspect"}, "docker image inspect requires an image name"},
      {"docker", {"image", "inspect", "nginx"}, nullptr},
      {"docker", {"manifest"}, "docker manifest requires a subcommand"},
      {"docker", {"manifest", "push", "x"}, "docker manifest subcommand not allowed: push"},
      {"docker", {"manifest", "inspect"}, "docker manifest inspect requires an image name"},
      {"docker", {"manifest", "inspect", "nginx", "--verbose"}, nullptr},
      {"docker", {"run", "nginx"}, "command not allowed: docker run"},
  };
  for (const auto& c : cases) {
    // Validation works on the words alone, so this test needs no stubs, no PATH and no terminal.
    Status status = validateCommand(c.base, c.args);
    // The label rebuilds the command line, for instance "apt-get install -y nginx", because the
    // cases have no names and a failure would otherwise not say which one it was.
    std::string label = c.base;
    for (const auto& arg : c.args) label += " " + arg;
    // A null refusal has to be sorted out first, since it can't be compared with a message.
    if (c.refusal == nullptr) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // status that succeeded.
      EXPECT_TRUE(status) << label << ": " << status.error().message();
    } else {
      // Asserting here ends the test before error() is read from a status that unexpectedly
      // succeeded. The cases after it are then not tried.
      ASSERT_FALSE(status) << label;
      EXPECT_EQ(status.error().message(), c.refusal) << label;
    }
  }
}

// The whole table is compared, so adding a command or subcommand fails this test until it is
// listed here too. That makes every widening of the list a deliberate change in two places.
TEST(ExecutorRules, AllowListContent) {
  // The subcommands are vectors, so their order counts: refresh has to stand before makecache in
  // both tables. The commands are map keys, and their order here does not matter.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"apt-get", {"update", "install", "upgrade"}},
      {"dnf", {"refresh", "makecache", "install", "upgrade"}},
      {"docker", {"pull", "image", "manifest"}},
      {"dpkg", {"--configure"}},
  };
  // An entry here is necessary but not sufficient. For dpkg the table holds only --configure, and
  // validateCommand narrows that further to exactly --configure -a.
  EXPECT_EQ(AllowedCommands, expected);
}

}  // namespace
}  // namespace ostvane::installer
