#pragma once
// What the tests of the install, dry-run and confirm-dependencies handlers share: stub sudo and
// package managers on PATH, a fake management server that accepts command logs and dependency
// reports, the client and configuration the loop would pass, and a capture of the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/agent_fixture.hpp"
#include "agent/command_context.hpp"
#include "agent/environment.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "support/any_values.hpp"
#include "support/temp_dir.hpp"
#include "support/installer_setup.hpp"
#include "support/json_value.hpp"
#include "support/stub_programs.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "support/capture_file.hpp"
#include "support/fake_http_server.hpp"

namespace ostvane::agent::installtest {

inline constexpr const char* kAgentID = "5a4c6f0e-8a43-4b59-9d0f-2b1f7c3e9a10";

class InstallHandlerTest : public ::testing::Test {
 protected:
  InstallHandlerTest() : apiClient(server.url(), "access-token") {
    cfg.AgentID = *Uuid::parse(kAgentID);
    server.reply("POST", logsPath(), ostvane::testing::CannedReply(200, "{}"));
    server.reply("POST", dependenciesPath(), ostvane::testing::CannedReply(200, "{}"));
    server.reply("POST", systemInfoPath(), ostvane::testing::CannedReply(200, "{}"));
  }

  static std::string fixturePath(const std::string& name) {
    return std::string(OSTVANE_FIXTURES) + "/installer/" + name;
  }
  static std::string logsPath() { return std::string("/api/v1/agents/") + kAgentID + "/logs"; }
  static std::string dependenciesPath() { return std::string("/api/v1/agents/") + kAgentID + "/dependencies"; }
  static std::string systemInfoPath() { return std::string("/api/v1/agents/") + kAgentID + "/system-info"; }

  // Command parameters from JSON text, numbers as doubles like the loop's.
  static json::AnyMap params(const std::string& text) { return ostvane::testing::anyMap(text); }

  // The bodies the server received on a path, parsed.
  std::vector<ostvane::testing::JsonValue> sent(const std::string& path) const {
    std::vector<ostvane::testing::JsonValue> bodies;
    for (const auto& request : server.requests()) {
      if (request.path == path) bodies.push_back(ostvane::testing::JsonValue::parse(request.body));
    }
    return bodies;
  }

  // sudo and apt-get: update prints a line and exits with updateStatus; any other subcommand
  // runs the body.
  void aptGet(const std::string& body, int updateStatus = 0) {
    ostvane::testing::addPassingSudo(tools);
    tools.addScript("apt-get", "if [ \"$1\" = update ]; then echo 'Hit:1 local'; exit " + std::to_string(updateStatus) +
                             "; fi\n" + body);
  }

  // The handler run as dispatch runs it, on a command of this ID and parameters.
  Status run(CommandHandler handler, const std::string& commandID, const std::string& paramsJSON) {
    CommandContext context{env, apiClient, cfg, scanners, terminal, outbox};
    return quietly([&] { return handler(context, client::Command{.ID = commandID, .Params = params(paramsJSON)}); });
  }

  template <class Handler>
  Status quietly(Handler handler) {
    Status status = handler();
    printed = terminal.take();
    return status;
  }

  ostvane::testing::StubPrograms tools{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::FakeHttpServer server;
  client::Client apiClient;
  config::Config cfg;
  agent::testing::Timeline timeline;
  agent::testing::FakeEnvironment env{"", timeline};  // the inventory of the report after an installation
  Scanners scanners;
  ostvane::testing::KeptOutput terminal;
  ostvane::testing::TempDir scratch;
  cache::Outbox outbox{scratch.file("outbox")};
  std::vector<std::string> logged;
  ostvane::testing::LogCapture capture{[this](std::string message) { logged.push_back(std::move(message)); }};
  std::string printed;
};

}  // namespace ostvane::agent::installtest
