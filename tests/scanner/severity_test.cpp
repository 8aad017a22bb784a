/*
 * Checks the severity rules with a table of repository, package and expected word; the earliest
 * rule that matches wins, so a row that fits two rules also fixes their order.
 */
#include "scanner/severity.hpp"

#include <gtest/gtest.h>

namespace ostvane::scanner {
namespace {

struct SeverityCase {
  const char* repository;
  const char* package;
  const char* severity;
};

TEST(DetermineSeverityTest, FirstRuleThatHoldsDecides) {
  // Case does not matter, and words match inside longer names: "rhel-9-SECURITY" is critical, and
  // "mongodb", "python-django" and "cargo" all contain "go". Since "ca-certificates" is low under
  // baseos, the critical results in the first rows can come from the repository alone.
  const SeverityCase cases[] = {
      // The repository decides before any package name.
      {"updates", "ca-certificates", "critical"},
      {"updates-testing", "ca-certificates", "critical"},
      {"rhel-9-SECURITY", "ca-certificates", "critical"},
      {"BaseOS-Updates", "zsh", "critical"},
      // Package-name rules, in order, with the repository baseos.
      {"baseos", "openssl-libs", "critical"},
      {"baseos", "selinux-policy", "critical"},
      {"baseos", "libgcrypto-x", "critical"},
      {"baseos", "gnutls", "critical"},
      {"baseos", "Security-Tools", "critical"},
      {"baseos", "kernel-core", "important"},
      {"baseos", "glibc-common", "important"},
      {"baseos", "systemd-udev", "important"},
      {"baseos", "bash-completion", "important"},
      {"baseos", "coreutils", "important"},
      {"baseos", "python3-libs", "moderate"},
      {"baseos", "libgcc", "moderate"},
      {"baseos", "nodejs", "moderate"},
      {"baseos", "java-17-openjdk", "moderate"},
      // Substring matches of short words.
      {"baseos", "mongodb", "moderate"},
      {"baseos", "python-django", "moderate"},
      {"baseos", "cargo", "moderate"},
      // kernel before python: rule 3 holds first.
      {"baseos", "python-kernel", "important"},
      {"baseos", "ca-certificates", "low"},
      {"", "", "low"},
  };
  for (const SeverityCase& c : cases) {
    EXPECT_EQ(determineSeverity(c.repository, c.package, "1.0"), c.severity) << c.repository << " " << c.package;
  }
}

TEST(DetermineSeverityTest, VersionDoesNotMatter) {
  // The version holds words that raise the severity when they stand in a repository or package
  // name; here they must change nothing.
  EXPECT_EQ(determineSeverity("baseos", "zsh", "security-kernel-1.0"), "low");
}

}  // namespace
}  // namespace ostvane::scanner
