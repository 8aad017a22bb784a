#include "agent/command_context.hpp"

#include <string>

#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

// A refusal is the server's verdict on this report; anything else may pass on a later try.
bool worthKeeping(const Error& error) {
  const int status = error.httpStatus();
  return status == 0 || status >= 500;
}

template <class Report>
Status sendKeepingFailures(CommandContext& context, client::ReportKind kind, const Report& report) {
  auto body = client::encode(report);
  if (!body) return body.error();
  Status sent = context.apiClient.SendReport(context.cfg.AgentID, kind, *body);
  if (sent || !worthKeeping(sent.error())) return sent;
  if (auto kept = context.outbox.keep(kind, *body); !kept) {
    log::printf("Report lost: %s", kept.error().message());
  } else {
    log::printf("Report kept in the outbox for the next check-in: %s", *kept);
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
    log::printf(failureFormat, sent.error().message());
  }
}

}  // namespace ostvane::agent
