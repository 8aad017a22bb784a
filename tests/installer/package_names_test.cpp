// The grammar of the words each package tool reads as one package: the Debian names against
// the table that the package test also runs through the real sudo rules, the sudo rules' text
// against the code's expression, and the RPM names and image references as tables of cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer/package_names.hpp"
#include "platform/regex.hpp"

namespace ostvane::installer {
namespace {

// Patterns compile at their first use: each of this program's must compile.
TEST(Patterns, EveryPatternOfTheInstallersCompiles) {
  const Status compiled = checkPatterns();
  EXPECT_TRUE(compiled) << compiled.error().message();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kSourceDir = std::string(OSTVANE_FIXTURES) + "/../..";

struct NameCase {
  std::string word;
  bool accepted;
};

std::vector<NameCase> debianTable() {
  std::vector<NameCase> table;
  std::istringstream lines(readFile(kSourceDir + "/tests/packaging/debian_names.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("accept ")) table.push_back({line.substr(7), true});
    if (line.starts_with("refuse ")) table.push_back({line.substr(7), false});
  }
  return table;
}

TEST(PackageNames, DebianNamesOfTheSharedTable) {
  const std::vector<NameCase> table = debianTable();
  ASSERT_GT(table.size(), 40u);
  for (const NameCase& c : table) EXPECT_EQ(isDebianPackageName(c.word), c.accepted) << c.word;
}

// Words the sudo rules cannot be asked about, since they see the arguments joined by blanks.
TEST(PackageNames, DebianNamesWithWhiteSpaceOrControlCharacters) {
  for (const std::string word : {"", "two words", "nginx ", " nginx", "tab\tx", "nginx\n", "nginx\r",
                                 "nginx\n-", "a\nb", "x\x1b[1A"}) {
    EXPECT_FALSE(isDebianPackageName(word)) << word;
  }
  EXPECT_FALSE(isDebianPackageName(std::string("nginx\0-", 7)));
  EXPECT_TRUE(isDebianPackageName(std::string(100 * 1024, 'a')));
  EXPECT_FALSE(isDebianPackageName(std::string(100 * 1024, 'a') + "-"));
}

// The shipped sudo rules admit exactly the words the installer admits: the same expression in
// each of the three install forms, and no other rule for apt-get install.
TEST(PackageNames, SudoRulesUseTheSameExpression) {
  const std::string rules = readFile(kSourceDir + "/packaging/sudoers");
  const std::string name(DebianPackagePattern);
  // The only options of a changing run, literal but for the number of seconds.
  const std::string options =
      "-o DPkg::Lock::Timeout=[1-9][0-9]* -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold";
  for (const std::string& rule :
       std::vector<std::string>{"/usr/bin/apt-get ^upgrade -y " + options + "$, \\\n",
                                "/usr/bin/apt-get ^install -y " + options + "( " + name + ")+$, \\\n",
                                "/usr/bin/apt-get ^install --only-upgrade -y " + options + " " + name + "$, \\\n",
                                "/usr/bin/apt-get ^install --dry-run --yes " + name + "$\n",
                                "/usr/bin/dpkg --configure -a\n"}) {
    EXPECT_NE(rules.find(rule), std::string::npos) << "packaging/sudoers lacks: " << rule;
  }
  std::size_t rulesForApt = 0;
  for (std::size_t at = rules.find("/usr/bin/apt-get"); at != std::string::npos;
       at = rules.find("/usr/bin/apt-get", at + 1)) {
    ++rulesForApt;
  }
  EXPECT_EQ(rulesForApt, 5u) << "update, upgrade and the three install forms";
}

TEST(PackageNames, RPMNames) {
  const NameCase cases[] = {
      // name[-version[-release]][.arch], epochs after a "-".
      {"bash", true},
      {"bash.x86_64", true},
      {"bash-5.2.15", true},
      {"bash-5.2.15-1.fc38", true},
      {"bash-5.2.15-1.fc38.x86_64", true},
      {"bash-0:5.2.15-1.fc38.x86_64", true},
      {"vim-enhanced-2:9.0.2081-1.fc39.x86_64", true},
      {"NetworkManager", true},
      {"xorg-x11-server-Xorg", true},
      {"gcc-c++", true},
      {"python3.11", true},
      {"389-ds-base", true},
      {"perl-Data_Dumper", true},
      {"foo-1.0~rc1^git1-1", true},
      {"rpmlint", true},
      {"foo.rpmnew", true},
      // URLs and paths: dnf fetches or reads the package, unsigned.
      {"http://127.0.0.1:8000/evil.rpm", false},
      {"https://mirror.example/evil", false},
      {"ftp://mirror.example/evil", false},
      {"file:///tmp/evil.rpm", false},
      {"/tmp/evil.rpm", false},
      {"./evil.rpm", false},
      {"../evil.rpm", false},
      {"repo/evil", false},
      {"evil.rpm", false},
      {"evil.RPM", false},
      {"evil-1.0-1.noarch.rpm", false},
      // Groups, modules, provides, globs, comparisons.
      {"@development-tools", false},
      {"@nodejs:18", false},
      {"foo@bar", false},
      {"pkgconfig(glib-2.0)", false},
      {"perl(Data::Dumper)", false},
      {"*", false},
      {"kernel*", false},
      {"bas?", false},
      {"foo[ab]", false},
      {"foo{a,b}", false},
      {"foo >= 1.0", false},
      {"foo>=1.0", false},
      {"foo=1.0", false},
      {"foo bar", false},
      {"foo\tbar", false},
      {"foo\n", false},
      // Options and malformed forms.
      {"-y", false},
      {"--nogpgcheck", false},
      {"--setopt=gpgcheck=0", false},
      {"", false},
      {"-", false},
      {"foo-", false},
      {"foo--1", false},
      {"foo:bar", false},
      {"1:foo-1.0", false},
      {"foo-:1", false},
      {"foo-1:", false},
      {"foo-1:2:3", false},
      {".foo", false},
      {"~foo", false},
      {"foo\\bar", false},
      {"foo,bar", false},
      {"foo!", false},
      {"naïve", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(isRPMPackageName(c.word), c.accepted) << c.word;
}

TEST(PackageNames, DockerReferences) {
  const NameCase cases[] = {
      {"nginx", true},
      {"nginx:1.25", true},
      {"registry.example:5000/team/app:1.2", true},
      {"app@sha256:0123abcd", true},
      {"-v", false},
      {"--privileged", false},
      {"http://127.0.0.1:5000/app", false},
      {"docker://app", false},
      {"registry.example/x://y", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(isDockerReference(c.word), c.accepted) << c.word;
}

TEST(PackageNames, FirstRefusedName) {
  const std::vector<std::string> names = {"nginx", "openssh-server-", "./x.deb"};
  const std::string* refused = firstRefusedName(names, isDebianPackageName);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused, &names[1]);
  EXPECT_EQ(firstRefusedName({"nginx", "curl"}, isDebianPackageName), nullptr);
  // An empty name names nothing (apt-get and dnf skip it) and passes as it came.
  EXPECT_EQ(firstRefusedName({"nginx", ""}, isDebianPackageName), nullptr);
  EXPECT_EQ(firstRefusedName({""}, isRPMPackageName), nullptr);
}

}  // namespace
}  // namespace ostvane::installer
