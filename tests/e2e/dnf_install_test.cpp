// The install commands with the real sudo, dnf and rpm, inside a private mount namespace whose
// /etc, /usr and /var are overlays on a tmpfs: nothing on the host changes. The test builds a
// file-based repository with rpmbuild and createrepo_c (noarch packages without automatic
// requirements, since the rpm database of this host knows none of its files): demo-app
// requiring demo-lib, and a newer demo-lib kept back. Inside the namespace the repository and
// the release version are dnf's configuration, and this test program runs again to drive the
// handlers in-process. rpm keeps its database in root's home directory here (~/.rpmdb), so
// /root is an overlay too.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/handle_dry_run.hpp"
#include "agent/handle_install_updates.hpp"
#include "e2e/install_e2e.hpp"
#include "scanner/dnf.hpp"

namespace ostvane::e2e {
namespace {

using Names = std::vector<std::string>;

void buildRpm(const std::string& workDir, const std::string& outDir, const std::string& name,
              const std::string& version, const std::string& requires_) {
  const std::string recipe = workDir + "/" + name + "-" + version + ".recipe";
  std::string text = "Name: " + name + "\nVersion: " + version +
                     "\nRelease: 1\nSummary: test package\nLicense: MIT\nBuildArch: noarch\nAutoReqProv: no\n";
  if (!requires_.empty()) text += "Requires: " + requires_ + "\n";
  text += "%description\nTest package.\n%install\nmkdir -p %{buildroot}/usr/share/" + name + "\necho " + version +
          " > %{buildroot}/usr/share/" + name + "/version\n%files\n/usr/share/" + name + "/version\n";
  writeText(recipe, text);
  runOrFail({"rpmbuild", "--quiet", "--define", "_topdir " + workDir + "/top", "--define", "_tmppath " + workDir,
             // rpm keeps its database in the home directory on this host: keep the build away from it.
             "--define", "_dbpath " + workDir + "/rpmdb",
             "--define", "_rpmdir " + outDir, "--define", "_build_id_links none", "--define",
             "_rpmfilename %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm", "-bb", recipe});
}

std::string installedVersion(const std::string& package) {
  auto version = process::output({"rpm", "-q", "--queryformat", "%{VERSION}", package});
  return version ? *version : "";
}

// A process that sleeps for the given seconds with init as its parent; its pid, or -1.
pid_t startOrphanSleeper(unsigned seconds) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::sleep(seconds);
      ::_exit(0);
    }
    (void)!::write(ends[1], &sleeper, sizeof sleeper);
    ::_exit(0);
  }
  ::close(ends[1]);
  pid_t sleeper = -1;
  if (child < 0 || ::read(ends[0], &sleeper, sizeof sleeper) != sizeof sleeper) sleeper = -1;
  ::close(ends[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return sleeper;
}

// The repository as dnf's only one, and this test program run inside the namespace.
void expectInsidePassedWithRepository(const std::string& testName, const std::string& repo,
                                      std::vector<std::string> env) {
  testing::NamespaceRun run = insideRun(testName, {"/etc", "/usr", "/var", "/root"});
  run.env = std::move(env);
  run.env.push_back("OSTVANE_E2E_REPO=" + repo);
  run.env.push_back("LANG=C");
  useOnlyTheDemoRepository(run, repo);
  expectInsidePassed(run);
}

TEST(DNFInstallEndToEnd, DryRunConfirmAndUpgradeWithTheRealTools) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  const std::string repo = dir.path() + "/repo";
  const std::string later = dir.path() + "/later";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(later);
  buildRpm(dir.path(), repo, "demo-lib", "1.0", "");
  buildRpm(dir.path(), repo, "demo-app", "1.0", "demo-lib");
  buildRpm(dir.path(), later, "demo-lib", "1.1", "");
  expectInsidePassedWithRepository("DNFInstallInside.DISABLED_Steps", repo, {"OSTVANE_E2E_LATER=" + later});
}

// dnf fetches a package named by a URL and reads one named by a path, unsigned, and runs its
// scriptlets as root: such names never reach it, for an installation or a dry run.
TEST(DNFInstallEndToEnd, URLsAndPathsAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  const std::string repo = dir.path() + "/repo";
  const std::string loose = dir.path() + "/loose";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(loose);
  buildRpm(dir.path(), repo, "demo-lib", "1.0", "");
  buildRpm(dir.path(), loose, "evil", "6.6", "");
  std::filesystem::rename(loose + "/evil-6.6-1.noarch.rpm", loose + "/evil.rpm");
  expectInsidePassedWithRepository("DNFInstallInside.DISABLED_RefusedNames", repo, {"OSTVANE_E2E_LOOSE=" + loose});
}

