// The DNF scan with the real dnf, rpm, createrepo_c and modifyrepo_c, inside a private mount
// namespace whose /etc, /usr, /var and /root are overlays: nothing on the host changes. Three
// packages are installed at 1.0 and offered at 1.1 by a file-based repository; its
// updateinfo.xml names demo-sec in a security advisory (Important, two CVEs) and demo-fix in a
// bugfix one, and nothing names demo-plain.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/install_e2e.hpp"
#include "scanner/dnf.hpp"
#include "support/any_values.hpp"

namespace ostvane::e2e {
namespace {

const char* const kNames[] = {"demo-sec", "demo-fix", "demo-plain"};

void buildRpm(const std::string& workDir, const std::string& outDir, const std::string& name,
              const std::string& version) {
  const std::string recipe = workDir + "/" + name + "-" + version + ".recipe";
  writeText(recipe, "Name: " + name + "\nVersion: " + version +
                        "\nRelease: 1\nSummary: test package\nLicense: MIT\nBuildArch: noarch\nAutoReqProv: no\n"
                        "%description\nTest package.\n%install\nmkdir -p %{buildroot}/usr/share/" + name +
                        "\necho " + version + " > %{buildroot}/usr/share/" + name + "/version\n%files\n/usr/share/" +
                        name + "/version\n");
  runOrFail({"rpmbuild", "--quiet", "--define", "_topdir " + workDir + "/top", "--define", "_tmppath " + workDir,
             "--define", "_dbpath " + workDir + "/rpmdb", "--define", "_rpmdir " + outDir, "--define",
             "_build_id_links none", "--define", "_rpmfilename %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm", "-bb",
             recipe});
}

std::string advisory(const std::string& id, const std::string& type, const std::string& extra,
                     const std::string& package) {
  return "<update from=\"test@example.org\" status=\"final\" type=\"" + type + "\" version=\"2.0\"><id>" + id +
         "</id><title>" + package + "</title><issued date=\"2024-03-01 10:00:00\"/>" + extra +
         "<description>d</description><pkglist><collection short=\"demo\"><name>demo</name><package name=\"" +
         package + "\" version=\"1.1\" release=\"1\" epoch=\"0\" arch=\"noarch\"><filename>" + package +
         "-1.1-1.noarch.rpm</filename></package></collection></pkglist></update>";
}

std::string cve(const std::string& id) {
  return "<reference href=\"https://example.org/" + id + "\" id=\"" + id + "\" type=\"cve\" title=\"" + id + "\"/>";
}

void expectScanInside(const std::string& testName, bool withUpdateinfo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for the mount namespace";
  testing::TempDir dir;
  const std::string repo = dir.path() + "/repo";
  const std::string installed = dir.path() + "/installed";
  std::filesystem::create_directories(repo);
  std::filesystem::create_directories(installed);
  for (const char* name : kNames) {
    buildRpm(dir.path(), installed, name, "1.0");
    buildRpm(dir.path(), repo, name, "1.1");
  }
  if (withUpdateinfo) {
    writeText(dir.path() + "/updateinfo.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><updates>" +
                  advisory("FEDORA-2024-a1b2c3d4e5", "security",
                           "<severity>Important</severity><references>" + cve("CVE-2024-1111") +
                               cve("CVE-2023-22222") + "</references>",
                           "demo-sec") +
                  advisory("RHBA-2024:1234", "bugfix", "", "demo-fix") + "</updates>");
  }
  testing::NamespaceRun run = insideRun(testName, {"/etc", "/usr", "/var", "/root"});
  run.env = {"OSTVANE_E2E_DIR=" + dir.path(), "LANG=C"};
  useOnlyTheDemoRepository(run, repo);
  expectInsidePassed(run);
}

TEST(DNFAdvisoriesEndToEnd, ScanGradesByTheRepositoryAdvisories) {
  expectScanInside("DNFAdvisoriesInside.DISABLED_WithUpdateinfo", true);
}

TEST(DNFAdvisoriesEndToEnd, RepositoryWithoutUpdateinfoScansAsBefore) {
  expectScanInside("DNFAdvisoriesInside.DISABLED_WithoutUpdateinfo", false);
}

// Installs the 1.0 packages, indexes the repository (createrepo_c opens the rpm database in the
// home directory, so in here) and adds the updateinfo when there is one; then scans.
std::vector<client::UpdateReportItem> scanInside() {
  const std::string dir = env::get("OSTVANE_E2E_DIR");
  EXPECT_FALSE(dir.empty());
  std::vector<std::string> install = {"rpm", "-i", "--nodeps"};
  for (const char* name : kNames) install.push_back(dir + "/installed/" + name + "-1.0-1.noarch.rpm");
  runOrFail(install);
  runOrFail({"createrepo_c", "--quiet", dir + "/repo"});
  if (std::filesystem::exists(dir + "/updateinfo.xml")) {
    runOrFail({"modifyrepo_c", "--mdtype=updateinfo", dir + "/updateinfo.xml", dir + "/repo/repodata"});
  }
  auto updates = scanner::DNFScanner{}.Scan();
  EXPECT_TRUE(updates) << updates.error().message();
  return updates ? *updates : std::vector<client::UpdateReportItem>{};
}

struct Row {
  std::string name, current, available, severity;
  json::StringList cves;
  std::string metadata;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << " " << r.current << " " << r.available << " " << r.severity << " "
        << testing::compactJSON(r.cves) << " " << r.metadata;
  }
};

std::vector<Row> rows(const std::vector<client::UpdateReportItem>& items) {
  std::vector<Row> out;
  for (const auto& item : items) {
    out.push_back({item.PackageName, item.CurrentVersion, item.AvailableVersion, item.Severity, item.CVEList,
                   testing::compactJSON(item.Metadata)});
  }
  return out;
}

// Runs only inside the namespace, started by the test above.
TEST(DNFAdvisoriesInside, DISABLED_WithUpdateinfo) {
  const std::vector<Row> expected = {
      {"demo-fix", "1.0", "1.1-1", "low", std::nullopt,
       R"({"advisory":"RHBA-2024:1234","advisory_type":"bugfix","architecture":"noarch"})"},
      // The repository's name holds no word of the grading table: "low" from determineSeverity.
      {"demo-plain", "1.0", "1.1-1", "low", std::nullopt, R"({"architecture":"noarch"})"},
      {"demo-sec", "1.0", "1.1-1", "important", std::vector<std::string>{"CVE-2023-22222", "CVE-2024-1111"},
       R"({"advisory":"FEDORA-2024-a1b2c3d4e5","advisory_type":"security","architecture":"noarch"})"},
  };
  EXPECT_EQ(rows(scanInside()), expected);
}

// Runs only inside the namespace, started by the test above.
TEST(DNFAdvisoriesInside, DISABLED_WithoutUpdateinfo) {
  const std::vector<Row> expected = {
      {"demo-fix", "1.0", "1.1-1", "low", std::nullopt, R"({"architecture":"noarch"})"},
      {"demo-plain", "1.0", "1.1-1", "low", std::nullopt, R"({"architecture":"noarch"})"},
      {"demo-sec", "1.0", "1.1-1", "low", std::nullopt, R"({"architecture":"noarch"})"},
  };
  EXPECT_EQ(rows(scanInside()), expected);
}

}  // namespace
}  // namespace ostvane::e2e
