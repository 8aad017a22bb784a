// Start-up of the built binary: version, flag errors and help, configuration loading and the
// registration test, run in a private mount namespace so the host's /etc is never touched.

#include <regex>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/mount_namespace.hpp"

namespace ostvane::testing {
namespace {

const std::string kAgent = OSTVANE_AGENT_BINARY;
const std::string kConfigPath = "/etc/quorvel/config.json";
const std::string kVersion = "Ostvane Agent v0.1.16\nSelf-hosted update management platform\n";
// Below the minimum of 30 seconds, so loading it is fatal. Tests also place it as a probe: a run
// that ends in some other way did not get as far as checking the configuration.
const char* const kTooShortInterval = R"({"check_in_interval": 10})";

// The complete help text, compared as a whole. The first line names the program by the path it was
// started with, flags come in alphabetical order, and those taking a value show "string" after
// their name.
std::string usage() {
  return "Usage of " + kAgent + ":\n"
         "  -config string\n    \tConfiguration file path\n"
         "  -export string\n    \tExport format: json, csv\n"
         "  -insecure-tls\n    \tSkip TLS certificate verification\n"
         "  -list-updates\n    \tList detailed update information\n"
         "  -log-level string\n    \tLog level (debug, info, warn, error)\n"
         "  -name string\n    \tDisplay name for agent\n"
         "  -organization string\n    \tOrganization/group name\n"
         "  -proxy-http string\n    \tHTTP proxy URL\n"
         "  -proxy-https string\n    \tHTTPS proxy URL\n"
         "  -proxy-no string\n    \tComma-separated hosts to bypass proxy\n"
         "  -register\n    \tRegister agent with server\n"
         "  -scan\n    \tScan for updates and display locally\n"
         "  -server string\n    \tServer URL\n"
         "  -status\n    \tShow agent status\n"
         "  -tags string\n    \tComma-separated tags for agent\n"
         "  -token string\n    \tRegistration token for secure enrollment\n"
         "  -version\n    \tShow version information\n";
}

// Runs the agent once in a namespace of its own, so no file carries over from one call to the
// next. A test that needs an earlier run's output must pass it in through files.
NamespaceResult runAgent(std::vector<std::string> args, std::vector<PlacedFile> files = {},
                         std::vector<std::string> env = {}) {
  NamespaceRun run;
  run.argv = {kAgent};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.files = std::move(files);
  run.env = std::move(env);
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};  // whatever the host has there
  // A path that does not exist after the run makes file() return nullptr, which the tests use to
  // check that something was not created.
  run.readBack = {"/etc/quorvel", kConfigPath, "/etc/other/agent.json"};
  auto result = runInNamespace(run);
  if (!result) {
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the caller goes on with an empty result.
    ADD_FAILURE() << result.error().message();
    return {};
  }
  return std::move(*result);
}

// The one fatal line: the log's date prefix, the text, a newline.
void expectFatalLine(const NamespaceResult& result, const std::string& text) {
  // Status 1 is the fatal end, unlike the 2 of a malformed command line; signal 0 means that the
  // agent ended by itself.
  EXPECT_EQ(result.exit.status, 1);
  EXPECT_EQ(result.exit.signal, 0);
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(result.err, match, prefix)) << result.err;
  // The prefix is anchored at the start, so its length of 20 characters is also where the text
  // begins. The rest must match in full, so a second log line fails the check.
  EXPECT_EQ(result.err.substr(match.length()), text + "\n");
}

TEST(Startup, VersionComesFirstWhateverElseIsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::vector<PlacedFile> files;
  };
  // Each row adds something that would act or fail if it were handled first: other modes and an
  // unreachable server, a configuration that is refused, a path that does not exist. "--version"
  // and "-version=true" must work like "-version".
  const Case cases[] = {
      {{"-version"}, {}},
      {{"-register", "-scan", "--version", "-server", "http://127.0.0.1:1"}, {}},
      {{"-version=true", "-status"}, {{kConfigPath, kTooShortInterval}}},  // an invalid configuration
      {{"-config", "/nonexistent/dir/config.json", "-version"}, {}},
  };
  for (const Case& c : cases) {
    const NamespaceResult result = runAgent(c.args, c.files);
    EXPECT_EQ(result.exit.status, 0) << result.err;
    EXPECT_EQ(result.out, kVersion);
    EXPECT_EQ(result.err, "");
    // Loading the configuration creates the directory, as the next test shows, so its absence
    // proves that nothing was loaded. A row with a file of its own has the directory anyway and
    // cannot tell.
    if (c.files.empty()) {
      EXPECT_EQ(result.file("/etc/quorvel"), nullptr) << "no configuration was read";
    }
  }
}

