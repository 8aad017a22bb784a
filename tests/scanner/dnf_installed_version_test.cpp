// The DNF listing parser asks for the installed version of each package it keeps, once and in
// listing order, and puts the answer in the item as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/dnf.hpp"

namespace ostvane::scanner {
namespace {

TEST(DNFInstalledVersionTest, AsksOncePerKeptPackageInOrder) {
  const std::string listing =
      "Last metadata expiration check: 0:12:03 ago on Mon 01 Jan 2024 10:00:00 AM UTC.\n"
      "\n"
      "bash.x86_64                     5.2.15-5.fc39                  updates\n"
      "-rf.noarch                      1.0-1                          updates\n"
      "kernel-core.x86_64              6.6.8-200.fc39                 baseos\n"
      "Obsoleting Packages\n"
      "not a package line\n";
  std::vector<std::string> asked;
  const auto items = parseDNFOutput(listing, [&](const std::string& name) {
    asked.push_back(name);
    return name == "bash" ? std::string("5.2.155.2.26") : std::string("unknown");
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"bash", "kernel-core"}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].CurrentVersion, "5.2.155.2.26");  // several installed versions, as rpm joins them
  EXPECT_EQ(items[1].CurrentVersion, "unknown");
  EXPECT_EQ(items[1].PackageName, "kernel-core");
}

}  // namespace
}  // namespace ostvane::scanner
