#pragma once
// Runs a program inside a private mount namespace in which /etc and /var/lib (and any other
// directories asked for) are overlays whose upper and work directories live on a tmpfs mounted
// inside that namespace. Whatever the program writes there vanishes with the namespace, so
// end-to-end tests can run the agent at its fixed paths without touching the host.
//
//   testing::NamespaceRun run;
//   run.argv = {OSTVANE_AGENT_BINARY, "-status"};
//   run.env = {"OSTVANE_SERVER_URL=http://127.0.0.1:8123"};
//   run.files = {{"/etc/quorvel/config.json", R"({"check_in_interval": 60})"}};
//   run.readBack = {"/etc/quorvel/config.json", "/var/lib/quorvel"};
//   auto result = testing::runInNamespace(run);
//   ASSERT_TRUE(result) << result.error().message();
//   EXPECT_EQ(result->exit.status, 0);
//   EXPECT_EQ(result->file("/etc/quorvel/config.json")->content, "...");
//
// Needs root (CI runs as root). When the namespace or an overlay cannot be made, the result is
// an error that says which step failed and why, so the test fails instead of passing silently.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ostvane::testing {

struct PlacedFile {
  std::string path;     // absolute, inside one of the overlaid directories
  std::string content{};
  mode_t mode = 0644;   // missing parent directories are created with 0755
};

// A small file system of its own inside an overlaid directory, e.g. {"/etc/quorvel", "size=4k"}
// for a disk that is full, or "nr_inodes=2" for one that has no inode left.
struct TmpfsMount {
  std::string path;
  std::string options;  // tmpfs mount options
};

struct NamespaceRun {
  // argv[0] is a path to the program (no PATH search); argv[0] is also the program's own name.
  std::vector<std::string> argv{};
  // "NAME=value" entries laid over the test's own environment (an entry replaces the same name).
  std::vector<std::string> env{};
  // Existing directories to cover with an overlay. Add e.g. "/usr" or "/var" when a test needs
  // them writable; a directory is mounted before the ones inside it, whatever the order here.
  std::vector<std::string> overlaid = {"/etc", "/var/lib"};
  // Removed from the overlays (files or whole trees) before the files are placed, so that a
  // test never depends on what the host happens to have there, e.g. "/etc/quorvel".
  std::vector<std::string> removed{};
  // Mounted after the removals and before the files are placed (their mount points are made).
  std::vector<TmpfsMount> tmpfs{};
  // Written into the overlays before the program starts.
  std::vector<PlacedFile> files{};
  // Paths read from inside the namespace after the program has ended (a file's bytes, or just
  // the existence and mode of a directory).
  std::vector<std::string> readBack{};
  // The program is killed (SIGKILL) when it runs longer; the result then says timedOut.
  std::chrono::milliseconds timeout{60'000};
};

struct ReadBackEntry {
  bool directory = false;
  mode_t mode = 0;          // permission bits (07777)
  std::string content;      // regular files only
};

struct NamespaceResult {
  struct {
    int status = 0;  // exit status, meaningful when signal == 0
    int signal = 0;  // terminating signal, or 0
  } exit;
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
  // One entry per readBack path that existed after the run.
  std::map<std::string, ReadBackEntry> files;

  // The read-back entry for the path, or nullptr when it did not exist.
  const ReadBackEntry* file(const std::string& path) const;
};

// Starts the program with standard input from /dev/null, captures both output streams
// separately, waits for it and reads the requested paths back.
Result<NamespaceResult> runInNamespace(const NamespaceRun& run);

}  // namespace ostvane::testing