// Runs only inside the namespace, started by the test above.
TEST(DNFInstallInside, DISABLED_Steps) {
  const std::string repo = env::get("OSTVANE_E2E_REPO");
  ASSERT_FALSE(repo.empty());
  // Indexed in here: createrepo_c opens the rpm database in the home directory.
  runOrFail({"createrepo_c", "--quiet", repo});
  ManagementServer server;

  // The simulation exits 1 after --assumeno; the dependency found makes it a successful dry run.
  ASSERT_TRUE(server.run(agent::handleDryRunUpdate, "dry_run_update",
                         R"({"package_type":"dnf","package_name":"demo-app","update_id":"u-2"})"));
  auto dependencies = server.sent("dependencies");
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_EQ(dependencies[0]["dependencies"].strings(), Names{"demo-lib"});
  EXPECT_EQ(dependencies[0]["dry_run_result"]["exit_code"], 1);
  EXPECT_EQ(installedVersion("demo-app"), "");

  // dnf waits by itself for a lock that a live dnf holds, and says so: here its lock files name
  // a process that ends after 3 s. dnf would wait on a zombie too, so the process is not this
  // test's child but its grandchild, which init reaps.
  const pid_t holder = startOrphanSleeper(3);
  ASSERT_GT(holder, 0);
  for (const std::filesystem::path lock : {"/var/cache/dnf/metadata_lock.pid", "/var/lib/dnf/rpmdb_lock.pid"}) {
    std::filesystem::create_directories(lock.parent_path());
    writeText(lock, std::to_string(holder));
  }
  ASSERT_TRUE(server.run(agent::handleConfirmDependencies, "confirm_dependencies",
                         R"({"package_type":"dnf","package_name":"demo-app","dependencies":["demo-lib"]})"));
  EXPECT_NE(server.sent("logs").back()["stdout"].string().find("Waiting for process with pid " + std::to_string(holder)),
            std::string::npos)
      << server.sent("logs").back()["stdout"];
  EXPECT_EQ(installedVersion("demo-app"), "1.0");
  EXPECT_EQ(installedVersion("demo-lib"), "1.0");

  std::filesystem::copy(env::get("OSTVANE_E2E_LATER") + "/demo-lib-1.1-1.noarch.rpm", repo);
  runOrFail({"createrepo_c", "--quiet", "--update", repo});
  ASSERT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"dnf"})"));
  EXPECT_EQ(installedVersion("demo-lib"), "1.1");
  auto logs = server.sent("logs");
  EXPECT_EQ(logs.back()["action"], "upgrade");
  EXPECT_EQ(logs.back()["result"], "success");

  scanner::DNFScanner dnf;
  ASSERT_TRUE(dnf.IsAvailable());
  auto updates = dnf.Scan();
  ASSERT_TRUE(updates) << updates.error().message();
  EXPECT_TRUE(updates->empty());
}

// Runs only inside the namespace, started by the test above.
TEST(DNFInstallInside, DISABLED_RefusedNames) {
  const std::string repo = env::get("OSTVANE_E2E_REPO");
  const std::string loose = env::get("OSTVANE_E2E_LOOSE");
  ASSERT_FALSE(loose.empty());
  runOrFail({"createrepo_c", "--quiet", repo});
  std::ifstream rpmFile(loose + "/evil.rpm", std::ios::binary);
  const std::string rpmBytes{std::istreambuf_iterator<char>(rpmFile), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(rpmBytes.empty());
  ostvane::testing::FakeHttpServer packages;
  packages.reply("GET", "/evil.rpm", ostvane::testing::CannedReply(200, rpmBytes).type("application/x-rpm"));
  ManagementServer server;
  const auto refused = ManagementServer::Expect::failure;

  ASSERT_EQ(::chdir(loose.c_str()), 0);
  for (const std::string& name : Names{packages.url() + "/evil.rpm", loose + "/evil.rpm", "evil.rpm", "./evil.rpm"}) {
    SCOPED_TRACE(name);
    for (const std::string key : {"package_name", "extra"}) {
      (void)server.run(agent::handleInstallUpdates, "install_updates",
                       R"({"package_type":"dnf",")" + key + R"(":")" + name + R"("})", refused);
    }
    (void)server.run(agent::handleDryRunUpdate, "dry_run_update",
                     R"({"package_type":"dnf","package_name":")" + name + R"("})", refused);
    EXPECT_EQ(installedVersion("evil"), "");
  }
  EXPECT_TRUE(packages.requests().empty()) << packages.requests().front().target;
  EXPECT_TRUE(server.sent("dependencies").empty());

  // A name of the repository still installs.
  ASSERT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"dnf","extra":"demo-lib"})"));
  EXPECT_EQ(installedVersion("demo-lib"), "1.0");
}

}  // namespace
}  // namespace ostvane::e2e
