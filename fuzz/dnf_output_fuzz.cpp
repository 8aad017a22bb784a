// The update listing of dnf.
#include "fuzz_input.hpp"
#include "scanner/dnf.hpp"

#include <cstdlib>

// Each listed package's installed version is asked of rpm: with nothing on PATH the question
// fails at once instead of starting a process per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("PATH", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostvane::scanner::parseDNFOutput(ostvane::fuzz::asText(data, size));
  return 0;
}
