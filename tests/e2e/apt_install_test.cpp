// The install commands with the real sudo, apt-get and dpkg, inside a private mount namespace
// whose /etc, /usr and /var are overlays on a tmpfs: nothing on the host changes. The test
// builds a file-based APT repository with dpkg-deb and dpkg-scanpackages (demo-app depending
// on demo-lib, and a newer demo-lib kept back), makes it APT's only source inside the
// namespace, and runs this test program there again to drive the handlers in-process (the
// agent's own loop would make the test wait through its real sleeps).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/handle_dry_run.hpp"
#include "agent/handle_install_updates.hpp"
#include "e2e/apt_repository.hpp"
#include "e2e/install_e2e.hpp"
#include "scanner/apt.hpp"

namespace ostvane::e2e {
namespace {

using Names = std::vector<std::string>;

TEST(APTInstallEndToEnd, DryRunConfirmAndUpgradeWithTheRealTools) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  openToAll(dir.path());
  const std::string repo = dir.path() + "/repo";
  const std::string later = dir.path() + "/later";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(later);
  buildDeb(dir.path() + "/src", repo, "demo-lib", "1.0", "");
  buildDeb(dir.path() + "/src", repo, "demo-app", "1.0", "demo-lib");
  buildDeb(dir.path() + "/src", later, "demo-lib", "1.1", "");
  indexRepository(repo);
  expectInsidePassedWithRepository("APTInstallInside.DISABLED_Steps", repo, {"OSTVANE_E2E_LATER=" + later});
}

// apt-get reads "name-" as a removal and a path as an unsigned local package: such names
// never reach it, whichever command carries them.
TEST(APTInstallEndToEnd, NamesThatChangeTheCommandAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  openToAll(dir.path());
  const std::string repo = dir.path() + "/repo";
  const std::string loose = dir.path() + "/loose";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(loose);
  buildDeb(dir.path() + "/src", repo, "demo-lib", "1.0", "");
  buildDeb(dir.path() + "/src", repo, "demo-app", "1.0", "demo-lib");
  buildDeb(dir.path() + "/src", loose, "evil", "6.6", "", "x.deb");
  indexRepository(repo);
  expectInsidePassedWithRepository("APTInstallInside.DISABLED_RefusedNames", repo, {"OSTVANE_E2E_LOOSE=" + loose});
}

// Runs only inside the namespace, started by the test above.
TEST(APTInstallInside, DISABLED_Steps) {
  const std::string repo = env::get("OSTVANE_E2E_REPO");
  ASSERT_FALSE(repo.empty());
  ManagementServer server;

  // The dry run finds exactly the dependency.
  ASSERT_TRUE(server.run(agent::handleDryRunUpdate, "dry_run_update",
                         R"({"package_type":"apt","package_name":"demo-app","update_id":"u-1"})"));
  auto dependencies = server.sent("dependencies");
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_EQ(dependencies[0]["dependencies"].strings(), Names{"demo-lib"});
  EXPECT_EQ(dependencies[0]["update_id"], "u-1");
  EXPECT_EQ(installedVersion("demo-app"), "");

  // Confirming installs both.
  ASSERT_TRUE(server.run(agent::handleConfirmDependencies, "confirm_dependencies",
                         R"({"package_type":"apt","package_name":"demo-app","dependencies":["demo-lib"]})"));
  EXPECT_EQ(installedVersion("demo-app"), "1.0");
  EXPECT_EQ(installedVersion("demo-lib"), "1.0");
  EXPECT_EQ(server.sent("logs").back()["result"], "success");

  // A newer demo-lib arrives; an install command naming nothing upgrades to it.
  std::filesystem::copy(env::get("OSTVANE_E2E_LATER") + "/demo-lib_1.1_all.deb", repo);
  indexRepository(repo);
  ASSERT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt"})"));
  EXPECT_EQ(installedVersion("demo-lib"), "1.1");
  auto logs = server.sent("logs");
  EXPECT_EQ(logs.back()["action"], "upgrade");
  EXPECT_EQ(logs.back()["result"], "success");
  EXPECT_EQ(logs.back()["exit_code"], 0);

  // Nothing is left to update.
  ostvane::testing::KeptOutput terminal;
  scanner::APTScanner apt(terminal);
  ASSERT_TRUE(apt.IsAvailable());
  auto updates = apt.Scan();
  ASSERT_TRUE(updates) << updates.error().message();
  EXPECT_TRUE(updates->empty());
}

// Runs only inside the namespace, started by the test above.
TEST(APTInstallInside, DISABLED_RefusedNames) {
  const std::string repo = env::get("OSTVANE_E2E_REPO");
  const std::string loose = env::get("OSTVANE_E2E_LOOSE");
  ASSERT_FALSE(loose.empty());
  runOrFail({"dpkg", "-i", repo + "/demo-lib_1.0_all.deb"});
  ASSERT_EQ(installedVersion("demo-lib"), "1.0");
  ManagementServer server;
  const auto refused = ManagementServer::Expect::failure;

  // As the one package to update, and as one of several to install.
  for (const std::string name : {"demo-lib-", "demo-lib:all-", "demo-lib=1.0-"}) {
    SCOPED_TRACE(name);
    for (const std::string key : {"package_name", "extra"}) {
      (void)server.run(agent::handleInstallUpdates, "install_updates",
                       R"({"package_type":"apt",")" + key + R"(":")" + name + R"("})", refused);
      EXPECT_EQ(installedVersion("demo-lib"), "1.0");
      EXPECT_EQ(server.sent("logs").back()["result"], "failed");
    }
  }

  // loose/x.deb is the package "evil", as a path from here, from above and from the root.
  ASSERT_EQ(::chdir(loose.c_str()), 0);
  for (const std::string& name : Names{"./x.deb", "../loose/x.deb", loose + "/x.deb"}) {
    SCOPED_TRACE(name);
    (void)server.run(agent::handleInstallUpdates, "install_updates",
                     R"({"package_type":"apt","extra":")" + name + R"("})", refused);
    (void)server.run(agent::handleConfirmDependencies, "confirm_dependencies",
                     R"({"package_type":"apt","package_name":"demo-app","dependencies":[")" + name + R"("]})",
                     refused);
    (void)server.run(agent::handleDryRunUpdate, "dry_run_update",
                     R"({"package_type":"apt","package_name":")" + name + R"("})", refused);
    EXPECT_EQ(installedVersion("evil"), "");
  }
  EXPECT_EQ(installedVersion("demo-app"), "");
  EXPECT_TRUE(server.sent("dependencies").empty());

  // The same commands with names of the repository still install.
  ASSERT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt","extra":"demo-app"})"));
  EXPECT_EQ(installedVersion("demo-app"), "1.0");
}

}  // namespace
}  // namespace ostvane::e2e
