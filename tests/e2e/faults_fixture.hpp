#pragma once
// What the fault tests of the built binary share: a registered agent's configuration (its
// secrets marked so that a leak is easy to find), runs of the check-in loop inside a private
// mount namespace with every sleep made instant, and the checks every scenario ends with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/file_format.hpp"
#include "support/fake_http_server.hpp"
#include "support/mount_namespace.hpp"

namespace ostvane::testing::faults {

inline const std::string kAgent = OSTVANE_AGENT_BINARY;
inline const std::string kConfigPath = "/etc/quorvel/config.json";
inline constexpr const char* kAgentID = "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab";
inline const std::string kRegisterPath = "/api/v1/agents/register";
inline const std::string kRenewPath = "/api/v1/agents/renew";
inline const std::string kCommandsPath = std::string("/api/v1/agents/") + kAgentID + "/commands";
// Every secret the agent holds begins with this, and nothing else does.
inline constexpr const char* kSecretMark = "SECRET-";

// The management server of a scenario: the test sets the replies that misbehave, and every
// other request gets 200 "{}".
class ManagementServer : public FakeHttpServer {
 public:
  ManagementServer() {
    otherwise([](const RecordedRequest&) { return CannedReply(200, "{}"); });
  }
};

inline std::string registeredConfig(const std::string& serverURL, const std::string& extra = "") {
  return "{\n"
         "  \"server_url\": \"" + serverURL + "\",\n"
         "  \"registration_token\": \"SECRET-enrol\",\n"
         "  \"agent_id\": \"" + std::string(kAgentID) + "\",\n"
         "  \"token\": \"SECRET-access\",\n"
         "  \"refresh_token\": \"SECRET-refresh\",\n" + extra +
         "  \"check_in_interval\": 60\n"
         "}";
}

// The check-in loop for a while (then SIGKILL), sleeps instant, with the configuration given.
inline NamespaceRun loopRun(const std::string& config, std::chrono::milliseconds howLong) {
  NamespaceRun run;
  run.argv = {kAgent};
  run.env = {std::string("LD_PRELOAD=") + OSTVANE_INSTANT_SLEEP,
             "ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=1:detect_leaks=0"};
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  run.files = {{kConfigPath, config, 0600}};
  run.readBack = {kConfigPath};
  run.timeout = howLong;
  return run;
}

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The line is in the log; a failure shows only the start of a log that may be long.
inline void expectLogged(const std::string& log, const std::string& line) {
  EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\nthe log begins:\n" << log.substr(0, 3000);
}

// No secret in what the agent printed, logged or sent to the server outside its Authorization
// header (request bodies include every log report and error text sent).
inline void expectNoSecretLeaked(const NamespaceResult& result, const std::vector<RecordedRequest>& requests) {
  for (const std::string* stream : {&result.out, &result.err}) {
    const std::size_t at = stream->find(kSecretMark);
    EXPECT_EQ(at, std::string::npos) << "a secret in the output: "
                                     << stream->substr(at < 200 ? 0 : at - 200, 400);
  }
  for (const RecordedRequest& request : requests) {
    const bool renewal = request.path == kRenewPath;  // carries the refresh token by design
    if (!renewal) {
      EXPECT_THAT(request.body, ::testing::Not(::testing::HasSubstr(kSecretMark))) << request.target;
    }
    EXPECT_THAT(request.target, ::testing::Not(::testing::HasSubstr(kSecretMark)));
  }
}

// The configuration after the run: present, owner-only, readable, and with the identity kept.
inline config::Config expectConfigIntact(const NamespaceResult& result) {
  const ReadBackEntry* file = result.file(kConfigPath);
  if (file == nullptr) {
    ADD_FAILURE() << "the configuration file is gone";
    return {};
  }
  EXPECT_EQ(file->mode, 0600u);
  auto config = config::decodeConfig(file->content);
  if (!config) {
    ADD_FAILURE() << "the configuration no longer reads: " << config.error().message() << "\n" << file->content;
    return {};
  }
  EXPECT_EQ(config->AgentID.str(), kAgentID);
  EXPECT_EQ(config->RefreshToken, "SECRET-refresh");
  return *config;
}

}  // namespace ostvane::testing::faults
