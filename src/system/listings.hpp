#pragma once
// Readers of the host programs' outputs behind the inventory getters. Values that do not parse
// inside an otherwise readable listing count as 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/info.hpp"

namespace ostvane::system {

// cat /proc/cpuinfo: the last "model name" line (without "model name\t: "), "processor" lines counted.
CPUInfo parseCPUInfo(std::string_view cpuinfo);
// cat /proc/meminfo: MemTotal and MemAvailable in kibibytes; Used is 0 when Available > Total.
MemoryInfo parseMemInfo(std::string_view meminfo);
// df -h --output=target,size,used,avail,pcent,source: the heading and short lines skipped.
std::vector<DiskInfo> parseDiskFree(std::string_view output);
// ps -e: the pieces between line feeds, minus one.
std::int64_t countProcesses(std::string_view output);
// hostname -I: the first word.
std::optional<std::string> firstAddress(std::string_view output);
// ip route get: the word after "src".
std::optional<std::string> routeSource(std::string_view output);

}  // namespace ostvane::system
