#pragma once
// What bench/footprint reads from its loop programs, measured the same way in each: resident
// memory from /proc/self/status and the process's own CPU time (children excluded).

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace footprint {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in KiB.
inline long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

inline double ownCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `cycles` cycles of `cycle`, then prints one JSON line: RSS at cycle 100 and at the last
// cycle, the peak RSS, and the own CPU per cycle from cycle 100 on.
template <class Cycle>
void measureCycles(long cycles, Cycle&& cycle) {
  // Read once before the mark too: the reading's own code and buffers are then in place when
  // the mark is taken, and do not count as growth of the loop.
  long rssAt100 = statusKiB("VmRSS:");
  double cpuAt100 = 0;
  const long mark = cycles >= 200 ? 100 : 0;
  if (mark == 0) cpuAt100 = ownCPUSeconds();
  for (long i = 1; i <= cycles; ++i) {
    cycle();
    if (i == mark) {
      rssAt100 = statusKiB("VmRSS:");
      cpuAt100 = ownCPUSeconds();
    }
  }
  const double cpuPerCycle = (ownCPUSeconds() - cpuAt100) / static_cast<double>(cycles - mark);
  std::printf("{\"rss_mark_kib\": %ld, \"rss_end_kib\": %ld, \"peak_rss_kib\": %ld, \"cpu_per_cycle_us\": %.1f}\n",
              rssAt100, statusKiB("VmRSS:"), statusKiB("VmHWM:"), cpuPerCycle * 1e6);
  std::fflush(stdout);
}

}  // namespace footprint
