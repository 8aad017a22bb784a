#include "platform/env.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace ostvane::env {
namespace {

using testing::ScopedEnv;

TEST(Env, GetAndLookupTellUnsetFromEmpty) {
  {
    ScopedEnv set("OSTVANE_TEST_VALUE", "https://example.test");
    EXPECT_EQ(get("OSTVANE_TEST_VALUE"), "https://example.test");
    EXPECT_EQ(lookup("OSTVANE_TEST_VALUE"), "https://example.test");
  }
  {
    ScopedEnv empty("OSTVANE_TEST_VALUE", "");
    EXPECT_EQ(get("OSTVANE_TEST_VALUE"), "");
    EXPECT_EQ(lookup("OSTVANE_TEST_VALUE"), std::optional<std::string>(""));
  }
  ScopedEnv unset("OSTVANE_TEST_VALUE", std::nullopt);
  EXPECT_EQ(get("OSTVANE_TEST_VALUE"), "");
  EXPECT_EQ(lookup("OSTVANE_TEST_VALUE"), std::nullopt);
}

TEST(Env, ScopedEnvRestoresPreviousValue) {
  ScopedEnv outer("OSTVANE_TEST_VALUE", "outer");
  { ScopedEnv inner("OSTVANE_TEST_VALUE", std::nullopt); }
  EXPECT_EQ(lookup("OSTVANE_TEST_VALUE"), "outer");
}

TEST(Env, HostnameIsTheKernelName) {
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  auto name = hostname();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, expected);
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace ostvane::env

namespace ostvane::env {
namespace {

std::vector<std::string> childEntries() {
  std::vector<std::string> entries;
  for (char* entry : childEnvironment()) {
    if (entry != nullptr) entries.emplace_back(entry);
  }
  return entries;
}

// The configured proxy replaces the agent's own proxy variables in both letter cases; without
// one the children keep them.
TEST(ChildEnvironment, ConfiguredProxyReplacesTheAgentsOwn) {
  testing::ScopedEnv upper("HTTPS_PROXY", "http://elsewhere:1");
  testing::ScopedEnv lower("no_proxy", "elsewhere");
  testing::ScopedEnv kept("PATH", "/usr/bin");
  setChildProxy(ChildProxy{.http = "http://agent:pw@proxy:3128/", .https = "", .noProxy = "corp,localhost"});
  const std::vector<std::string> proxied = childEntries();
  setChildProxy(std::nullopt);
  const std::vector<std::string> plain = childEntries();

  auto has = [](const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  };
  EXPECT_TRUE(has(proxied, "http_proxy=http://agent:pw@proxy:3128/"));
  EXPECT_TRUE(has(proxied, "no_proxy=corp,localhost"));
  EXPECT_TRUE(has(proxied, "PATH=/usr/bin"));
  EXPECT_FALSE(has(proxied, "HTTPS_PROXY=http://elsewhere:1"));
  EXPECT_FALSE(has(proxied, "no_proxy=elsewhere"));
  for (const std::string& entry : proxied) EXPECT_FALSE(entry.starts_with("https_proxy=")) << entry;
  EXPECT_TRUE(has(plain, "HTTPS_PROXY=http://elsewhere:1"));
  EXPECT_TRUE(has(plain, "no_proxy=elsewhere"));
}

// Whatever the agent was started with, no package manager below it waits for an answer: each
// setting is there once, the agent's own value of it is not.
TEST(ChildEnvironment, PackageManagersNeverAsk) {
  testing::ScopedEnv dialog("DEBIAN_FRONTEND", "dialog");
  testing::ScopedEnv interactive("NEEDRESTART_MODE", "i");
  testing::ScopedEnv kept("DEBIAN_PRIORITY", "low");
  const std::vector<std::string> entries = childEntries();
  for (const char* entry : {"DEBIAN_FRONTEND=noninteractive", "NEEDRESTART_MODE=a", "APT_LISTCHANGES_FRONTEND=none",
                            "DEBIAN_PRIORITY=low"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entry), 1) << entry;
  }
  for (const std::string& entry : entries) {
    EXPECT_FALSE(entry.starts_with("DEBIAN_FRONTEND=") && entry != "DEBIAN_FRONTEND=noninteractive") << entry;
    EXPECT_FALSE(entry.starts_with("NEEDRESTART_MODE=") && entry != "NEEDRESTART_MODE=a") << entry;
  }
}

// A host set up in another language still gets the messages and numbers the agent reads: the
// agent's LC_ALL and LANGUAGE never reach a child; LANG does, and LC_ALL overrides it.
TEST(ChildEnvironment, EveryChildSpeaksTheLanguageTheAgentReads) {
  testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
  testing::ScopedEnv language("LANGUAGE", "de:en");
  testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
  const std::vector<std::string> entries = childEntries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "LC_ALL=C.UTF-8"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "LANG=de_DE.UTF-8"), 1);
  for (const std::string& entry : entries) {
    EXPECT_FALSE(entry.starts_with("LANGUAGE=")) << entry;
    EXPECT_FALSE(entry.starts_with("LC_ALL=") && entry != "LC_ALL=C.UTF-8") << entry;
  }
}

}  // namespace
}  // namespace ostvane::env
