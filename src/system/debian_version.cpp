/*
 * Orders two package versions by cutting each into epoch, upstream and revision and letting the
 * first part that differs decide. Upstream and revision go through the same run-by-run comparison,
 * in which an absent part is an empty string.
 */
#include "system/debian_version.hpp"

#include <cstdint>

namespace ostvane::system {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The weight of one character in a non-digit run; the end of the run weighs 0.
int weight(char c) {
  if (c == '~') return -1;
  if (isLetter(c)) return c;
  return static_cast<unsigned char>(c) + 256;
}

int compareFragment(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
      // A digit or the end of the text weighs 0 here, so "1.0~rc1" sorts before "1.0" (-1 against
      // 0) and "1.0a" after it (97 against 0).
      const int wa = i < a.size() && !isDigit(a[i]) ? weight(a[i]) : 0;
      const int wb = j < b.size() && !isDigit(b[j]) ? weight(b[j]) : 0;
      if (wa != wb) return wa - wb;
      if (i < a.size() && !isDigit(a[i])) ++i;
      if (j < b.size() && !isDigit(b[j])) ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // Equal-length runs of digits compare by their first difference; a longer run is larger.
    int first = 0;
    while (i < a.size() && isDigit(a[i]) && j < b.size() && isDigit(b[j])) {
      if (first == 0) first = a[i] - b[j];
      ++i;
      ++j;
    }
    // Length outweighs the first difference: for "10" and "9" first is -8, yet the digit left over
    // in a makes it larger.
    if (i < a.size() && isDigit(a[i])) return 1;
    if (j < b.size() && isDigit(b[j])) return -1;
    if (first != 0) return first;
  }
  return 0;
}

// The views point into the version passed to split, which must outlive them.
struct Parts {
  std::uint64_t epoch = 0;
  std::string_view upstream;
  std::string_view revision;
};

Parts split(std::string_view version) {
  Parts parts;
  if (auto colon = version.find(':'); colon != std::string_view::npos) {
    for (char c : version.substr(0, colon)) {
      // Testing before the multiplication keeps the epoch within 64 bits.
      if (!isDigit(c) || parts.epoch > UINT32_MAX) {
        parts.epoch = 0;
        break;
      }
      parts.epoch = parts.epoch * 10 + static_cast<std::uint64_t>(c - '0');
    }
    version.remove_prefix(colon + 1);
  }
  parts.upstream = version;
  // "1.2-3-4" gives upstream "1.2-3" and revision "4".
  if (auto dash = version.rfind('-'); dash != std::string_view::npos) {
    parts.upstream = version.substr(0, dash);
    parts.revision = version.substr(dash + 1);
  }
  return parts;
}

}  // namespace

int compareDebianVersions(std::string_view a, std::string_view b) {
  const Parts pa = split(a);
  const Parts pb = split(b);
  if (pa.epoch != pb.epoch) return pa.epoch < pb.epoch ? -1 : 1;
  if (int c = compareFragment(pa.upstream, pb.upstream); c != 0) return c;
  return compareFragment(pa.revision, pb.revision);
}

}  // namespace ostvane::system