TEST(Startup, WithoutConfigurationTheAgentIsNotRegistered) {
  const NamespaceResult result = runAgent({});
  expectFatalLine(result, "Agent not registered. Run with -register flag first.");
  EXPECT_EQ(result.out, "");
  // Loading without a file creates the directory but writes no configuration into it; the defaults
  // stay in memory.
  ASSERT_NE(result.file("/etc/quorvel"), nullptr);
  EXPECT_TRUE(result.file("/etc/quorvel")->directory);
  EXPECT_EQ(result.file("/etc/quorvel")->mode, 0755u);
  EXPECT_EQ(result.file(kConfigPath), nullptr);
}

TEST(Startup, AWordBeforeDoubleDashIsRefusedAndStartsNothing) {
  // A registered configuration: were the word ignored, the check-in loop would start.
  const std::vector<PlacedFile> registered = {
      {kConfigPath, R"({"agent_id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "token": "t",
          "server_url": "http://127.0.0.1:1"})"}};
  // In the second row a valid flag follows the word. The run must still stop at "now", without
  // scanning.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"now", "-scan"}}) {
    const NamespaceResult result = runAgent(args, registered);
    EXPECT_EQ(result.exit.status, 2) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "unexpected argument: " + args[0] + "\n" + usage());
  }
  // Words after "--" are no flags and no mistake.
  expectFatalLine(runAgent({"--", "-version"}), "Agent not registered. Run with -register flag first.");
}

// The configuration is checked before the mode is chosen, so the same fatal line is expected from
// the loop, the local views and registration, with nothing on standard output.
TEST(Startup, AnInvalidConfigurationStopsEveryMode) {
  const std::string interval =
      "Failed to load configuration:invalid configuration: check_in_interval must be at least 30 seconds";
  const std::vector<std::string> modes[] = {{}, {"-scan"}, {"-status"}, {"-list-updates"}, {"-register"}};
  for (const auto& args : modes) {
    const NamespaceResult result = runAgent(args, {{kConfigPath, kTooShortInterval}});
    SCOPED_TRACE(args.empty() ? "loop" : args[0]);
    expectFatalLine(result, interval);
    EXPECT_EQ(result.out, "");
    ASSERT_NE(result.file(kConfigPath), nullptr);
    EXPECT_EQ(result.file(kConfigPath)->content, kTooShortInterval);  // left as it was
  }
  // A level from the environment goes through the same check as one from the flag. Capital letters
  // are refused, so "DEBUG" is not taken for "debug".
  expectFatalLine(runAgent({}, {}, {"OSTVANE_LOG_LEVEL=DEBUG"}),
                  "Failed to load configuration:invalid configuration: invalid log level: DEBUG");
  expectFatalLine(runAgent({"-log-level", "verbose"}),
                  "Failed to load configuration:invalid configuration: invalid log level: verbose");
}

// The fixed path holds a valid interval of 60 and the named file an invalid 10. The error can
// therefore come only from the named file.
TEST(Startup, TheConfigFlagNamesTheFileToLoad) {
  const NamespaceResult result =
      runAgent({"-config", "/etc/other/agent.json"},
               {{kConfigPath, R"({"check_in_interval": 60})"}, {"/etc/other/agent.json", kTooShortInterval}});
  expectFatalLine(result,
                  "Failed to load configuration:invalid configuration: check_in_interval must be at least 30 seconds");
}

