/*
 * Builds /bin/sh scripts that stand in for host programs and reads back what they were called
 * with. Each way of defining a stub turns its behaviour into shell text and hands it to
 * writeScript, which puts the call recording in front and installs the file in the bin directory.
 * The scripts and this class share only files: fixtures flow to the script, numbered call files
 * flow back to calls().
 */
#include "support/stub_programs.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/capture_file.hpp"

namespace ostvane::testing {
namespace {

std::string pathFor(StubPrograms::Path mode, const std::string& bin) {
  if (mode == StubPrograms::Path::only) return bin;
  const char* old = std::getenv("PATH");
  // With PATH=/usr/bin the result is BIN:/usr/bin, so a stub hides a real program of the same
  // name. With PATH unset no trailing colon is added, as an empty entry would mean the current
  // directory.
  return old == nullptr ? bin : bin + ":" + old;
}

// The name becomes a file name and is pasted into the script, so slashes, blanks, quotes and the
// empty name are refused.
void checkName(const std::string& name) {
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") !=
                          std::string::npos) {
    throw std::invalid_argument("stub program name: " + name);
  }
}

// text as one /bin/sh word, taken literally (also as a case pattern).
std::string singleQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so it closes the word, adds an escaped
      // quote and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// Members are built in declaration order and destroyed in reverse, so PATH is restored before
// root_ removes the directory it pointed to.
StubPrograms::StubPrograms(Path mode)
    : bin_(root_.file("bin")), path_("PATH", pathFor(mode, root_.file("bin"))) {
  std::filesystem::create_directories(bin_);
  std::filesystem::create_directories(root_.file("calls"));
  std::filesystem::create_directories(root_.file("fixtures"));
}

void StubPrograms::add(const std::string& name, const std::string& stdoutText, int exitCode,
                       const std::string& stderrText, int killSignal) {
  checkName(name);
  // Without this a later answer() for the name would bring its old answers back.
  answers_.erase(name);
  root_.write("fixtures/" + name + ".stdout", stdoutText);
  root_.write("fixtures/" + name + ".stderr", stderrText);
  // cat has its full path because Path::only leaves no system directory on PATH.
  std::string body = "/bin/cat \"$fixtures/" + name + ".stdout\"\n/bin/cat \"$fixtures/" + name + ".stderr\" >&2\n";
  body += killSignal != 0 ? "kill -" + std::to_string(killSignal) + " $$\nexit 1\n"
                          : "exit " + std::to_string(exitCode) + "\n";
  writeScript(name, body);
}

void StubPrograms::addScript(const std::string& name, const std::string& shellBody) {
  checkName(name);
  answers_.erase(name);
  writeScript(name, shellBody + "\n");
}

void StubPrograms::answer(const std::string& name, const std::string& args, const std::string& stdoutText,
                          int exitCode) {
  checkName(name);
  auto& answers = answers_[name];
  // The index is taken before the new entry is appended, so the first answer's text lands in
  // .answer0, matching the loop below.
  root_.write("fixtures/" + name + ".answer" + std::to_string(answers.size()), stdoutText);
  answers.emplace_back(args, exitCode);
  std::string body = "case \"$*\" in\n";
  // The whole script is rebuilt from all answers so far. The shell takes the first matching
  // pattern, so a repeated argument list keeps its earlier answer.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    body += singleQuoted(answers[i].first) + ") /bin/cat \"$fixtures/" + name + ".answer" + std::to_string(i) +
            "\"; exit " + std::to_string(answers[i].second) + ";;\n";
  }
  writeScript(name, body + "esac\nexit 127\n");
}

// Under set -C the redirection fails if the file exists, so each call claims the first free number
// even when calls overlap. The directory test comes first because that loop would never end if the
// directory were gone.
void StubPrograms::writeScript(const std::string& name, const std::string& body) {
  // The root is a mkdtemp name under /tmp: no quote can occur in it.
  const std::string script =
      "#!/bin/sh\n"
      "fixtures='" + root_.file("fixtures") + "'\n"
      "calls='" + root_.file("calls") + "'\n"
      "[ -d \"$calls\" ] || exit 127\n"
      "i=0\n"
      "while ! (set -C; : > \"$calls/" + name + ".$i\") 2>/dev/null; do i=$((i+1)); done\n"
      "[ $# -eq 0 ] || printf '%s\\0' \"$@\" > \"$calls/" + name + ".$i\"\n" +
      body;
  const std::string path = programPath(name);
  // Written and made executable under the same root before the rename, so the stub's name never
  // leads to a file that cannot run yet.
  const std::string temporary = root_.write("script.tmp", script);
  ::chmod(temporary.c_str(), 0755);
  std::filesystem::rename(temporary, path);  // replaced whole, never seen half-written
}

// Reads NAME.0, NAME.1 and so on up to the first number missing. A call without arguments left an
// empty file and yields an empty vector; an empty argument still has its NUL and yields an empty
// string.
Calls StubPrograms::calls(const std::string& name) const {
  Calls out;
  for (int i = 0;; ++i) {
    const std::string file = root_.file("calls/" + name + "." + std::to_string(i));
    if (!std::filesystem::exists(file)) return out;
    const std::string recorded = readText(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(recorded.substr(start, end - start));
    }
    out.push_back(std::move(args));
  }
}

}  // namespace ostvane::testing
