#include "agent/command_context.hpp"

#include <string>

#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

template <class Report>
Status sendKeepingFailures(CommandContext& context, client::ReportKind kind, const Report& report) {
  auto body = client::encode(report);
  if (!body) return body.error();
  Status sent = context.apiClient.SendReport(context.cfg.AgentID, kind, *body);
  if (sent || !client::worthRetrying(sent.error())) return sent;
  // Kept silently: the caller logs the failed send as before, and -status counts what waits.
  if (auto kept = context.outbox.keep(kind, *body); !kept) {
    log::printf("Report lost: %s", kept.error().message());
  }
  return sent;
}

}  // namespace

Status sendReport(CommandContext& context, const client::LogReport& report) {
  return sendKeepingFailures(context, client::ReportKind::logs, report);
}

Status sendReport(CommandContext& context, const client::UpdateReport& report) {
  return sendKeepingFailures(context, client::ReportKind::updates, report);
}

Status sendReport(CommandContext& context, const client::DependencyReport& report) {
  return sendKeepingFailures(context, client::ReportKind::dependencies, report);
}

void sendCommandLog(CommandContext& context, const client::LogReport& report, const char* failureFormat) {
  if (auto sent = sendReport(context, report); !sent) {
    log::printf(log::Level::warning, failureFormat, sent.error().message());
  }
}

}  // namespace ostvane::agent
