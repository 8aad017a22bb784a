// The reboot checks against fixture trees in a temporary directory and stub programs on PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"
#include "system/reboot.hpp"

namespace ostvane::system {
namespace {

using testing::StubPrograms;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Checks the verdict on whether a reboot is needed, its reasons and the list of services to
// restart. Most tests write files under a temporary root, set up PATH with stubs, then hand the
// root to checkRebootStatus. The root decides the route: with dpkg's status file the flag, the
// installed kernels and needrestart are consulted; without it needs-restarting or dnf answers.
// Missing evidence gives unknown, not no, and an unset service list is different from an empty
// one.
constexpr const char* kOsrelease = "proc/sys/kernel/osrelease";

TEST(KernelRelease, SplitsTheFlavourAfterTheVersion) {
  struct Case {
    const char* release;
    const char* version;
    const char* flavour;
  };
  // The version keeps a number that follows the first dash, so 6.1.0-18-cloud-amd64 splits after
  // 18. Where a word follows instead, the flavour begins there: in 6.6.31+rpt-rpi-2712 the digits
  // at the end belong to rpi-2712. Without a dash, or with nothing after the number, the flavour
  // is empty.
  const Case cases[] = {
      {"6.1.0-9-amd64", "6.1.0-9", "amd64"},
      {"6.1.0-18-cloud-amd64", "6.1.0-18", "cloud-amd64"},
      {"6.1.0-18-rt-amd64", "6.1.0-18", "rt-amd64"},
      {"5.15.0-91-generic", "5.15.0-91", "generic"},
      // Raspberry Pi's releases have no ABI number; the older ones end in their model.
      {"6.6.31+rpt-rpi-v8", "6.6.31+rpt", "rpi-v8"},
      {"6.6.31+rpt-rpi-2712", "6.6.31+rpt", "rpi-2712"},
      {"6.1.21-v7l+", "6.1.21", "v7l+"},
      {"6.1.21+", "6.1.21+", ""},
      {"6.1.0-9", "6.1.0-9", ""},
  };
  for (const Case& c : cases) {
    const KernelRelease split = splitKernelRelease(c.release);
    EXPECT_EQ(split.version, c.version) << c.release;
    EXPECT_EQ(split.flavour, c.flavour) << c.release;
  }
}

// A Debian tree: dpkg's status, the running release, and the files each case adds.
struct Tree {
  TempDir dir;
  explicit Tree(const char* running) {
    // This file is what marks the root as a dpkg system; the RHEL tests use a root without it.
    dir.write("var/lib/dpkg/status", "Package: dpkg\nStatus: install ok installed\n\n");
    // nullptr leaves the running release unreadable, while an empty string writes a file holding
    // just a line break.
    if (running != nullptr) dir.write(kOsrelease, std::string(running) + "\n");
  }
  void kernel(const std::string& release) const { dir.write("boot/vmlinuz-" + release, "image"); }
};

TEST(DebianReboot, KernelsAndTheFlag) {
  struct Case {
    const char* what;
    const char* running;
    Lines boot;     // boot/vmlinuz-* releases
    Lines modules;  // lib/modules/* releases with their index
    const char* flag;  // the .pkgs text, or nullptr for no flag
    RebootRequired required;
    Lines reasons;
  };
  // Only a kernel of the running flavour counts, compared by Debian version order, so 10 is newer
  // than 9. The flag is enough by itself, even with no kernel found. Its package names come first
  // among the reasons, without repeats: libc6 stands twice in the list and is reported once. With
  // no flag, a missing running release or an empty kernel list gives unknown.
  const Case cases[] = {
      {"the flag with its list", "6.1.0-18-amd64", {"6.1.0-18-amd64"}, {}, "libc6\nlinux-image-6.1.0-18-amd64\nlibc6\n",
       RebootRequired::yes, {"libc6", "linux-image-6.1.0-18-amd64"}},
      {"none of it", "6.1.0-18-amd64", {"6.1.0-18-amd64", "6.1.0-17-amd64"}, {}, nullptr, RebootRequired::no, {}},
      {"a newer kernel of the same flavour", "6.1.0-17-amd64", {"6.1.0-17-amd64", "6.1.0-18-amd64"}, {}, nullptr,
       RebootRequired::yes, {"kernel 6.1.0-17-amd64 → 6.1.0-18-amd64"}},
      {"a newer kernel of another flavour only", "6.1.0-17-amd64", {"6.1.0-17-amd64", "6.1.0-18-rt-amd64"}, {},
       nullptr, RebootRequired::no, {}},
      {"9 against 10, which text order calls older", "6.1.0-9-amd64", {"6.1.0-9-amd64", "6.1.0-10-amd64"}, {},
       nullptr, RebootRequired::yes, {"kernel 6.1.0-9-amd64 → 6.1.0-10-amd64"}},
      {"10 running, 9 still installed", "6.1.0-10-amd64", {"6.1.0-9-amd64", "6.1.0-10-amd64"}, {}, nullptr,
       RebootRequired::no, {}},
      {"Raspberry Pi flavours side by side", "6.6.31+rpt-rpi-v8", {"6.6.31+rpt-rpi-v8", "6.6.62+rpt-rpi-2712"}, {},
       nullptr, RebootRequired::no, {}},
      {"no kernel images at all", "6.1.0-18-amd64", {}, {}, nullptr, RebootRequired::unknown, {}},
      {"kernels found by their modules", "6.1.0-17-amd64", {}, {"6.1.0-17-amd64", "6.1.0-18-amd64"}, nullptr,
       RebootRequired::yes, {"kernel 6.1.0-17-amd64 → 6.1.0-18-amd64"}},
      {"the running release unreadable", nullptr, {"6.1.0-18-amd64"}, {}, nullptr, RebootRequired::unknown, {}},
      {"the flag and a newer kernel, in the order found", "6.1.0-17-amd64", {"6.1.0-18-amd64"}, {}, "linux-image-6.1.0-18-amd64\n",
       RebootRequired::yes, {"linux-image-6.1.0-18-amd64", "kernel 6.1.0-17-amd64 → 6.1.0-18-amd64"}},
      {"the flag without a list", "6.1.0-18-amd64", {}, {}, "", RebootRequired::yes, {"/var/run/reboot-required"}},
  };
  // With no programs on PATH, a needrestart installed on the machine running the tests cannot fill
  // in the services.
  StubPrograms nothing(StubPrograms::Path::only);
  for (const Case& c : cases) {
    Tree tree(c.running);
    for (const std::string& release : c.boot) tree.kernel(release);
    for (const std::string& release : c.modules) tree.dir.write("lib/modules/" + release + "/modules.dep", "");
    if (c.flag != nullptr) {
      tree.dir.write("var/run/reboot-required", "*** System restart required ***\n");
      // An empty text leaves out the list file, and the flag's own path then becomes the reason.
      if (*c.flag) tree.dir.write("var/run/reboot-required.pkgs", c.flag);
    }
    const RebootStatus status = checkRebootStatus(tree.dir.path());
    EXPECT_EQ(status.required, c.required) << c.what;
    EXPECT_EQ(status.reasons, c.reasons) << c.what;
    EXPECT_FALSE(status.servicesNeedingRestart) << c.what;
  }
}

TEST(DebianReboot, OddFilesAreNeverAReboot) {
  StubPrograms nothing(StubPrograms::Path::only);
  {
    // A removed kernel's module directory without its index, a directory named like an image.
    Tree tree("6.1.0-17-amd64");
    tree.kernel("6.1.0-17-amd64");
    // Releases 18 and 19 are both newer than the running 17, so counting either leftover would
    // turn the verdict to yes.
    tree.dir.write("lib/modules/6.1.0-18-amd64/kernel/fs/ext4.ko", "");
    ASSERT_TRUE(std::filesystem::create_directories(tree.dir.file("boot/vmlinuz-6.1.0-19-amd64")));
    EXPECT_EQ(checkRebootStatus(tree.dir.path()).required, RebootRequired::no);
  }
  {
    // A flag that is a directory says nothing either way.
    Tree tree("6.1.0-17-amd64");
    tree.kernel("6.1.0-17-amd64");
    // The running kernel is the sole one installed, which without any flag would mean no; the
    // directory in the flag's place turns that into unknown.
    ASSERT_TRUE(std::filesystem::create_directories(tree.dir.file("var/run/reboot-required")));
    EXPECT_EQ(checkRebootStatus(tree.dir.path()).required, RebootRequired::unknown);
  }
  {
    // A running release that is no release.
    Tree tree("");
    tree.kernel("6.1.0-17-amd64");
    EXPECT_EQ(checkRebootStatus(tree.dir.path()).required, RebootRequired::unknown);
  }
}

TEST(DebianReboot, ThePackageListIsBounded) {
  std::string junk;
  for (int i = 0; i < 100000; ++i) junk += "pkg" + std::to_string(i) + "\n";
  // The three dropped lines hold a control byte, bytes that are not UTF-8, and 300 characters. The
  // first literal is split after \x01 because the letter a that follows would be read as another
  // hex digit.
  junk.insert(0, "bin\x01" "ary\n\xff\xfe\n" + std::string(300, 'a') + "\n  spaced  \n");
  TempDir dir;
  dir.write("var/run/reboot-required", "");
  dir.write("var/run/reboot-required.pkgs", junk);
  const RebootFinding flag = readRebootFlag(dir.path());
  EXPECT_EQ(flag.required, RebootRequired::yes);
  // 64 lines read: three of junk dropped, then "spaced" and 60 names.
  ASSERT_EQ(flag.reasons.size(), 61u);
  EXPECT_EQ(flag.reasons.front(), "spaced");
  // Dropped lines use up the limit too: 64 less the 4 lines in front leaves 60 names, pkg0 to
  // pkg59. If only kept lines counted, the last would be pkg62.
  EXPECT_EQ(flag.reasons.back(), "pkg59");
}

TEST(DebianReboot, NeedrestartNamesTheServices) {
  Tree tree("6.1.0-18-amd64");
  tree.kernel("6.1.0-18-amd64");
  StubPrograms host(StubPrograms::Path::only);
  host.add("needrestart",
           "NEEDRESTART-VER: 3.6\nNEEDRESTART-KCUR: 6.1.0-18-amd64\nNEEDRESTART-KSTA: 1\n"
           "NEEDRESTART-SVC: cron.service\nNEEDRESTART-SVC: ssh.service\n");
  const RebootStatus status = checkRebootStatus(tree.dir.path());
  // Services waiting for a restart do not make a reboot necessary.
  EXPECT_EQ(status.required, RebootRequired::no);
  EXPECT_EQ(status.servicesNeedingRestart, (Lines{"cron.service", "ssh.service"}));
  EXPECT_EQ(host.calls("needrestart"), (testing::Calls{{"-b"}}));

  // A run that fails leaves the services unknown.
  host.add("needrestart", "NEEDRESTART-SVC: cron.service\n", 1);
  EXPECT_FALSE(checkRebootStatus(tree.dir.path()).servicesNeedingRestart);
}

TEST(RHELReboot, JudgedByTheExitStatus) {
  const std::string rebootOutput =
      "Core libraries or services have been updated since boot-up:\n  * kernel\n  * glibc\n\n"
      "Reboot is required to fully utilize these updates.\n";
  struct Case {
    const char* what;
    int exitCode;
    RebootRequired required;
    Lines reasons;
  };
  // Status 0 means no and 1 means yes, with the names behind the bullets as reasons; the error
  // status 2 must not be taken for either.
  const Case cases[] = {
      {"none needed", 0, RebootRequired::no, {}},
      {"needed", 1, RebootRequired::yes, {"kernel", "glibc"}},
      {"an error", 2, RebootRequired::unknown, {}},
  };
  TempDir root;  // no dpkg
  for (const Case& c : cases) {
    StubPrograms host(StubPrograms::Path::only);
    host.answer("needs-restarting", "-r", c.exitCode == 1 ? rebootOutput : "", c.exitCode);
    // The service query is separate and succeeds in each case, so services are listed even when
    // the reboot query fails.
    host.answer("needs-restarting", "-s", "httpd.service\nsshd.service\n");
    const RebootStatus status = checkRebootStatus(root.path());
    EXPECT_EQ(status.required, c.required) << c.what;
    EXPECT_EQ(status.reasons, c.reasons) << c.what;
    EXPECT_EQ(status.servicesNeedingRestart, (Lines{"httpd.service", "sshd.service"})) << c.what;
  }
}

TEST(RHELReboot, DnfSubcommandOrNothing) {
  TempDir root;
  {
    // Only dnf 5: its subcommand answers.
    StubPrograms host(StubPrograms::Path::only);
    host.answer("dnf", "needs-restarting -r", "", 1);
    // Status 1 means yes for -r, but for -s it is a failure and the services stay unset.
    host.answer("dnf", "needs-restarting -s", "", 1);
    const RebootStatus status = checkRebootStatus(root.path());
    EXPECT_EQ(status.required, RebootRequired::yes);
    EXPECT_FALSE(status.servicesNeedingRestart);
  }
  {
    // Neither program: unknown, and no service list.
    StubPrograms host(StubPrograms::Path::only);
    const RebootStatus status = checkRebootStatus(root.path());
    EXPECT_EQ(status.required, RebootRequired::unknown);
    EXPECT_TRUE(status.reasons.empty());
    EXPECT_FALSE(status.servicesNeedingRestart);
  }
}

}  // namespace
}  // namespace ostvane::system
