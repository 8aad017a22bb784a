#pragma once
// What operating system this is: the names of the build target as the server knows them, and
// the version text of an os-release file.

#include <optional>
#include <string>
#include <string_view>

namespace ostvane::host {

// The operating system and processor architecture the agent is built for, as lower-case words.
#if defined(__linux__)
inline constexpr std::string_view kOSType = "linux";
#elif defined(__APPLE__)
inline constexpr std::string_view kOSType = "darwin";
#elif defined(_WIN32)
inline constexpr std::string_view kOSType = "windows";
#else
inline constexpr std::string_view kOSType = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kArchitecture = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "arm64";
#elif defined(__i386__)
inline constexpr std::string_view kArchitecture = "386";
#elif defined(__arm__)
inline constexpr std::string_view kArchitecture = "arm";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr std::string_view kArchitecture = "ppc64le";
#elif defined(__powerpc64__)
inline constexpr std::string_view kArchitecture = "ppc64";
#elif defined(__s390x__)
inline constexpr std::string_view kArchitecture = "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kArchitecture = "riscv64";
#elif defined(__loongarch64)
inline constexpr std::string_view kArchitecture = "loong64";
#else
inline constexpr std::string_view kArchitecture = "unknown";
#endif

// The distribution named by os-release content: PRETTY_NAME when not empty, otherwise the ID
// in title case followed by a blank and VERSION_ID when there is one; std::nullopt when both
// PRETTY_NAME and ID are empty. Lines are split at "\n" only and not trimmed; values lose every
// double quote at both ends; the last line of a key wins.
std::optional<std::string> distributionName(std::string_view osRelease);

// Upper-cases (in title form) every letter that begins the text or follows a separator: an
// ASCII character other than a letter, digit or underscore, or non-ASCII white space.
std::string titleCase(std::string_view text);

}  // namespace ostvane::host
