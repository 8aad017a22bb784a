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
  scanner::APTScanner apt{standardOutput()};  // the loop hands in its own terminal
  scanner::DNFScanner dnf;
  std::unique_ptr<scanner::DockerScanner> docker;  // null when the engine could not be set up
};

struct CommandContext {
  Environment& env;
  client::Client& apiClient;
  config::Config& cfg;
  Scanners& scanners;
  OutputSink& terminal;  // the installers' audit and progress lines
  cache::Outbox& outbox;  // where every report waits until the server took it
};

// A command handler: its error is the command's error, which dispatch logs.
using CommandHandler = Status (*)(CommandContext& context, const client::Command& command);

// Sends one report of a command, kept in the outbox from before the send until the server took
// it or refused it (4xx, only returned). When the server could not take it (no answer, or a
// 5xx), it stays for a later check-in, and the error is still returned. While older reports
// wait it is not sent now but left behind them for the next delivery, and an error says so.
// When it cannot be kept (a full disk), it is still sent once, and logged as lost if that fails.
Status sendReport(CommandContext& context, const client::LogReport& report);
Status sendReport(CommandContext& context, const client::UpdateReport& report);
Status sendReport(CommandContext& context, const client::DependencyReport& report);

// Sends the command log; a failure to send is only logged, with failureFormat (one %s: the error).
void sendCommandLog(CommandContext& context, const client::LogReport& report, const char* failureFormat);

}  // namespace ostvane::agent
