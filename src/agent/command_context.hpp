#pragma once
// What every command handler is given, the one signature they all share, and the one way they
// send their command log.

#include <memory>

#include "agent/environment.hpp"
#include "cache/outbox.hpp"
#include "client/client.hpp"
#include "client/records.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"
#include "scanner/apt.hpp"
#include "scanner/dnf.hpp"
#include "scanner/docker.hpp"

namespace ostvane::agent {

// The scanners the loop makes once and hands to every scan command.
struct Scanners {
  scanner::APTScanner apt;
  scanner::DNFScanner dnf;
  std::unique_ptr<scanner::DockerScanner> docker;  // null when the engine could not be set up
};

struct CommandContext {
  Environment& env;
  client::Client& apiClient;
  config::Config& cfg;
  Scanners& scanners;
  OutputSink& terminal;  // the installers' audit and progress lines
  cache::Outbox& outbox;  // where a report the server could not take waits
};

// A command handler: its error is the command's error, which dispatch logs.
using CommandHandler = Status (*)(CommandContext& context, const client::Command& command);

// Sends one report of a command. When the server could not take it (no answer, or a 5xx), it
// is kept in the outbox for a later check-in, and the error is still returned; a refusal (4xx)
// is only returned.
Status sendReport(CommandContext& context, const client::LogReport& report);
Status sendReport(CommandContext& context, const client::UpdateReport& report);
Status sendReport(CommandContext& context, const client::DependencyReport& report);

// Sends the command log; a failure to send is only logged, with failureFormat (one %s: the error).
void sendCommandLog(CommandContext& context, const client::LogReport& report, const char* failureFormat);

}  // namespace ostvane::agent
