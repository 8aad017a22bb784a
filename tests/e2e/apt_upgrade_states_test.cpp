// The APT scan's upgrade states with the real apt-get, apt-cache and dpkg, inside a private mount
// namespace whose /etc, /usr and /var are overlays on a tmpfs. A file repository holds four
// updates: one whose new version is phased at 0%, one held, one depending on a package that is
// not installed, and a plain one.
//
// What apt 2.6 does here: it takes this machine for a container and applies no phasing of its own
// accord, so the phased update would be upgraded. With APT::Get::Never-Include-Phased-Updates set
// it keeps the update back, and lists it under "The following packages have been kept back:" with
// the held one and the one needing a new package; only the candidate's "(phased 0%)" in
// apt-cache policy tells it from the others.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/handle_install_updates.hpp"
#include "display/export.hpp"
#include "e2e/install_e2e.hpp"
#include "scanner/apt.hpp"
#include "support/json_value.hpp"

namespace ostvane::e2e {
namespace {

using ostvane::testing::JsonValue;

void buildDeb(const std::string& workDir, const std::string& outDir, const std::string& name,
              const std::string& version, const std::string& depends) {
  const std::string root = workDir + "/" + name + "-" + version;
  std::filesystem::create_directories(root + "/DEBIAN");
  std::string control = "Package: " + name + "\nVersion: " + version +
                        "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n";
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  control += "Description: test package " + name + "\n";
  writeText(root + "/DEBIAN/control", control);
  runOrFail({"dpkg-deb", "--build", "--root-owner-group", root, outDir + "/" + name + "_" + version + "_all.deb"});
}

// The index of the repository, with the phase written into demo-phased's stanza.
void indexRepository(const std::string& repo) {
  auto index = process::run({.argv = {"sh", "-c", "cd \"$0\" && dpkg-scanpackages . /dev/null", repo}});
  ASSERT_TRUE(index && index->exit.success()) << "dpkg-scanpackages failed";
  std::string packages = index->output;
  const std::size_t stanza = packages.find("Package: demo-phased\n");
  ASSERT_NE(stanza, std::string::npos);
  const std::size_t end = packages.find("\n\n", stanza);
  ASSERT_NE(end, std::string::npos);
  packages.insert(end + 1, "Phased-Update-Percentage: 0\n");
  writeText(repo + "/Packages", packages);
}

std::string installedVersion(const std::string& package) {
  auto version = process::output({"dpkg-query", "-W", "-f=${Version}", package});
  return version ? *version : "";
}

TEST(APTUpgradeStatesEndToEnd, EachStateFromTheRealTools) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  const std::string repo = dir.path() + "/repo";
  const std::string installed = dir.path() + "/installed";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(installed);
  for (const char* name : {"demo-phased", "demo-held", "demo-needs", "demo-plain"}) {
    buildDeb(dir.path() + "/src", installed, name, "1.0", "");
    buildDeb(dir.path() + "/src", repo, name, "1.1", std::string(name) == "demo-needs" ? "demo-extra" : "");
  }
  buildDeb(dir.path() + "/src", repo, "demo-extra", "1.0", "");
  indexRepository(repo);
  // apt reads a file repository as its unprivileged user.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);

  testing::NamespaceRun run = insideRun("APTUpgradeStatesInside.DISABLED_Steps", {"/etc", "/usr", "/var"});
  run.env = {"OSTVANE_E2E_INSTALLED=" + installed, "LANG=C"};
  run.removed = {"/etc/apt/sources.list.d", "/etc/apt/sources.list"};
  run.files = {{.path = "/etc/apt/sources.list", .content = "deb [trusted=yes] file:" + repo + " ./\n"},
               {.path = "/etc/apt/apt.conf.d/99never-phased",
                .content = "APT::Get::Never-Include-Phased-Updates \"true\";\n"}};
  expectInsidePassed(run);
}

// Runs only inside the namespace, started by the test above.
TEST(APTUpgradeStatesInside, DISABLED_Steps) {
  const std::string installed = env::get("OSTVANE_E2E_INSTALLED");
  ASSERT_FALSE(installed.empty());
  runOrFail({"apt-get", "update"});
  for (const char* name : {"demo-phased", "demo-held", "demo-needs", "demo-plain"}) {
    runOrFail({"dpkg", "-i", installed + "/" + name + "_1.0_all.deb"});
  }
  runOrFail({"apt-mark", "hold", "demo-held"});

  ostvane::testing::KeptOutput terminal;
  scanner::APTScanner apt(terminal);
  auto updates = apt.Scan();
  EXPECT_EQ(terminal.take(), "") << "no warning";
  ASSERT_TRUE(updates) << updates.error().message();
  auto exported = display::formatJSONExport(cache::UpdateList(std::move(*updates)));
  ASSERT_TRUE(exported);
  const auto doc = JsonValue::parse(*exported);
  std::map<std::string, JsonValue> byName;
  for (const auto& item : doc) byName[item["package_name"].string()] = item["metadata"];
  ASSERT_EQ(byName.size(), 4u) << *exported;
  EXPECT_EQ(byName["demo-phased"],
            JsonValue::parse(R"({"architecture":"all","phased_percentage":"0","upgrade_state":"deferred"})"));
  EXPECT_EQ(byName["demo-held"], JsonValue::parse(R"({"architecture":"all","upgrade_state":"held"})"));
  EXPECT_EQ(byName["demo-needs"], JsonValue::parse(R"({"architecture":"all","upgrade_state":"kept_back"})"));
  EXPECT_EQ(byName["demo-plain"], JsonValue::parse(R"({"architecture":"all"})"));

  // An install command naming nothing upgrades the plain one only.
  ManagementServer server;
  ASSERT_TRUE(server.run(agent::handleInstallUpdates, "install_updates", R"({"package_type":"apt"})"));
  EXPECT_EQ(installedVersion("demo-plain"), "1.1");
  for (const char* name : {"demo-phased", "demo-held", "demo-needs"}) EXPECT_EQ(installedVersion(name), "1.0") << name;
  EXPECT_EQ(installedVersion("demo-extra"), "");
}

}  // namespace
}  // namespace ostvane::e2e
