#pragma once
// Limits for code that must survive running out of memory or stack: an address-space limit a
// given number of bytes above what the process maps now (meant for a forked child, such as a
// death test's), and a thread whose whole stack has a given size.

#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <string>

namespace ostvane::testing {

// The address sanitizer reserves terabytes of address space, so no limit on it can work there,
// and its redzones make every stack frame about twice as large.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
inline constexpr bool kAddressSpaceLimitWorks = !kAddressSanitizer;

// Lets the process map at most `bytes` more than it does now; false when that failed.
inline bool limitAddressSpaceGrowth(std::size_t bytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmSize:")) continue;
    const rlim_t limit = std::stoull(line.substr(7)) * 1024 + bytes;
    const rlimit value{limit, limit};
    return ::setrlimit(RLIMIT_AS, &value) == 0;
  }
  return false;
}

// Runs work to its end on a thread whose stack is `bytes` (a stack overflow ends the process).
inline bool runOnStack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  bool started = ::pthread_attr_setstacksize(&attributes, bytes) == 0;
  pthread_t thread{};
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  started = started && ::pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)) == 0;
  ::pthread_attr_destroy(&attributes);
  if (started) ::pthread_join(thread, nullptr);
  return started;
}

}  // namespace ostvane::testing
