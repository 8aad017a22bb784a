#pragma once
// Stub programs for the installer tests: a temporary directory that is the whole of PATH while
// the object lives. Every stub is a real child process that appends its argument vector to one
// shared log ("apt-get [install][-y][nginx]", one line per run) and then does what its script
// says. The sudo stub runs the rest of its arguments, as sudo would.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::installer::stubs {

class StubTools {
 public:
  StubTools() : path_("PATH", dir_.path() + "/bin") {}

  // A program recording its run, then running the shell text body (e.g. "echo hi; exit 3").
  // PATH holds the stubs alone, so a body names real tools by full path (/bin/cat).
  std::string add(const std::string& name, const std::string& body) const {
    const std::string path = dir_.write("bin/" + name, "#!/bin/sh\n"
                                                      "{ printf '%s' '" + name + " '; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" +
                                                      log() + "'\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string addSudo() const { return add("sudo", "exec \"$@\""); }

  // The full path a stub is found at.
  std::string pathOf(const std::string& name) const { return dir_.path() + "/bin/" + name; }
  const std::string& dir() const { return dir_.path(); }
  std::string fixture(const std::string& name) const {
    return std::string(OSTVANE_FIXTURES) + "/installer/" + name;
  }

  // The recorded runs of one program, in order.
  std::vector<std::string> runsOf(const std::string& name) const {
    std::vector<std::string> lines;
    for (auto& line : runs()) {
      if (line.starts_with(name + " ")) lines.push_back(line);
    }
    return lines;
  }

  // Every recorded run in order.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string log() const { return dir_.path() + "/runs.log"; }

  testing::TempDir dir_;
  testing::ScopedEnv path_;
};

}  // namespace ostvane::installer::stubs