// The interval is a word where a number belongs. The ID and token in the same file are well
// formed, yet the agent counts as not registered: one bad value discards the whole file, not just
// its own field.
TEST(Startup, AnUnreadableFileFallsBackToTheDefaults) {
  const NamespaceResult result = runAgent({}, {{kConfigPath, R"({"agent_id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
      "token": "t", "check_in_interval": "often"})"}});
  expectFatalLine(result, "Agent not registered. Run with -register flag first.");
}

// The log line without its date prefix.
std::string withoutPrefix(const std::string& line) {
  // A line without the prefix comes back unchanged, so the comparisons then see the text as it was
  // printed.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(line, prefix, "");
}

TEST(Startup, AConfigurationThatCannotBeReadIsNamedWithTheReason) {
  const std::string registered = R"({"agent_id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "token": "t"})";
  // A user other than root and the service's own meets a file of mode 0600.
  NamespaceRun run;
  // setpriv drops to an unprivileged user and clears the extra groups, so no group can grant
  // access to the file. It then becomes the agent, whose status and output are what the test sees.
  // runAgent always starts the agent directly, so the run is built by hand.
  run.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kAgent, "-status"};
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  run.files = {{kConfigPath, registered, 0600}};
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();
  // A file that cannot be read only earns a warning here: -status still prints its view and ends
  // with 0, unlike an invalid configuration.
  EXPECT_EQ(result->exit.status, 0) << result->err;
  EXPECT_EQ(withoutPrefix(result->err), "Warning: Failed to read configuration file: open " + kConfigPath +
                                            ": permission denied (run as root or as ostvane)\n");
  EXPECT_NE(result->out.find("offline"), std::string::npos) << result->out;  // the view as it was

  // Not a file at all: the reason, without the hint.
  const NamespaceResult directory = runAgent({"-config", "/etc", "-status"});
  EXPECT_EQ(directory.exit.status, 0) << directory.err;
  // The reason says "read" and not "open" because Linux lets a directory be opened for reading and
  // refuses only the read itself.
  EXPECT_EQ(withoutPrefix(directory.err), "Warning: Failed to read configuration file: read /etc: is a directory\n");

  // Readable, or missing: not a word.
  EXPECT_EQ(runAgent({"-status"}, {{kConfigPath, registered, 0600}}).err, "");
  EXPECT_EQ(runAgent({"-status"}).err, "");
}

// The configuration placed in each run is invalid and would end it with status 1. Status 2 shows
// that the command line is judged before the file is.
TEST(Startup, AMalformedCommandLinePrintsUsageAndEndsWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The message names an unknown flag with a single dash and without its value, so
  // "--no-such-flag=1" is reported as "-no-such-flag".
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus\n"},
      {{"-scan", "--no-such-flag=1"}, "flag provided but not defined: -no-such-flag\n"},
      {{"-server"}, "flag needs an argument: -server\n"},
      {{"-scan=maybe"}, "invalid boolean value \"maybe\" for -scan: parse error\n"},
  };
  for (const Case& c : cases) {
    const NamespaceResult result = runAgent(c.args, {{kConfigPath, kTooShortInterval}});
    EXPECT_EQ(result.exit.status, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_EQ(result.err, c.message + usage());
  }
}

// The help flag wins over the -version that follows it. The text goes to standard error as it does
// after a mistake; only the status of 0 and the missing message line tell the two apart.
TEST(Startup, HelpPrintsUsageAndEndsWithStatusZero) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    const NamespaceResult result = runAgent({flag, "-version"});
    EXPECT_EQ(result.exit.status, 0) << flag;
    EXPECT_EQ(result.out, "") << flag;
    EXPECT_EQ(result.err, usage()) << flag;
  }
}

