// Loaded with LD_PRELOAD into the agent under test: every sleep returns at once, so that the
// check-in loop's random wait and polling interval take no time and a test sees many cycles in
// a second. Nothing else of the process changes.
#include <ctime>
#include <unistd.h>

extern "C" {

unsigned int sleep(unsigned int) { return 0; }
int usleep(useconds_t) { return 0; }
int nanosleep(const timespec*, timespec* remaining) {
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}
int clock_nanosleep(clockid_t, int, const timespec*, timespec* remaining) {
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}

}  // extern "C"
