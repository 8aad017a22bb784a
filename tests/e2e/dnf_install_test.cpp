// The install commands with the real sudo, dnf and rpm, inside a private mount namespace whose
// /etc, /usr and /var are overlays on a tmpfs: nothing on the host changes. The test builds a
// file-based repository with rpmbuild and createrepo_c (noarch packages without automatic
// requirements, since the rpm database of this host knows none of its files): demo-app
// requiring demo-lib, and a newer demo-lib kept back. Inside the namespace the repository and
// the release version are dnf's configuration, and this test program runs again to drive the
// handlers in-process. rpm keeps its database in root's home directory here (~/.rpmdb), so
// /root is an overlay too.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

  testing::NamespaceRun run = insideRun("DNFInstallInside.DISABLED_Steps", {"/etc", "/usr", "/var", "/root"});
  run.env = {"OSTVANE_E2E_REPO=" + repo, "OSTVANE_E2E_LATER=" + later, "LANG=C"};
  run.removed = {"/etc/yum.repos.d", "/etc/dnf/vars"};
  run.files = {
      {.path = "/etc/yum.repos.d/demo.repo",
       .content = "[demo]\nname=demo\nbaseurl=file://" + repo + "\ngpgcheck=0\nenabled=1\nmetadata_expire=0\n"},
      {.path = "/etc/dnf/vars/releasever", .content = "12\n"},
  };
  expectInsidePassed(run);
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
  EXPECT_EQ(dependencies[0]["dependencies"].get<Names>(), Names{"demo-lib"});
  EXPECT_EQ(dependencies[0]["dry_run_result"]["exit_code"], 1);
  EXPECT_EQ(installedVersion("demo-app"), "");

  ASSERT_TRUE(server.run(agent::handleConfirmDependencies, "confirm_dependencies",
                         R"({"package_type":"dnf","package_name":"demo-app","dependencies":["demo-lib"]})"));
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

}  // namespace
}  // namespace ostvane::e2e
