#pragma once
// UUIDs: written lower-case 8-4-4-4-12; read also in braces, with "urn:uuid:", or as 32 hex
// digits, in either letter case. The nil UUID means "none".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane {

class Uuid {
 public:
  Uuid() = default;  // nil
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Error "invalid UUID length: N" or "invalid UUID format".
  static Result<Uuid> parse(std::string_view text);
  // A random (version 4) UUID from the kernel's generator; when it cannot be read, the error
  // "getrandom: <errno text>" with the errno as its code (an identity without randomness is
  // never handed out).
  static Result<Uuid> random();

  bool isNil() const;
  std::string str() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ostvane
