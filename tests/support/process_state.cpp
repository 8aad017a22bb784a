/*
 * Reads recorded pids from a file and follows a process through /proc until it ends or the polling
 * runs out.
 */
#include "support/process_state.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace ostvane::testing {

std::vector<pid_t> recordedPids(const std::string& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

std::string stateOf(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  // 100 rounds of 20 ms make the two seconds.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line)) return "gone";
    // The command name may itself contain brackets, so the last one counts: "7 (a) b) S" has it at
    // index 7 and the state at 9.
    const char state = line[line.rfind(')') + 2];
    if (state == 'Z') return "zombie";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "running";
}

}  // namespace ostvane::testing
