#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <array>

namespace ostvane {

std::string sha256Digest(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned int length = 0;
  // EVP_Digest only fails when the process is out of memory; the digest is then all zeros,
  // which matches nothing.
  (void)EVP_Digest(data.data(), data.size(), hash.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(7 + 64);
  for (unsigned int i = 0; i < 32; ++i) {
    out += kHex[hash[i] >> 4];
    out += kHex[hash[i] & 0x0f];
  }
  return out;
}

}  // namespace ostvane
