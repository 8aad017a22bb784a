/*
 * Turns UUID text into sixteen bytes and back, and draws new ones from the kernel. Parsing picks
 * the form by length alone, strips a prefix or braces, and passes exactly 36 or 32 characters to
 * one digit reader, which indexes without bounds checks and so depends on that length.
 */
#include "platform/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/text.hpp"

namespace ostvane {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with the four dashes of the canonical form when dashed.
Result<Uuid> parseDigits(std::string_view s, bool dashed) {
  if (dashed && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) {
    return fail("invalid UUID format");
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t at = 0;
  for (auto& byte : bytes) {
    // Byte 4 begins at offset 8, where the dash stands, so its digits are read from 9 and 10. The
    // dashes themselves were checked before the loop.
    if (dashed && (at == 8 || at == 13 || at == 18 || at == 23)) ++at;
    const int high = hexValue(s[at]);
    const int low = hexValue(s[at + 1]);
    if (high < 0 || low < 0) return fail("invalid UUID format");
    byte = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return Uuid(bytes);
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 36:
      return parseDigits(text, true);
    // Only the prefix is lowered, since hexValue takes digits in either case.
    case 36 + 9:
      if (text::toLower(text.substr(0, 9)) != "urn:uuid:") return fail("invalid UUID format");
      return parseDigits(text.substr(9), true);
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') return fail("invalid UUID format");
      return parseDigits(text.substr(1, 36), true);
    case 32:
      return parseDigits(text, false);
    default:
      return fail(fmt::format("invalid UUID length: {}", text.size()));
  }
}

Result<Uuid> Uuid::random() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A signal arrived before any byte was copied: ask again with filled unchanged.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Never zero bytes from the kernel; counted as an input/output failure if it ever were.
      const int err = n < 0 ? errno : EIO;
      return Error("getrandom: " + os::errnoText(err), err);
    }
    filled += static_cast<std::size_t>(n);
  }
  // The low four bits stay random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Six bits stay random: 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

bool Uuid::isNil() const {
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

std::string Uuid::str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Here i counts bytes, two digits each, so the dashes land at offsets 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace ostvane