TEST(Startup, RegisteringWithoutAServerFlagUsesTheLoadedServer) {
  testing::FakeHttpServer server;
  server.reply("POST", "/api/v1/agents/register",
               testing::CannedReply(200, R"({"agent_id":"0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
                                         R"("token":"access-1","refresh_token":"refresh-1"})"));
  struct Case {
    const char* what;
    std::vector<PlacedFile> files;
    std::vector<std::string> env;
  };
  // In the second row the file points to an address where no server is expected and the
  // environment to the fake one, so success shows that the environment overrides the file.
  const Case cases[] = {
      {"the file's", {{kConfigPath, R"({"server_url": ")" + server.url() + R"(", "registration_token": "enrol-7"})"}}, {}},
      {"the environment's",
       {{kConfigPath, R"({"server_url": "http://127.0.0.1:1", "registration_token": "enrol-7"})"}},
       {"OSTVANE_SERVER_URL=" + server.url()}},
  };
  for (const Case& c : cases) {
    const NamespaceResult result = runAgent({"-register"}, c.files, c.env);
    ASSERT_EQ(result.exit.status, 0) << c.what << ": " << result.err;
    EXPECT_NE(result.out.find("🌐 Server: " + server.url() + "\n"), std::string::npos) << result.out;
    const ReadBackEntry* saved = result.file(kConfigPath);
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(saved->content.find(R"("token": "access-1")"), std::string::npos) << saved->content;
    // The whole file is searched for the token's value and not for its key, so a copy under
    // another name would be found too.
    EXPECT_EQ(saved->content.find("enrol-7"), std::string::npos) << saved->content;  // spent, not kept
  }
  // One request for each row, since both share this server. The first carries the registration
  // token from the file, as no -token flag was given.
  EXPECT_EQ(server.requests("/api/v1/agents/register").size(), 2u);
  EXPECT_EQ(server.requests("/api/v1/agents/register")[0].header("Authorization"), "Bearer enrol-7");

  // A server that does not answer: registration fails.
  const NamespaceResult none = runAgent({"-register"}, {}, {"OSTVANE_SERVER_URL=http://127.0.0.1:1"});
  EXPECT_EQ(none.exit.status, 1);
  EXPECT_NE(none.err.find("Registration failed:"), std::string::npos) << none.err;
  // The banner is printed only after a successful registration, so a failed one leaves standard
  // output empty.
  EXPECT_EQ(none.out, "");
}

TEST(Startup, ARegistrationPrintsTheBannerAndSavesToTheFixedPath) {
  testing::FakeHttpServer server;
  server.reply("POST", "/api/v1/agents/register",
               testing::CannedReply(200, R"({"agent_id":"0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
                                         R"("token":"access-1","refresh_token":"refresh-1",)"
                                         R"("config":{"check_in_interval":120}})"));
  // The two sources differ on purpose: the interval is 60 here and 120 in the server's reply,
  // while the display name appears only here.
  const std::string other = R"({"check_in_interval": 60, "display_name": "elsewhere"})";
  const NamespaceResult result =
      runAgent({"-register", "-server", server.url(), "-config", "/etc/other/agent.json"},
               {{"/etc/other/agent.json", other}});
  ASSERT_EQ(result.exit.status, 0) << result.err;
  const std::string rule(66, '=');
  // Compared as a whole, so an extra or missing line fails. The interval shown is the reply's 120
  // and not the 60 that was loaded.
  EXPECT_EQ(result.out, rule + "\n"
                        "🎉 AGENT REGISTRATION SUCCESSFUL!\n" +
                        rule + "\n"
                        "📋 Agent ID: 0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b\n"
                        "🌐 Server: " + server.url() + "\n"
                        "\u23f1\ufe0f  Check-in Interval: 120s\n" +
                        rule + "\n"
                        "💡 Save this Agent ID for your records!\n"
                        "🚀 You can now start the agent without flags\n"
                        "\n");
  // Saved to the fixed path, whatever -config named; the loaded file stays as it was.
  const ReadBackEntry* saved = result.file(kConfigPath);
  ASSERT_NE(saved, nullptr);
  // The file holds the access and refresh tokens, so only its owner may read it.
  EXPECT_EQ(saved->mode, 0600u);
  EXPECT_NE(saved->content.find(R"("agent_id": "0f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")"), std::string::npos);
  // The saved file is the loaded configuration with the reply laid over it: the name comes from
  // the file given by -config, the ID and the interval from the server.
  EXPECT_NE(saved->content.find(R"("display_name": "elsewhere")"), std::string::npos);
  EXPECT_NE(saved->content.find(R"("check_in_interval": 120)"), std::string::npos);
}

}  // namespace
}  // namespace ostvane::testing
