// Processor and memory, from the kernel's listings read through cat.
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/info.hpp"
#include "system/listings.hpp"

namespace ostvane::system {
namespace {

// An unsigned decimal integer: digits only, no sign, no overflow.
std::optional<std::uint64_t> parseUnsigned(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

CPUInfo parseCPUInfo(std::string_view cpuinfo) {
  constexpr std::string_view kModelPrefix = "model name\t: ";
  CPUInfo info;
  std::int64_t processors = 0;
  for (std::string_view line : text::split(cpuinfo, "\n")) {
    if (line.starts_with("model name")) {
      if (line.starts_with(kModelPrefix)) line.remove_prefix(kModelPrefix.size());
      info.ModelName = std::string(line);
    } else if (line.starts_with("processor")) {
      ++processors;
    }
  }
  info.Cores = processors;
  info.Threads = processors;
  return info;
}

MemoryInfo parseMemInfo(std::string_view meminfo) {
  MemoryInfo info;
  for (std::string_view line : text::split(meminfo, "\n")) {
    // Only the two lines read are split into words; the fifty others, which cannot hold either
    // name, are passed over without even trimming them.
    if (line.find("Mem") == std::string_view::npos) continue;
    const std::string_view trimmed = text::trimSpace(line);
    if (!trimmed.starts_with("MemTotal:") && !trimmed.starts_with("MemAvailable:")) continue;
    const auto words = text::fields(trimmed);
    if (words.size() < 2) continue;
    std::uint64_t* field = nullptr;
    if (words[0] == "MemTotal:") field = &info.Total;
    if (words[0] == "MemAvailable:") field = &info.Available;
    if (field == nullptr) continue;
    if (auto kibibytes = parseUnsigned(words[1])) *field = *kibibytes * 1024;
  }
  // More available than installed is a broken listing, not a negative use.
  info.Used = info.Available > info.Total ? 0 : info.Total - info.Available;
  if (info.Total != 0) {
    info.UsedPercent = static_cast<double>(info.Used) / static_cast<double>(info.Total) * 100;
  }
  return info;
}

CPUInfo getCPUInfo(std::chrono::seconds limit) {
  auto output = process::output({"cat", "/proc/cpuinfo"}, limit);
  return output ? parseCPUInfo(*output) : CPUInfo{};
}

MemoryInfo getMemoryInfo(std::chrono::seconds limit) {
  auto output = process::output({"cat", "/proc/meminfo"}, limit);
  return output ? parseMemInfo(*output) : MemoryInfo{};
}

}  // namespace ostvane::system
