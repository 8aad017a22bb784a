#include "platform/env.hpp"

#include <unistd.h>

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
