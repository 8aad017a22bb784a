#pragma once
// Stub host programs for tests: real executables in a temporary bin directory that is put on PATH
// while the object lives. Each stub is a small /bin/sh script that records its arguments (one file
// per call, NUL-separated) and prints fixture text kept in files beside it, so the fixture bytes
// are never part of the script. The product runs them like any other program.
//
//   StubPrograms stubs;
//   stubs.add("apt", readFixture("apt_list.txt"));          // prints it, exits 0
//   stubs.add("dnf", "", 100);                              // exits 100
//   stubs.add("sudo", "", 0, "sudo: a password is required\n");
//   stubs.add("docker", "", 0, "", SIGKILL);                // killed by a signal
//   stubs.answer("hostname", "-I", "10.0.0.5\n");           // answers by argument list
//   ... run the code under test ...
//   EXPECT_EQ(stubs.calls("apt"), (Calls{{"list", "--upgradable"}}));

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing {

using Calls = std::vector<std::vector<std::string>>;

class StubPrograms {
 public:
  enum class Path {
    prepend,  // stubs first, then the PATH the test started with
    only,     // nothing but the stubs: every other program is "not found"
  };
  explicit StubPrograms(Path mode = Path::prepend);

  // A stub that prints stdoutText, then stderrText on standard error, then exits with exitCode,
  // or, when killSignal is not 0, kills itself with that signal. Adding a name again replaces it.
  void add(const std::string& name, const std::string& stdoutText, int exitCode = 0,
           const std::string& stderrText = "", int killSignal = 0);
  // A stub whose behaviour after recording its call is the given /bin/sh text, for the rare test
  // that needs a program reacting to its arguments (written by the test, never fixture data).
  void addScript(const std::string& name, const std::string& shellBody);
  // One answer of a stub that tells its calls apart: called with the argument list args (its
  // arguments joined by single blanks) it prints stdoutText and exits with exitCode. A stub's
  // answers add up; any other argument list exits 127. add() and addScript() drop them.
  void answer(const std::string& name, const std::string& args, const std::string& stdoutText, int exitCode = 0);

  // The argument vectors (program name excluded) of every call so far, in call order.
  Calls calls(const std::string& name) const;

  // The directory put on PATH, and the full path of one stub.
  const std::string& binDir() const { return bin_; }
  std::string programPath(const std::string& name) const { return bin_ + "/" + name; }

 private:
  void writeScript(const std::string& name, const std::string& body);

  TempDir root_;
  std::string bin_;
  ScopedEnv path_;
  std::map<std::string, std::vector<std::pair<std::string, int>>> answers_;  // args and exit code
};

}  // namespace ostvane::testing
