#pragma once
// What the real-tools tests of the APT installer share: a file-based APT repository built with
// dpkg-deb and dpkg-scanpackages, made APT's only source inside a private mount namespace.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/install_e2e.hpp"

namespace ostvane::e2e {

// What a package may carry beyond its one file: configuration files under /etc (its conffiles)
// and a postinst script.
struct DebExtras {
  std::vector<std::pair<std::string, std::string>> conffiles{};  // absolute path and content
  std::string postinst{};                                          // a /bin/sh body
};

// A binary package of one file, /usr/share/<name>/version, and the extras, written to
// outDir/fileName (by default the repository's name_version_all.deb).
inline void buildDeb(const std::string& workDir, const std::string& outDir, const std::string& name,
                     const std::string& version, const std::string& depends, std::string fileName = "",
                     const DebExtras& extras = {}) {
  const std::string root = workDir + "/" + name + "-" + version;
  std::filesystem::create_directories(root + "/DEBIAN");
  std::filesystem::create_directories(root + "/usr/share/" + name);
  writeText(root + "/usr/share/" + name + "/version", version + "\n");
  std::string control = "Package: " + name + "\nVersion: " + version +
                        "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n";
  if (!depends.empty()) control += "Depends: " + depends + "\n";
  control += "Description: test package " + name + "\n";
  writeText(root + "/DEBIAN/control", control);
  std::string conffiles;
  for (const auto& [path, content] : extras.conffiles) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    writeText(root + path, content);
    conffiles += path + "\n";
  }
  if (!conffiles.empty()) writeText(root + "/DEBIAN/conffiles", conffiles);
  if (!extras.postinst.empty()) {
    writeText(root + "/DEBIAN/postinst", "#!/bin/sh\n" + extras.postinst);
    std::filesystem::permissions(root + "/DEBIAN/postinst", std::filesystem::perms(0755));
  }
  if (fileName.empty()) fileName = name + "_" + version + "_all.deb";
  runOrFail({"dpkg-deb", "--build", "--root-owner-group", root, outDir + "/" + fileName});
}

inline void indexRepository(const std::string& repo) {
  auto index = process::run({.argv = {"sh", "-c", "cd \"$0\" && dpkg-scanpackages . /dev/null", repo}});
  ASSERT_TRUE(index && index->exit.success()) << "dpkg-scanpackages failed";
  writeText(repo + "/Packages", index->output);
}

inline std::string installedVersion(const std::string& package) {
  auto version = process::output({"dpkg-query", "-W", "-f=${Version}", package});
  return version ? *version : "";
}

// apt reads a file repository as its unprivileged user.
inline void openToAll(const std::string& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

// The repository as APT's only source, and this test program run inside the namespace.
inline void expectInsidePassedWithRepository(const std::string& testName, const std::string& repo,
                                      std::vector<std::string> env) {
  testing::NamespaceRun run = insideRun(testName, {"/etc", "/usr", "/var"});
  run.env = std::move(env);
  run.env.push_back("OSTVANE_E2E_REPO=" + repo);
  run.env.push_back("LANG=C");
  run.removed = {"/etc/apt/sources.list.d", "/etc/apt/sources.list"};
  run.files = {{.path = "/etc/apt/sources.list", .content = "deb [trusted=yes] file:" + repo + " ./\n"}};
  expectInsidePassed(run);
}

}  // namespace ostvane::e2e
