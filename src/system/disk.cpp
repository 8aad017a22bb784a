// Mounted filesystems as df prints them, and its human-readable sizes.
#include <fmt/printf.h>

#include <cmath>
#include <utility>

#include "platform/process.hpp"
#include "platform/text.hpp"
#include "system/info.hpp"
#include "system/listings.hpp"

namespace ostvane::system {

// Suffixes are powers of 1024, in either case: "1.5G" gives 1610612736. A blank text is 0, not an
// error.
Result<std::uint64_t> parseSize(std::string_view text) {
  const std::string_view trimmed = text::trimSpace(text);
  if (trimmed.empty()) return std::uint64_t{0};
  double multiplier = 1;
  std::string_view number = trimmed;
  switch (trimmed.back()) {
    case 'P': case 'p': multiplier = 1125899906842624.0; break;
    case 'T': case 't': multiplier = 1099511627776.0; break;
    case 'G': case 'g': multiplier = 1073741824.0; break;
    case 'M': case 'm': multiplier = 1048576.0; break;
    case 'K': case 'k': multiplier = 1024.0; break;
    default: break;
  }
  // A multiplier still at 1 means there was no suffix, so the last character belongs to the
  // number.
  if (multiplier != 1) number.remove_suffix(1);
  const auto value = text::parseFloat(number);
  if (!value) return fail(fmt::sprintf("strconv.ParseFloat: parsing \"%s\": invalid syntax", number));
  // Only a finite, non-negative byte count below 2^64 converts to an unsigned integer.
  const double bytes = *value * multiplier;
  // NaN makes both comparisons false and so needs its own test; converting a value out of range
  // would be undefined behaviour.
  if (std::isnan(bytes) || bytes < 0 || bytes >= 18446744073709551616.0) {
    return fail(fmt::sprintf("size out of range: \"%s\"", trimmed));
  }
  return static_cast<std::uint64_t>(bytes);
}

namespace {

// A size that does not parse counts as 0.
std::uint64_t sizeOrZero(std::string_view word) {
  auto size = parseSize(word);
  return size ? *size : 0;
}

}  // namespace

std::vector<DiskInfo> parseDiskFree(std::string_view output) {
  std::vector<DiskInfo> disks;
  bool heading = true;
  for (std::string_view line : text::split(output, "\n")) {
    // True for the first line alone, which holds the column titles.
    if (std::exchange(heading, false)) continue;
    const auto words = text::fields(line);
    if (words.size() < 6) continue;  // an empty line has none
    DiskInfo disk;
    disk.Mountpoint = std::string(words[0]);
    // These sizes were rounded by df -h, so "50G" becomes 53687091200 bytes and Used plus
    // Available need not add up to Total.
    disk.Total = sizeOrZero(words[1]);
    disk.Used = sizeOrZero(words[2]);
    disk.Available = sizeOrZero(words[3]);
    std::string_view percent = words[4];
    if (percent.ends_with('%')) percent.remove_suffix(1);
    disk.UsedPercent = text::parseFloat(percent).value_or(0);
    disk.Filesystem = std::string(words[5]);
    disks.push_back(std::move(disk));
  }
  return disks;
}

std::vector<DiskInfo> getDiskInfo(std::chrono::seconds limit) {
  // The order of the columns is what parseDiskFree relies on when it reads words by position, so
  // the two must change together. Without output the list is empty.
  auto output = process::output({"df", "-h", "--output=target,size,used,avail,pcent,source"}, limit);
  return output ? parseDiskFree(*output) : std::vector<DiskInfo>{};
}

}  // namespace ostvane::system
