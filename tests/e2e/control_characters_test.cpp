// Control characters from outside (a server's command IDs, names and error bodies, a cache file
// that was edited) against the built agent: the log and the terminal get them as visible
// escapes, so every log line is one line of the agent's own, and nothing moves the cursor,
// rewrites a line or reaches the terminal as a control.

#include <csignal>

#include <regex>
#include <string>
#include <vector>

#include "e2e/faults_fixture.hpp"
#include "installer/executor.hpp"
#include "support/installer_setup.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing::faults {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Where a byte a terminal reads as a control is, other than a line feed and the display's own
// colour sequences ("\x1b[" digits "m"); "" when there is none.
std::string rawControls(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9]+m");
  const std::string plain = std::regex_replace(text, colour, "");
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    const bool c1 = c == 0xC2 && i + 1 < plain.size() && static_cast<unsigned char>(plain[i + 1]) < 0xA0;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
      return "byte " + std::to_string(c) + " in: " + plain.substr(i < 80 ? 0 : i - 80, 160);
    }
  }
  return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A command ID that would start a forged log line, a package name that would move the cursor up
// over the audit line, an unknown type with a title sequence; every later check-in gets a 500
// whose body holds the same.
const std::string kCommands = R"({"commands":[)"
                              R"({"id":"c1\n2026/01/01 00:00:00 forged","type":"collect_specs","params":{}},)"
                              R"({"id":"c2","type":"install_updates","params":{"package_type":"apt",)"
                              R"("package_name":"pkg\u001b[1A\u0007\u0000\u009b2J"}},)"
                              R"({"id":"c3\r\u001b[2K","type":"odd\u001b]0;title\u0007","params":{}}]})";
const std::string kErrorBody = "boom\n2026/01/01 00:00:00 forged\x1b[2J\x7f\xc2\x9b";

TEST(ControlCharacters, FromTheServerReachNeitherLogNorTerminalRaw) {
  ManagementServer server;
  server.script("GET", kCommandsPath, {CannedReply(200, kCommands), CannedReply(500, kErrorBody)});
  StubPrograms stubs(StubPrograms::Path::only);
  ostvane::testing::addPassingSudo(stubs);
  stubs.add("apt-get", "Reading \x1b[31mpackage\x1b[0m lists...\r\x1b]0;owned\a\n", 100, "E: \x9b" "6n\n");

  NamespaceRun run = loopRun(registeredConfig(server.url()), 3s);
  run.env.push_back("PATH=" + stubs.binDir());
  auto result = runInNamespace(run);
  ASSERT_TRUE(result) << result.error().message();

  EXPECT_EQ(rawControls(result->err), "");
  EXPECT_EQ(rawControls(result->out), "");
  static const std::regex prefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
  for (const std::string& line : linesOf(result->err)) {
    EXPECT_TRUE(std::regex_match(line, prefix)) << "not a line of the log: " << line;
    EXPECT_FALSE(line.size() >= 20 && line.compare(20, 6, "forged") == 0) << "a forged line: " << line;
  }
  for (const std::string& line : linesOf(result->out)) {
    EXPECT_TRUE(line.starts_with("[AUDIT] Executing command: sudo ")) << "not an audit line: " << line;
  }
  expectLogged(result->err, R"(Processing command: collect_specs (c1\n2026/01/01 00:00:00 forged))");
  expectLogged(result->err, R"(Updating package: pkg\x1b[1A\a\x00\u009b2J (type: apt))");
  expectLogged(result->err, R"(Processing command: odd\x1b]0;title\a (c3\r\x1b[2K))");
  expectLogged(result->err, R"(Unknown command type: odd\x1b]0;title\a)");
  expectLogged(result->err, R"(Check-in unsuccessful: failed to get commands: 500 Internal Server Error - )"
                            R"(boom\n2026/01/01 00:00:00 forged\x1b[2J\x7f\u009b)");
  EXPECT_EQ(result->exit.signal, SIGKILL) << result->err.substr(0, 4000);
  expectNoSecretLeaked(*result, server.requests());
}

// The audit line shows the arguments as the executor got them, escaped: a name cannot move the
// cursor over the line or start another.
TEST(ControlCharacters, AuditLineShowsArgumentsEscaped) {
  // Package names with controls never pass the name grammar; an image reference may hold them.
  StubPrograms stubs(StubPrograms::Path::only);
  ostvane::testing::addPassingSudo(stubs);
  stubs.add("docker", "");
  ostvane::testing::KeptOutput terminal;
  const installer::SecureCommandExecutor executor(terminal);
  const std::string reference = "img\x1b[1A\a\u009b2J\x7f b\nc";
  auto run = executor.ExecuteCommand("docker", {"manifest", "inspect", reference});
  const std::string printed = terminal.take();
  EXPECT_FALSE(run.failed());
  EXPECT_EQ(printed, "[AUDIT] Executing command: sudo " + stubs.programPath("docker") +
                         R"( manifest inspect img\x1b[1A\a\u009b2J\x7f b\nc)" "\n");
  // The program still gets the argument as sent.
  EXPECT_EQ(stubs.calls("docker"), (Calls{{"manifest", "inspect", reference}}));
}

// A cache file edited to hold controls in every text field, shown by -list-updates and -status.
TEST(ControlCharacters, FromAnEditedCacheReachNoTerminalRaw) {
  const std::string cache = R"({
  "last_scan_time": "2025-03-07T14:04:00Z",
  "agent_id": "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",
  "server_url": "https://server\r\n\u001b[1A\u009b2J",
  "agent_status": "online\u001b[5m",
  "update_count": 1,
  "updates": [
    {"package_type": "apt\u001b[2J", "package_name": "pkg\u001b[1A\u0007\u0000", "current_version": "1\n2",
     "available_version": "2\u007f", "severity": "critical\r", "package_description": "line\nfeed\u001b]0;t\u0007",
     "cve_list": ["CVE-1\u009b"], "kb_id": "KB\t1", "repository_source": "jammy\u001b[8m",
     "size_bytes": 1, "metadata": {"key\u001b": "value\u0085"}}
  ]
})";
  TempDir emptyBin;
  for (const char* flag : {"-list-updates", "-status"}) {
    SCOPED_TRACE(flag);
    NamespaceRun run;
    run.argv = {kAgent, flag};
    run.env = {"PATH=" + emptyBin.path(), "TZ=UTC"};
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    run.files = {{"/var/lib/quorvel/last_scan.json", cache, 0600}};
    auto result = runInNamespace(run);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->exit.status, 0) << result->err;
    EXPECT_EQ(rawControls(result->out), "");
    EXPECT_EQ(rawControls(result->err), "");
    if (std::string(flag) == "-list-updates") {
      EXPECT_TRUE(contains(result->out, "\x1b[1mPackage:\x1b[0m " R"(pkg\x1b[1A\a\x00)" "\n")) << result->out;
      EXPECT_TRUE(contains(result->out, "\x1b[1mDescription:\x1b[0m " R"(line\nfeed\x1b]0;t\a)" "\n")) << result->out;
      EXPECT_TRUE(contains(result->out, R"(  key\x1b: value\u0085)" "\n")) << result->out;
    } else {
      EXPECT_TRUE(contains(result->out, "\x1b[1mServer:\x1b[0m " R"(https://server\r\n\x1b[1A\u009b2J)" "\n"))
          << result->out;
      EXPECT_TRUE(contains(result->out, "\x1b[1mStatus:\x1b[0m \x1b[37m" R"(online\x1b[5m)" "\x1b[0m\n"))
          << result->out;
    }
  }
}

}  // namespace
}  // namespace ostvane::testing::faults
