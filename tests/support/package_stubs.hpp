#pragma once
// A directory of stub programs standing in for a host's package tools (apt, apt-get, dnf, rpm):
// each prints its fixture output from a file, exits with its status and records its arguments.
// Put the directory alone on PATH so that the host's real tools are never reached.
//
//   testsupport::PackageStubs stubs;
//   stubs.add("apt", "Listing... Done\n");
//   testing::ScopedEnv path("PATH", stubs.dir());

#include <string>

#include "support/temp_dir.hpp"

namespace ostvane::testsupport {

class PackageStubs {
 public:
  void add(const std::string& name, const std::string& output, int exitStatus = 0);
  const std::string& dir() const { return dir_.path(); }
  // One line per call: its arguments joined by blanks; empty when never called.
  std::string calls(const std::string& name) const;

 private:
  testing::TempDir dir_;
};

}  // namespace ostvane::testsupport
