#pragma once
// The PATH of the built agent in the container-engine tests: the engine's client and the real
// sudo alone, so that no package manager is found and the scans ask the engine and nothing else.

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace ostvane::testing {

class AgentPath {
 public:
  AgentPath() {
    std::filesystem::create_directories(bin_.file("bin"));
    std::filesystem::create_symlink("/usr/bin/docker", bin_.file("bin/docker"));
    std::filesystem::create_symlink("/usr/bin/sudo", bin_.file("bin/sudo"));
  }
  std::string dir() const { return bin_.file("bin"); }

 private:
  TempDir bin_;
};

}  // namespace ostvane::testing
