#include "agent/command_context.hpp"

#include "platform/log.hpp"

namespace ostvane::agent {

void sendCommandLog(CommandContext& context, const client::LogReport& report, const char* failureFormat) {
  if (auto sent = context.apiClient.ReportLog(context.cfg.AgentID, report); !sent) {
    log::printf(log::Level::warning, failureFormat, sent.error().message());
  }
}

}  // namespace ostvane::agent
