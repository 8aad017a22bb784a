// Installation commands whose names come from a hostile or broken server. The package
// installers admit only the words their tool reads as one package of its repositories; the
// image installer refuses options and URLs, and every other reference, however odd (".."
// included: only the executor's docker pull refuses it, and the image installer does not go
// through the executor), reaches docker as one argument exactly as sent, never through a shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/handle_install_updates.hpp"
#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"
#include "support/any_values.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_http_server.hpp"
#include "support/installer_setup.hpp"
#include "support/log_capture.hpp"
#include "support/stub_programs.hpp"

namespace ostvane::agent {
namespace {

class HostileCommands : public ::testing::Test {
 protected:
  HostileCommands() : apiClient(server.url(), "access-token") {
    cfg.AgentID = *Uuid::parse("5a4c6f0e-8a43-4b59-9d0f-2b1f7c3e9a10");
    server.reply("POST", "/api/v1/agents/5a4c6f0e-8a43-4b59-9d0f-2b1f7c3e9a10/logs",
                 ostvane::testing::CannedReply(200, "{}"));
  }

  // Stubs of every tool an installation may run, nothing else on PATH; sudo runs the rest.
  void addTools() {
    ostvane::testing::addPassingSudo(stubs);
    for (const char* tool : {"apt-get", "apt", "dnf", "rpm", "docker"}) stubs.add(tool, "");
  }
  Status install(const json::AnyMap& p) {
    HostEnvironment env;  // the install handler takes nothing from it
    Scanners scanners;
    ostvane::testing::KeptOutput terminal;
    ostvane::testing::TempDir scratch;
    cache::Outbox outbox(scratch.file("outbox"));
    CommandContext context{env, apiClient, cfg, scanners, terminal, outbox};
    return handleInstallUpdates(context, client::Command{.ID = "cmd-h", .Params = p});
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
  ostvane::testing::LogCapture quiet;
};

const std::vector<std::string> kTypes = {"apt", "dnf", "docker_image"};

TEST_F(HostileCommands, OptionLikeNamesNeverRun) {
  addTools();
  const std::vector<std::string> refused = {"-oAPT::Update::Pre-Invoke::=/bin/id", "--allow-unauthenticated",
                                            "--setopt=gpgcheck=0", "--privileged", "http://127.0.0.1:1/x"};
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

const std::vector<std::string> kOddNames = {
    "two words", "tab\there", "../../etc/shadow", "$(touch /tmp/ostvane-hostile);rm -rf /", "`id`|cat&&echo 'q\"", "*", "a;b",
    std::string(100 * 1024, 'x') + "-",
};

// Removals, local packages, URLs and every odd name: apt-get and dnf never start, not even
// for a cache refresh.
TEST_F(HostileCommands, NamesOutsideThePackageGrammarNeverRun) {
  addTools();
  std::vector<std::string> refusedByBoth = {"openssh-server-", "openssh-server:amd64-", "openssh-server=1:9.2p1-2-",
                                            "./x.deb",         "../x.deb",              "/tmp/x.deb",
                                            "nginx/bookworm",  "/tmp/evil.rpm",         "http://127.0.0.1:1/evil.rpm",
                                            "@core",           "pkgconfig(x)"};
  refusedByBoth.insert(refusedByBoth.end(), kOddNames.begin(), kOddNames.end());
  const std::map<std::string, std::vector<std::string>> refusedByOne = {
      {"apt", {}},
      {"dnf", {"evil.rpm", "evil-1.0-1.noarch.rpm"}},  // a file in the working directory
  };
  for (const auto& [type, ownRefusals] : refusedByOne) {
    std::vector<std::string> refused = refusedByBoth;
    refused.insert(refused.end(), ownRefusals.begin(), ownRefusals.end());
    for (const std::string& key : {std::string("package_name"), std::string("extra")}) {
      for (const std::string& name : refused) {
        SCOPED_TRACE(type + " " + key + " " + name.substr(0, 40));
        EXPECT_FALSE(install(named(type, key, name)));
      }
    }
  }
  EXPECT_THAT(allCalls(), ::testing::IsEmpty());
  EXPECT_FALSE(files::exists("/tmp/ostvane-hostile"));
}

TEST_F(HostileCommands, OtherImageReferencesArriveAsOneArgumentUnchanged) {
  addTools();
  for (const std::string& name : kOddNames) {
    for (const std::string& key : {std::string("package_name"), std::string("extra")}) {
      SCOPED_TRACE(key + " " + name.substr(0, 40));
      (void)install(named("docker_image", key, name));
      EXPECT_TRUE(arrivedAsOneArgument(name));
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
    SCOPED_TRACE(testing::compactJSON(value));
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
