#pragma once
// The host programs of the inventory as stubs, alone on PATH: each answers the argument lists it
// was given with fixture output and an exit status (any other argument list exits 127). Programs
// never stubbed are missing, as on a host without them.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::system {

class HostStubs {
 public:
  HostStubs() : stubs_(testing::StubPrograms::Path::only) {}

  // `program args...` prints output and exits with status; args joined by single blanks.
  void answer(const std::string& program, const std::string& args, const std::string& output, int status = 0) {
    auto& answers = answers_[program];
    answers.push_back(
        {args, outputs_.write(program + "." + std::to_string(answers.size()), output), status});
    std::string script = "case \"$*\" in\n";
    for (const Answer& a : answers) {
      script += "'" + a.args + "') /bin/cat '" + a.outputFile + "'; exit " + std::to_string(a.status) + ";;\n";
    }
    script += "esac\nexit 127";
    stubs_.addScript(program, script);
  }

  // The argument lists of every run of the program, in order.
  testing::Calls calls(const std::string& program) const { return stubs_.calls(program); }

  static std::string fixture(const std::string& name) {
    std::string content;
    const std::string path = std::string(OSTVANE_FIXTURES) + "/system/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
      std::fclose(f);
    }
    return content;
  }

 private:
  struct Answer {
    std::string args;
    std::string outputFile;
    int status;
  };
  testing::StubPrograms stubs_;
  testing::TempDir outputs_;
  std::map<std::string, std::vector<Answer>> answers_;
};

}  // namespace ostvane::system
