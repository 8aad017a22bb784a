#pragma once
// What the real-tools tests of the install commands share: running this test program again
// inside a private mount namespace, and, inside it, a fake management server with the client
// and configuration the check-in loop would hand to a handler.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/command_context.hpp"
#include "agent/environment.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/env.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "support/any_values.hpp"
#include "support/fake_http_server.hpp"
#include "support/installer_setup.hpp"
#include "support/json_value.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::e2e {

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline void runOrFail(std::vector<std::string> argv) {
  const std::string program = argv[0];
  auto run = process::run({.argv = std::move(argv), .capture = process::Capture::combined});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->exit.success()) << program << ": " << run->exit.describe() << "\n" << run->output;
}

// This test program, started inside the namespace with only the named (disabled) test case.
inline testing::NamespaceRun insideRun(const std::string& testName, std::vector<std::string> overlaid) {
  testing::NamespaceRun run;
  run.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=" + testName};
  run.overlaid = std::move(overlaid);
  run.timeout = std::chrono::minutes(5);
  return run;
}

// dnf inside the namespace sees one repository, the test's own at repo, and nothing of the host's.
inline void useOnlyTheDemoRepository(testing::NamespaceRun& run, const std::string& repo) {
  run.removed = {"/etc/yum.repos.d", "/etc/dnf/vars"};
  run.files = {
      {.path = "/etc/yum.repos.d/demo.repo",
       .content = "[demo]\nname=demo\nbaseurl=file://" + repo + "\ngpgcheck=0\nenabled=1\nmetadata_expire=0\n"},
      {.path = "/etc/dnf/vars/releasever", .content = "12\n"},
  };
}

inline void expectInsidePassed(const testing::NamespaceRun& run) {
  auto result = testing::runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->exit.signal, 0);
  EXPECT_EQ(result->exit.status, 0) << result->out << result->err;
  EXPECT_NE(result->out.find("[  PASSED  ] 1 test."), std::string::npos) << result->out << result->err;
}

// The management server side of the handlers: accepts every report and keeps the bodies.
class ManagementServer {
 public:
  ManagementServer() : apiClient_(server_.url(), "access-token") {
    cfg_.AgentID = Uuid::random().value();
    for (const char* endpoint : {"logs", "dependencies"}) {
      server_.reply("POST", path(endpoint), ostvane::testing::CannedReply(200, "{}"));
    }
  }

  enum class Expect { success, failure };

  // Runs one command the way the loop would, with its parameters given as JSON text.
  Status run(agent::CommandHandler handler, const std::string& type, const std::string& paramsJSON,
             Expect expected = Expect::success) {
    const json::AnyMap params = ostvane::testing::anyMap(paramsJSON);
    agent::CommandContext context{env_, apiClient_, cfg_, scanners_, terminal_, outbox_};
    Status status = handler(context, client::Command{.ID = "cmd-" + type, .Type = type, .Params = params});
    if (expected == Expect::success) {
      EXPECT_TRUE(status) << type << ": " << status.error().message();
    } else {
      EXPECT_FALSE(status) << type << " " << paramsJSON << " ran";
    }
    return status;
  }

  // The configuration the handlers are given, e.g. its apt_lock_timeout.
  config::Config& cfg() { return cfg_; }
  // The audit and progress lines the installers printed since the last call.
  std::string printed() { return terminal_.take(); }

  // The bodies received on one agent endpoint ("logs", "dependencies"), parsed.
  std::vector<testing::JsonValue> sent(const std::string& endpoint) const {
    std::vector<testing::JsonValue> bodies;
    for (const auto& request : server_.requests()) {
      if (request.path == path(endpoint)) bodies.push_back(testing::JsonValue::parse(request.body));
    }
    return bodies;
  }

 private:
  std::string path(const std::string& endpoint) const { return "/api/v1/agents/" + cfg_.AgentID.str() + "/" + endpoint; }

  ostvane::testing::FakeHttpServer server_;
  client::Client apiClient_;
  config::Config cfg_;
  agent::HostEnvironment env_;  // the install handlers take nothing from it
  agent::Scanners scanners_;
  ostvane::testing::KeptOutput terminal_;
  ostvane::testing::TempDir scratch_;
  cache::Outbox outbox_{scratch_.file("outbox")};
};

}  // namespace ostvane::e2e
