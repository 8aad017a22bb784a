// The floor of one check-in for bench/footprint: one small JSON body posted over a reused
// libcurl handle to loopback, and the three metrics programs the agent runs each cycle started
// and read to the end. Usage: footprint_floor URL CYCLES [idle]
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "footprint_measure.hpp"

// Repeats a fixed unit of work and leaves the measuring and the printed result to measureCycles. A
// cycle runs three programs through runProgram, which refills one output string, then posts a
// constant body and gathers the answer through keep. The curl handle, header list and strings are
// set up before the first cycle and outlive the last, so later cycles can reuse their connection
// and buffers.
extern char** environ;

namespace {

// libcurl may deliver a reply in several pieces, so this appends; returning a count other than the
// bytes offered would abort the transfer.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void runProgram(const char* const* argv, std::string& out) {
  int ends[2];
  if (pipe(ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  pid_t pid = 0;
  posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading: while it is open, read never reports the
  // end of the output.
  close(ends[1]);
  out.clear();
  char buffer[16384];
  ssize_t n = 0;
  while ((n = read(ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  // Waiting before the pipe is drained could hang on a child blocked by a full pipe.
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* handle = curl_easy_init();
  const std::string url = std::string(argv[1]) + "/api/v1/agents/5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab/commands";
  const std::string body = R"({"cpu_percent":12.5,"memory_percent":40.4,"agent_version":"0.1.16"})";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string reply;
  std::string output;
  const char* const programs[][4] = {{"cat", "/proc/meminfo", nullptr, nullptr},
                                     {"df", "-h", "--output=target,size,used,avail,pcent,source", nullptr},
                                     {"uptime", "-p", nullptr, nullptr}};
  footprint::measureCycles(std::atol(argv[2]), [&] {
    for (const auto& program : programs) runProgram(program, output);
    reply.clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the text, so body must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(handle);
  });
  if (argc > 3 && std::string(argv[3]) == "idle") {
    for (;;) pause();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return 0;
}
