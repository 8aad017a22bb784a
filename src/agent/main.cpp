// The program's entry: parse the flags, answer -version, load the configuration, then run
// exactly one mode. The only place that ends the process: 0 on success, 1 after a fatal line,
// 2 for a malformed command line.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "agent/cli.hpp"
#include "agent/local_commands.hpp"
#include "agent/loop.hpp"
#include "agent/registration.hpp"
#include "agent/version.hpp"
#include "config/config.hpp"
#include "config/connections.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/flags.hpp"
#include "platform/http_url.hpp"
#include "platform/log.hpp"
#include "platform/output.hpp"
#include "platform/process.hpp"

namespace {

using namespace ostvane;

// The label already ends in a colon; the error follows without a blank.
int fatal(const std::string& line) {
  log::line(log::Level::error, line);
  return 1;
}

int fatal(const char* label, const Error& error) { return fatal(label + error.message()); }

void printRegistrationBanner(const config::Config& cfg) {
  const std::string rule(66, '=');
  std::string banner;
  banner += rule + "\n";
  banner += "🎉 AGENT REGISTRATION SUCCESSFUL!\n";
  banner += rule + "\n";
  banner += fmt::sprintf("📋 Agent ID: %s\n", cfg.AgentID.str());
  banner += fmt::sprintf("🌐 Server: %s\n", http::url::redact(cfg.ServerURL));
  banner += fmt::sprintf("⏱\uFE0F  Check-in Interval: %ds\n", cfg.CheckInInterval);
  banner += rule + "\n";
  banner += "💡 Save this Agent ID for your records!\n";
  banner += "🚀 You can now start the agent without flags\n";
  banner += "\n";
  std::fputs(banner.c_str(), stdout);
}

// A file that exists but cannot be read leaves the defaults in its place, which every view
// would show as this host's: one warning first, with the reason.
void warnIfUnreadable(const std::string& path) {
  auto data = files::readFile(path);
  if (data || files::isNotFound(data.error())) return;
  const char* hint = data.error().hasCode(EACCES) ? " (run as root or as ostvane)" : "";
  log::printf(log::Level::warning, "Warning: Failed to read configuration file: %s%s\n", data.error().message(), hint);
}

// A running service keeps the identity it started with until it is restarted.
bool serviceIsActive() {
  auto ran = process::run({.argv = {"systemctl", "is-active", "--quiet", "ostvane-agent.service"}});
  return ran && ran->exit.success();
}

int run(int argc, char** argv) {
  // The log goes to standard error, the journal's stream under the service manager.
  log::writeTo(log::standardErrorLines());
  log::prefixPrioritiesForTheJournal();
  agent::CommandLine values;
  FlagSet flags(argc > 0 ? argv[0] : "");
  agent::defineFlags(flags, values);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const FlagSet::Parsed parsed = agent::parseCommandLine(flags, args);
  if (parsed.outcome != FlagSet::Outcome::ok) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.outcome == FlagSet::Outcome::help ? 0 : 2;
  }

  // Before the configuration is read, whatever else is given.
  if (values.Version) {
    std::printf("Ostvane Agent v%s\n", agent::agentVersion);
    std::printf("Self-hosted update management platform\n");
    return 0;
  }

  const config::CLIFlags cliFlags = agent::makeCLIFlags(values);
  const std::string path = values.Config.empty() ? config::kDefaultConfigPath : values.Config;
  warnIfUnreadable(path);
  auto loaded = config::Load(path, &cliFlags);
  if (!loaded) return fatal("Failed to load configuration:", loaded.error());
  config::Config& cfg = *loaded;
  // Settings that cannot be applied are named at every start and left out; the rest hold for
  // every connection and every package-manager child of this run.
  const config::Connections connections = config::connectionSettings(cfg);
  for (const std::string& warning : connections.warnings) log::line(warning);
  env::setChildProxy(connections.children);
  log::setLevel(log::levelNamed(cfg.Logging.Level));

  if (values.Register) {
    // The loaded server URL: -server, else OSTVANE_SERVER_URL, else the file's.
    if (auto registered = agent::registerAgent(cfg, cfg.ServerURL); !registered) {
      return fatal("Registration failed:", registered.error());
    }
    printRegistrationBanner(cfg);
    if (serviceIsActive()) {
      std::fputs("🔁 The ostvane-agent service still runs with its previous identity: restart it "
                 "(sudo systemctl restart ostvane-agent)\n",
                 stdout);
    }
    return 0;
  }
  if (values.Scan) {
    if (auto done = agent::handleScanCommand(cfg, values.Export); !done) {
      return fatal("Scan failed:", done.error());
    }
    return 0;
  }
  if (values.Status) {
    auto shown = agent::handleStatusCommand(cfg, values.Export, agent::LocalCommandContext{});
    if (!shown) return fatal("Status command failed:", shown.error());
    // Only the export's exit status tells a monitor whether the agent is online.
    return values.Export.empty() || *shown ? 0 : 1;
  }
  if (values.ListUpdates) {
    if (auto done = agent::handleListUpdatesCommand(cfg, values.Export); !done) {
      return fatal("List updates failed:", done.error());
    }
    return 0;
  }
  if (!cfg.IsRegistered()) return fatal("Agent not registered. Run with -register flag first.");
  agent::runAgent(cfg, standardOutput());
}

}  // namespace

int main(int argc, char** argv) {
  // An ignored SIGCHLD survives exec from whatever started the agent, and the kernel then reaps
  // every child before the agent can learn how it ended, an installation's failure among them.
  std::signal(SIGCHLD, SIG_DFL);
  const int status = run(argc, argv);
  std::fflush(stdout);
  return status;
}
