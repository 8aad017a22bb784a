#include "platform/process_groups.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <mutex>

namespace ostvane::process {
namespace {

// The agent runs one limited child at a time; the room for more only keeps a caller on
// another thread from taking a slot in use.
std::array<std::atomic<pid_t>, 8> gGroups{};

// Hang-up, Ctrl-C, Ctrl-\ and a plain kill.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void passOn(int sig) {
  for (const std::atomic<pid_t>& group : gGroups) {
    if (const pid_t leader = group.load(); leader > 0) ::kill(-leader, sig);
  }
  // Held until the handler returns; SA_RESETHAND has put the default back, which ends the agent
  // of this signal as it would have without the handler.
  ::raise(sig);
}

// Only signals left at their default: one the agent was started with ignored (nohup) stays so.
void takeEndingSignals() {
  struct sigaction handler {};
  handler.sa_handler = passOn;
  handler.sa_flags = SA_RESETHAND;
  sigfillset(&handler.sa_mask);
  for (const int sig : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::sigaction(sig, &handler, nullptr);
    }
  }
}

}  // namespace

void passEndingSignalsTo(pid_t group) {
  static std::once_flag taken;
  std::call_once(taken, takeEndingSignals);
  for (std::atomic<pid_t>& slot : gGroups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}

void stopPassingEndingSignalsTo(pid_t group) {
  for (std::atomic<pid_t>& slot : gGroups) {
    pid_t leader = group;
    if (slot.compare_exchange_strong(leader, 0)) return;
  }
}

}  // namespace ostvane::process
