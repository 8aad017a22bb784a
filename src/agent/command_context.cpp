#include "agent/command_context.hpp"

#include <string>

#include <fmt/format.h>

#include "platform/log.hpp"

namespace ostvane::agent {
namespace {

// Without a place in the outbox the report has this one send.
Status sendUnkept(CommandContext& context, client::ReportKind kind, std::string body, const Error& notKept) {
  Status sent = context.apiClient.SendReport(context.cfg.AgentID, kind, std::move(body));
  if (!sent && client::worthRetrying(sent.error())) log::printf("Report lost: %s", notKept.message());
  return sent;
}

template <class Report>
Status sendWrittenAhead(CommandContext& context, client::ReportKind kind, const Report& report) {
  auto body = client::encode(report);
  if (!body) return body.error();
  auto kept = context.outbox.keep(kind, *body);
  if (!kept) return sendUnkept(context, kind, std::move(*body), kept.error());
  // Older reports wait when this cycle's delivery stopped at a send that failed or at its bounds,
  // or when a report of this cycle failed: sent now this one would overtake them, most likely to
  // a server still down. Left behind them, it goes in order within the next delivery's bounds.
  if (kept->older > 0) {
    return fail(fmt::format("kept in the outbox behind {} older report(s) until a later check-in", kept->older));
  }
  Status sent = context.apiClient.SendReport(context.cfg.AgentID, kind, std::move(*body));
  // Left in place: the next delivery after a check-in sends it again; -status counts it.
  if (!sent && client::worthRetrying(sent.error())) return sent;
  if (auto removed = context.outbox.remove(kept->name); !removed) {
    // An accepted report left in place is sent again next cycle: at least once, never lost.
    log::printf("Outbox: %s", removed.error().message());
  }
  return sent;
}

}  // namespace

Status sendReport(CommandContext& context, const client::LogReport& report) {
  return sendWrittenAhead(context, client::ReportKind::logs, report);
}

Status sendReport(CommandContext& context, const client::UpdateReport& report) {
  return sendWrittenAhead(context, client::ReportKind::updates, report);
}

Status sendReport(CommandContext& context, const client::DependencyReport& report) {
  return sendWrittenAhead(context, client::ReportKind::dependencies, report);
}

void sendCommandLog(CommandContext& context, const client::LogReport& report, const char* failureFormat) {
  if (auto sent = sendReport(context, report); !sent) {
    log::printf(log::Level::warning, failureFormat, sent.error().message());
  }
}

}  // namespace ostvane::agent
