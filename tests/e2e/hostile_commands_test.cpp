// Installation commands whose names come from a hostile or broken server. The installers refuse
// names that a tool would read as options; every other name, however odd (".." included: only
// the executor's docker pull refuses it, and the image installer does not go through the
// executor), reaches the tool as one argument exactly as sent, never through a shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/handle_install_updates.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "support/fake_http_server.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::agent {
namespace {

class HostileCommands : public ::testing::Test {
 protected:
  HostileCommands() : apiClient(server.url(), "access-token") {
    cfg.AgentID = *Uuid::parse("5a4c6f0e-8a43-4b59-9d0f-2b1f7c3e9a10");
    server.reply("POST", "/api/v1/agents/5a4c6f0e-8a43-4b59-9d0f-2b1f7c3e9a10/logs",
                 ostvane::testing::CannedReply(200, "{}"));
    log::setWriter([](std::string_view) {});
  }
  ~HostileCommands() override { log::setWriter({}); }

  // Stubs of every tool an installation may run, nothing else on PATH; sudo runs the rest.
  void addTools() {
    stubs.addScript("sudo", "exec \"$@\"");
    for (const char* tool : {"apt-get", "apt", "dnf", "rpm", "docker"}) stubs.add(tool, "");
  }
  Status install(const json::AnyMap& p) {
    ::testing::internal::CaptureStdout();
    Status status = handleInstallUpdates(apiClient, cfg, "cmd-h", p);
    (void)::testing::internal::GetCapturedStdout();
    return status;
  }
  std::vector<std::vector<std::string>> allCalls() const {
    std::vector<std::vector<std::string>> all;
    for (const char* tool : {"apt-get", "apt", "dnf", "rpm", "docker"}) {
      for (auto& call : stubs.calls(tool)) all.push_back(std::move(call));
    }
    return all;
  }
  bool arrivedAsOneArgument(const std::string& name) const {
    for (const auto& call : allCalls()) {
      for (const std::string& arg : call) {
        if (arg == name) return true;
      }
    }
    return false;
  }
  bool mentioned(const std::string& name) const {
    for (const auto& call : allCalls()) {
      for (const std::string& arg : call) {
        if (arg.find(name) != std::string::npos) return true;
      }
    }
    return false;
  }
  static json::AnyMap named(const std::string& type, const std::string& key, const std::string& name) {
    return std::map<std::string, json::Any>{{"package_type", type}, {key, name}};
  }

  ostvane::testing::StubPrograms stubs{ostvane::testing::StubPrograms::Path::only};
  ostvane::testing::FakeHttpServer server;
  client::Client apiClient;
  config::Config cfg;
};

const std::vector<std::string> kTypes = {"apt", "dnf", "docker_image"};

TEST_F(HostileCommands, OptionLikeNamesNeverRun) {
  addTools();
  const std::vector<std::string> refused = {"-oAPT::Update::Pre-Invoke::=/bin/id", "--allow-unauthenticated",
                                            "--setopt=gpgcheck=0", "--privileged"};
  for (const std::string& type : kTypes) {
    for (const std::string& key : {std::string("package_name"), std::string("extra")}) {
      for (const std::string& name : refused) {
        SCOPED_TRACE(type + " " + key + " " + name);
        (void)install(named(type, key, name));
        EXPECT_FALSE(mentioned(name));
      }
    }
  }
}

TEST_F(HostileCommands, OtherNamesArriveAsOneArgumentUnchanged) {
  addTools();
  const std::vector<std::string> odd = {
      "two words", "tab\there", "../../etc/shadow", "$(touch /tmp/ostvane-hostile);rm -rf /", "`id`|cat&&echo 'q\"", "*", "a;b",
      std::string(100 * 1024, 'x'),
  };
  for (const std::string& type : kTypes) {
    for (const std::string& name : odd) {
      for (const std::string& key : {std::string("package_name"), std::string("extra")}) {
        SCOPED_TRACE(type + " " + key + " " + name.substr(0, 40));
        (void)install(named(type, key, name));
        EXPECT_TRUE(arrivedAsOneArgument(name));
      }
    }
  }
  EXPECT_FALSE(files::exists("/tmp/ostvane-hostile"));
}

// A package type of any JSON type but text is no package type: nothing runs.
TEST_F(HostileCommands, ParametersOfEveryJSONType) {
  addTools();
  const std::vector<json::Any> values = {json::Any(nullptr), json::Any(true), json::Any(3.0),
                                         json::Any::array({"apt"}), json::Any::object({{"apt", 1}})};
  for (const json::Any& value : values) {
    SCOPED_TRACE(value.dump());
    Status status = install(std::map<std::string, json::Any>{{"package_type", value}, {"package_name", value}});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "package_type parameter is required");
    for (const json::Any& name : values) {
      Status other = install(std::map<std::string, json::Any>{{"package_type", "apt"}, {"package_name", name},
                                                              {"other", name}});
      (void)other;  // upgrades everything or fails; it must not crash or pass the value on
    }
  }
  EXPECT_THAT(stubs.calls("dnf"), ::testing::IsEmpty());
  EXPECT_THAT(stubs.calls("docker"), ::testing::IsEmpty());
  for (const auto& call : allCalls()) {
    EXPECT_THAT(call, ::testing::Not(::testing::Contains(::testing::AnyOf("null", "true", "3", "[\"apt\"]"))));
  }
}

}  // namespace
}  // namespace ostvane::agent
