#pragma once
// A PATH holding only stub programs: each answers the argument lists it was given with fixture
// output and an exit status (any other argument list exits 127), and records every run.
// Programs that were never stubbed are missing, as on a host without them.

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::system {

class HostStubs {
 public:
  HostStubs() : path_("PATH", dir_.path() + "/bin") { dir_.write("calls", ""); }

  // `program args...` prints output and exits with status; args joined by single blanks.
  void answer(const std::string& program, const std::string& args, const std::string& output, int status = 0) {
    auto& answers = answers_[program];
    answers.push_back({args, dir_.write("out/" + program + "." + std::to_string(answers.size()), output), status});
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"" + program + " $*\" >> '" + dir_.file("calls") + "'\n";
    script += "case \"$*\" in\n";
    for (const Answer& a : answers) {
      script += "'" + a.args + "') /bin/cat '" + a.outputFile + "'; exit " + std::to_string(a.status) + ";;\n";
    }
    script += "esac\nexit 127\n";
    const std::string file = dir_.write("bin/" + program, script);
    chmod(file.c_str(), 0755);
  }

  // "program args" of every run, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::string content = read(dir_.file("calls"));
    for (std::size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string call = content.substr(start, end - start);
      while (!call.empty() && call.back() == ' ') call.pop_back();  // a run without arguments
      lines.push_back(std::move(call));
    }
    return lines;
  }

  static std::string fixture(const std::string& name) {
    return read(std::string(OSTVANE_FIXTURES) + "/system/" + name);
  }

 private:
  static std::string read(const std::string& path) {
    std::string content;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
      std::fclose(f);
    }
    return content;
  }

  struct Answer {
    std::string args;
    std::string outputFile;
    int status;
  };
  testing::TempDir dir_;
  testing::ScopedEnv path_;
  std::map<std::string, std::vector<Answer>> answers_;
};

}  // namespace ostvane::system
