// What an unattended host meets during an APT installation, with the real sudo, apt-get and
// dpkg inside a private mount namespace (as in apt_install_test.cpp): another process holding
// apt's or dpkg's lock, a configuration file the admin edited, and a dpkg run cut short.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/handle_install_updates.hpp"
#include "e2e/apt_repository.hpp"
#include "e2e/install_e2e.hpp"
#include "platform/files.hpp"

namespace ostvane::e2e {
namespace {

// A process of the test that holds a lock file the way apt and dpkg take it (an fcntl write
// lock over the whole file) for the given time, then ends; the lock is held once the
// constructor returns.
class LockHolder {
 public:
  LockHolder(const std::string& path, unsigned seconds) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) ::_exit(1);
      (void)!::write(ready[1], "h", 1);
      ::sleep(seconds);
      ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    held_ = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Whether the holder has ended (and so released the lock) by now.
  bool released() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::string fileText(const std::string& path) {
  auto text = files::readFile(path, 4096);
  return text ? *text : "(unreadable)";
}

std::string packageStatus(const std::string& package) {
  auto status = process::output({"dpkg-query", "-W", "-f=${Status}", package});
  return status ? *status : "";
}

TEST(APTUnattendedEndToEnd, LocksConffilesAndAnInterruptedDpkg) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  openToAll(dir.path());
  const std::string repo = dir.path() + "/repo";
  const std::string later = dir.path() + "/later";
  const std::string loose = dir.path() + "/loose";
  for (const std::string& made : {repo, later, loose}) std::filesystem::create_directories(made);
  for (const char* name : {"wait-lists", "wait-dpkg", "wait-past", "after-repair", "after-doom"}) {
    buildDeb(dir.path() + "/src", repo, name, "1.0", "");
  }
  buildDeb(dir.path() + "/src", repo, "demo-conf", "1.0", "", "",
           {.conffiles = {{"/etc/demo-conf.conf", "setting=1\n"}}});
  buildDeb(dir.path() + "/src", later, "demo-conf", "1.1", "", "",
           {.conffiles = {{"/etc/demo-conf.conf", "setting=2\n"}}});
  // Its first configuration kills the dpkg that runs it, as a crash or power loss would.
  buildDeb(dir.path() + "/src", loose, "demo-crash", "1.0", "", "",
           {.postinst = "[ -e /var/lib/demo-crash.once ] && exit 0\n: > /var/lib/demo-crash.once\n"
                        "kill -9 $PPID; exit 1\n"});
  // Every configuration of this one does.
  buildDeb(dir.path() + "/src", loose, "demo-doom", "1.0", "", "", {.postinst = "kill -9 $PPID; exit 1\n"});
  indexRepository(repo);
  expectInsidePassedWithRepository("APTUnattendedInside.DISABLED_Steps", repo,
                                   {"OSTVANE_E2E_LATER=" + later, "OSTVANE_E2E_LOOSE=" + loose});
}

// Runs only inside the namespace, started by the test above.
TEST(APTUnattendedInside, DISABLED_Steps) {
  const std::string repo = env::get("OSTVANE_E2E_REPO");
  const std::string loose = env::get("OSTVANE_E2E_LOOSE");
  ASSERT_FALSE(loose.empty());
  ManagementServer server;

  // Lock: another apt-get update holds apt's lists lock for 3 s; the update is run again until
  // it is free, and the installation goes on.
  {
    LockHolder lists("/var/lib/apt/lists/lock", 3);
    ASSERT_TRUE(lists.held());
    EXPECT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"wait-lists"})"));
    EXPECT_TRUE(lists.released());
    EXPECT_EQ(installedVersion("wait-lists"), "1.0");
    EXPECT_GE(count(server.printed(), "apt-get update\n"), 2u);
  }
  // dpkg's frontend lock, held for 3 s: apt-get waits for it.
  {
    LockHolder frontend("/var/lib/dpkg/lock-frontend", 3);
    ASSERT_TRUE(frontend.held());
    EXPECT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"wait-dpkg"})"));
    EXPECT_TRUE(frontend.released());
    EXPECT_EQ(installedVersion("wait-dpkg"), "1.0");
    EXPECT_EQ(server.sent("logs").back()["result"], "success");
  }
  // Held past a configured timeout of 2 s: the installation fails with apt's message.
  {
    LockHolder frontend("/var/lib/dpkg/lock-frontend", 60);
    ASSERT_TRUE(frontend.held());
    server.cfg().APTLockTimeout = 2;
    (void)server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"wait-past"})",
                     ManagementServer::Expect::failure);
    server.cfg().APTLockTimeout.reset();
    EXPECT_FALSE(frontend.released());
    EXPECT_EQ(installedVersion("wait-past"), "");
    auto log = server.sent("logs").back();
    EXPECT_EQ(log["result"], "failed");
    EXPECT_NE(log["stdout"].string().find("Could not get lock /var/lib/dpkg/lock-frontend"),
              std::string::npos)
        << log["stdout"];
  }
  server.printed();

  // Conffile: the admin edits the package's file, then the upgrade changes it too. The edit
  // stays, the package's version lands beside it, and no question is asked.
  EXPECT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"demo-conf"})"));
  writeText("/etc/demo-conf.conf", "setting=admin\n");
  std::filesystem::copy(env::get("OSTVANE_E2E_LATER") + "/demo-conf_1.1_all.deb", repo);
  indexRepository(repo);
  EXPECT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt"})"));
  EXPECT_EQ(installedVersion("demo-conf"), "1.1");
  EXPECT_EQ(fileText("/etc/demo-conf.conf"), "setting=admin\n");
  EXPECT_EQ(fileText("/etc/demo-conf.conf.dpkg-dist"), "setting=2\n");
  EXPECT_EQ(server.sent("logs").back()["result"], "success");

  // Interrupted dpkg: a dpkg killed while it configured a package leaves its journal, and every
  // apt-get refuses until "dpkg --configure -a". The agent runs it once, then the install again.
  runOrFail({"dpkg", "--unpack", loose + "/demo-crash_1.0_all.deb"});
  auto killed = process::run({.argv = {"dpkg", "--configure", "demo-crash"}, .capture = process::Capture::combined});
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->exit.signal, SIGKILL) << killed->output;
  server.printed();
  EXPECT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"after-repair"})"));
  std::string printed = server.printed();
  EXPECT_EQ(count(printed, " --configure -a\n"), 1u) << printed;
  EXPECT_EQ(count(printed, " install -y "), 2u) << printed;
  EXPECT_EQ(installedVersion("after-repair"), "1.0");
  EXPECT_EQ(packageStatus("demo-crash"), "install ok installed");
  auto log = server.sent("logs").back();
  EXPECT_EQ(log["result"], "success");
  const std::string output = log["stdout"].string();
  EXPECT_EQ(count(output, "dpkg was interrupted"), 2u) << output;  // apt's refusal and the agent's note
  EXPECT_EQ(count(output, "Running dpkg --configure -a"), 1u) << output;

  // The repair itself is killed too: the install runs once more, fails, and is not retried.
  runOrFail({"dpkg", "--unpack", loose + "/demo-doom_1.0_all.deb"});
  killed = process::run({.argv = {"dpkg", "--configure", "demo-doom"}, .capture = process::Capture::combined});
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->exit.signal, SIGKILL) << killed->output;
  (void)server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"after-doom"})",
                   ManagementServer::Expect::failure);
  printed = server.printed();
  EXPECT_EQ(count(printed, " --configure -a\n"), 1u) << printed;
  EXPECT_EQ(count(printed, " install -y "), 2u) << printed;
  EXPECT_EQ(installedVersion("after-doom"), "");
  EXPECT_EQ(server.sent("logs").back()["result"], "failed");
}

}  // namespace
}  // namespace ostvane::e2e
