// The built binary's -status when the configuration or the cache is not a file the agent can
// read: a link to /dev/zero (read without end), a FIFO (opening it waits for a writer), or a
// file past its limit. Each is handled at once as an unreadable file: the configuration is
// ignored and the agent runs on the other layers; the cache fails the command with its text.

#include <chrono>
#include <string>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/mount_namespace.hpp"

namespace ostvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kConfigPath = "/etc/quorvel/config.json";
constexpr const char* kCachePath = "/var/lib/quorvel/last_scan.json";
constexpr std::size_t kConfigLimit = std::size_t{1} << 20;
constexpr std::size_t kCacheLimit = std::size_t{32} << 20;
const std::string kFileConfig = R"({"server_url": "http://from-file"})";

struct Case {
  const char* what;
  std::string shell;             // run before the agent, to put the special file in place
  std::vector<PlacedFile> files;
  int status;
  const char* server;            // the server -status shows, or nullptr when it fails
  std::string logged;            // the end of standard error (all of it when -status succeeds)
};

std::string padded(const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); }

std::vector<Case> cases() {
  const std::string cacheFailure = std::string(" Status command failed:failed to load cache: failed to read cache file: read ") +
                                   kCachePath + ": ";
  const std::string unreadConfig = std::string(" Warning: Failed to read configuration file: read ") + kConfigPath + ": ";
  return {
      {"configuration linked to /dev/zero", "ln -s /dev/zero /etc/quorvel/config.json", {}, 0, "http://localhost:8080",
       unreadConfig + "not a regular file\n"},
      {"configuration as a FIFO", "mkfifo /etc/quorvel/config.json", {}, 0, "http://localhost:8080",
       unreadConfig + "not a regular file\n"},
      {"configuration at its limit", "", {{kConfigPath, padded(kFileConfig, kConfigLimit), 0600}}, 0,
       "http://from-file", ""},
      {"configuration past its limit", "", {{kConfigPath, padded(kFileConfig, kConfigLimit + 1), 0600}}, 0,
       "http://localhost:8080", unreadConfig + "file too large\n"},
      {"cache linked to /dev/zero", "ln -s /dev/zero /var/lib/quorvel/last_scan.json", {}, 1, nullptr,
       cacheFailure + "not a regular file\n"},
      {"cache as a FIFO", "mkfifo /var/lib/quorvel/last_scan.json", {}, 1, nullptr, cacheFailure + "not a regular file\n"},
      {"cache past its limit", "truncate -s " + std::to_string(kCacheLimit + 1) + " /var/lib/quorvel/last_scan.json",
       {{kCachePath, "{}", 0600}}, 1, nullptr, cacheFailure + "file too large\n"},
  };
}

class SpecialFiles : public ::testing::TestWithParam<int> {};

TEST_P(SpecialFiles, StatusReturnsPromptlyAsForAnUnreadableFile) {
  const Case c = cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.what);
  NamespaceRun run;
  // The agent is the shell's $0.
  run.argv = {"/bin/sh", "-c", "mkdir -p /etc/quorvel /var/lib/quorvel && " + (c.shell.empty() ? "true" : c.shell) +
                                   " && exec \"$0\" -status",
              OSTVANE_AGENT_BINARY};
  run.env = {"TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"};
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  run.files = c.files;
  // -status takes milliseconds; a hang or an endless read is cut short long before memory runs out.
  run.timeout = 5s;
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(result->timedOut) << result->err;
  EXPECT_EQ(result->exit.signal, 0);
  EXPECT_EQ(result->exit.status, c.status) << result->err;
  if (c.server != nullptr) {
    EXPECT_NE(result->out.find(std::string("\x1b[1mServer:\x1b[0m ") + c.server + "\n"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("\x1b[37moffline\x1b[0m"), std::string::npos) << result->out;
    // A file that exists but cannot be read is named, with the reason, in one warning.
    if (c.logged.empty()) {
      EXPECT_EQ(result->err, "");
    } else {
      EXPECT_TRUE(result->err.ends_with(c.logged)) << result->err;
      EXPECT_EQ(std::count(result->err.begin(), result->err.end(), '\n'), 1) << result->err;
    }
  } else {
    EXPECT_EQ(result->out, "");
    EXPECT_TRUE(result->err.ends_with(c.logged)) << result->err;
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigurationAndCache, SpecialFiles, ::testing::Range(0, static_cast<int>(cases().size())));

}  // namespace
}  // namespace ostvane::testing
