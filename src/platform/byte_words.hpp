#pragma once
// Tests of eight bytes at once, for the escapes that copy plain runs of text whole. Each test is
// exact about whether some byte of the word matches (not about which), so a word without one can
// be copied unlooked-at.

#include <cstdint>
#include <cstring>

namespace ostvane::byte_words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Non-zero when some byte is 0.
constexpr std::uint64_t zeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; }
// Non-zero when some byte is the given one.
constexpr std::uint64_t hasByte(std::uint64_t word, unsigned char byte) { return zeroByte(word ^ (byte * kOnes)); }
// Non-zero when some byte is a C0 control (below 0x20) or not ASCII (0x80 and above).
constexpr std::uint64_t controlOrHigh(std::uint64_t word) { return (((word - 0x20 * kOnes) & ~word) | word) & kHighBits; }

inline std::uint64_t load(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace ostvane::byte_words
