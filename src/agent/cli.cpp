/*
 * Turns the argument list into settings: defineFlags binds each flag to a field of one
 * CommandLine, parseCommandLine fills those fields through the set, and makeCLIFlags copies them
 * for configuration loading. The calls must come in that order, because the set writes through the
 * pointers it was given. The mode switches and the export format are not copied and stay in
 * CommandLine alone.
 */
#include "agent/cli.hpp"

#include "platform/text.hpp"

namespace ostvane::agent {

void defineFlags(FlagSet& flags, CommandLine& v) {
  flags.addBool("register", &v.Register, "Register agent with server");
  flags.addBool("scan", &v.Scan, "Scan for updates and display locally");
  flags.addBool("status", &v.Status, "Show agent status");
  flags.addBool("list-updates", &v.ListUpdates, "List detailed update information");
  flags.addBool("version", &v.Version, "Show version information");
  flags.addString("server", &v.Server, "Server URL");
  flags.addString("token", &v.Token, "Registration token for secure enrollment");
  flags.addString("proxy-http", &v.ProxyHTTP, "HTTP proxy URL");
  flags.addString("proxy-https", &v.ProxyHTTPS, "HTTPS proxy URL");
  flags.addString("proxy-no", &v.ProxyNo, "Comma-separated hosts to bypass proxy");
  flags.addString("log-level", &v.LogLevel, "Log level (debug, info, warn, error)");
  flags.addString("config", &v.Config, "Configuration file path");
  flags.addString("tags", &v.Tags, "Comma-separated tags for agent");
  flags.addString("organization", &v.Organization, "Organization/group name");
  flags.addString("name", &v.Name, "Display name for agent");
  flags.addBool("insecure-tls", &v.InsecureTLS, "Skip TLS certificate verification");
  flags.addString("export", &v.Export, "Export format: json, csv");
}

FlagSet::Parsed parseCommandLine(FlagSet& flags, std::span<const std::string> args) {
  FlagSet::Parsed parsed = flags.parse(args);
  // Only a successful parse is turned into an error, so an earlier outcome keeps its own message.
  // With "scan" typed without its dash, rest starts with "scan" and the message names it.
  if (parsed.outcome == FlagSet::Outcome::ok && !parsed.rest.empty() && !parsed.afterDoubleDash) {
    parsed.outcome = FlagSet::Outcome::error;
    parsed.message = "unexpected argument: " + parsed.rest.front() + "\n" + flags.usage();
  }
  return parsed;
}

std::optional<std::vector<std::string>> splitTags(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::string> tags;
  // The pieces are views, so each is copied into a string the list owns.
  for (std::string_view piece : text::split(text, ",")) tags.emplace_back(text::trimSpace(piece));
  return tags;
}

config::CLIFlags makeCLIFlags(const CommandLine& v) {
  // Designated initializers must follow the order in which CLIFlags declares its members, or this
  // does not compile.
  return {
      .ServerURL = v.Server,
      .RegistrationToken = v.Token,
      .ProxyHTTP = v.ProxyHTTP,
      .ProxyHTTPS = v.ProxyHTTPS,
      .ProxyNoProxy = v.ProxyNo,
      .LogLevel = v.LogLevel,
      .ConfigFile = v.Config,
      .Tags = splitTags(v.Tags),
      .Organization = v.Organization,
      .DisplayName = v.Name,
      .InsecureTLS = v.InsecureTLS,
  };
}

}  // namespace ostvane::agent
