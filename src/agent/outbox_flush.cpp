/*
 * Sends the reports waiting in the outbox one by one and removes those that are settled, whether
 * accepted or refused for good. An error worth retrying ends the pass with that report and the
 * later ones still on disk.
 */
#include "agent/outbox_flush.hpp"

#include "platform/log.hpp"

namespace ostvane::agent {

void flushOutbox(Environment& env, client::Client& apiClient, const Uuid& agentID, cache::Outbox& outbox) {
  const std::vector<std::string> names = outbox.waiting();
  if (names.empty()) return;
  const Time started = env.now();
  std::size_t tried = 0;
  std::size_t delivered = 0;
  for (const std::string& name : names) {
    // Unreadable files do not count as tried. The time is checked only between reports, so a send
    // begun at 29 s may finish after 30 s.
    if (tried == kFlushReports || env.now().sub(started) >= kFlushSeconds * kSecond) break;
    auto report = outbox.read(name);
    if (!report) continue;  // set aside and logged by the outbox
    ++tried;
    Status sent = apiClient.SendReport(agentID, report->kind, std::move(report->body));
    // Must come before the removal below, or a report that may still succeed would be deleted.
    if (!sent && client::worthRetrying(sent.error())) {
      log::printf("Outbox: delivery stopped, %d report(s) still waiting: %s", outbox.waiting().size(),
                  sent.error().message());
      return;
    }
    if (sent) {
      ++delivered;
    } else {
      log::printf("Outbox: report %s refused, dropped: %s", name, sent.error().message());
    }
    if (auto removed = outbox.remove(name); !removed) {
      // Left in place it is sent again next cycle: at least once, never lost.
      log::printf("Outbox: %s", removed.error().message());
    }
  }
  log::printf("Outbox: delivered %d kept report(s)", delivered);
}

}  // namespace ostvane::agent
