#include <cstdio>

#include "agent/version.hpp"

int main() {
  std::printf("Ostvane Agent v%s\nSelf-hosted update management platform\n", ostvane::agent::agentVersion);
  return 0;
}
