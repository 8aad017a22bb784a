// The check-in record: what the file holds, when the recorder rewrites it, and that no secret
// reaches it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cache/check_in_state.hpp"
#include "support/capture_file.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::cache {
namespace {

// Feeds CheckInRecorder outcomes at chosen times and looks at the file it leaves, both as a parsed
// state and as raw text. The recorder takes the time as an argument, so no test has to wait. It
// remembers the last success and failure, loads them from disk when it starts, and writes at once
// when the outcome changes but otherwise only at intervals. The last test covers the text format
// and the loader without a recorder.
const Time kStart = Time::fromUnix(1'780'000'000, 0);

class CheckInRecorderTest : public ::testing::Test {
 protected:
  testing::TempDir scratch;
  std::string dir = scratch.file("var/lib/quorvel");

  // Every replacement is a new file: its inode tells a write from none.
  ino_t inode() const {
    struct stat info {};
    // Gives 0 while there is no file, so the first write also counts as a change.
    return ::stat(GetCheckInStatePath(dir).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  CheckInState onDisk() const {
    auto loaded = LoadCheckInState(dir);
    EXPECT_TRUE(loaded && *loaded);
    // A failed load is reported by the expectation above; the empty state returned then lets the
    // test go on without dereferencing nothing.
    return loaded && *loaded ? **loaded : CheckInState{};
  }
};

// The minute runs from the last write, whatever caused it. The turn at 103 writes, so 150 is only
// 47 seconds later and is skipped, while 163 is exactly 60 later and is written. Calls that write
// nothing do not move that start.
TEST_F(CheckInRecorderTest, WritesOnceAMinuteAndAtOnceWhenTheOutcomeTurns) {
  struct Step {
    int second;    // after kStart
    bool success;
    bool written;
  };
  const Step steps[] = {
      {0, true, true},     // the first outcome of a run
      {5, true, false},    {59, true, false},
      {60, true, true},    // a minute after the last write
      {65, false, true},   // turned to failure
      {70, false, false},  {100, false, false},
      {101, true, true},   // and back
      {102, false, true},  {103, true, true},
      {150, true, false},  {163, true, true},
  };
  CheckInRecorder recorder(dir);
  ino_t last = inode();
  for (const Step& s : steps) {
    const Time now = kStart.add(s.second * kSecond);
    if (s.success) {
      recorder.recordSuccess(now);
    } else {
      recorder.recordFailure(now, "connection refused", {});
    }
    const ino_t current = inode();
    EXPECT_EQ(current != last, s.written) << "at second " << s.second;
    last = current;
  }
  const CheckInState state = onDisk();
  EXPECT_EQ(state.LastSuccess.unixSeconds(), kStart.add(163 * kSecond).unixSeconds());
  // The failure at 102 was written because it was a turn. The later success leaves its time in
  // place, and Failing is false because the success is the newer of the two.
  EXPECT_EQ(state.LastFailure.unixSeconds(), kStart.add(102 * kSecond).unixSeconds());
  EXPECT_FALSE(state.Failing());
  struct stat info {};
  ASSERT_EQ(::stat(GetCheckInStatePath(dir).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Each occurrence of a secret is replaced, not just the first: SECRET-a stands twice in the text.
// The rest of the message stays readable.
TEST_F(CheckInRecorderTest, TheErrorIsKeptWithoutTheSecrets) {
  CheckInRecorder recorder(dir);
  recorder.recordFailure(kStart, "HTTP 401: {\"echo\":\"Bearer SECRET-a\",\"refresh\":\"SECRET-r SECRET-a\"}",
                         {"SECRET-a", "", "SECRET-r"});
  const CheckInState state = onDisk();
  EXPECT_TRUE(state.Failing());
  EXPECT_EQ(state.LastError, "HTTP 401: {\"echo\":\"Bearer [REDACTED]\",\"refresh\":\"[REDACTED] [REDACTED]\"}");
  // The raw file is searched as well, so a secret in any other field would be found too.
  EXPECT_EQ(testing::readText(GetCheckInStatePath(dir)).find("SECRET"), std::string::npos);
}

TEST_F(CheckInRecorderTest, ARestartKeepsTheLastSuccess) {
  // This recorder is a temporary and is gone after the statement, so the next one can know the
  // success only from the file.
  CheckInRecorder(dir).recordSuccess(kStart);
  CheckInRecorder restarted(dir);
  EXPECT_EQ(restarted.state().LastSuccess.unixSeconds(), kStart.unixSeconds());
  restarted.recordFailure(kStart.add(kSecond), "timeout", {});  // the first write of this run
  const CheckInState state = onDisk();
  // A write replaces the whole file. The earlier success survives only because the new recorder
  // loaded it before recording the failure.
  EXPECT_EQ(state.LastSuccess.unixSeconds(), kStart.unixSeconds());
  EXPECT_EQ(state.LastError, "timeout");
  EXPECT_TRUE(state.Failing());
}

TEST(CheckInState, FileFormatAndMissingFile) {
  const CheckInState state{.LastSuccess = kStart, .LastFailure = kStart.add(kMinute), .LastError = "boom"};
  auto text = marshalCheckInState(state);
  ASSERT_TRUE(text);
  // Compared as exact text: two spaces of indent, times in UTC and no newline at the end. The
  // failure is one minute after kStart, hence 20:27:40.
  EXPECT_EQ(*text, "{\n  \"last_success\": \"2026-05-28T20:26:40Z\",\n  \"last_failure\": \"2026-05-28T20:27:40Z\",\n"
                   "  \"last_error\": \"boom\"\n}");
  auto parsed = parseCheckInState(*text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->LastError, "boom");
  EXPECT_TRUE(parsed->Failing());

  testing::TempDir empty;
  auto missing = LoadCheckInState(empty.path());
  // A file that does not exist is no error: the load succeeds with an empty optional, which a
  // caller can tell apart from a failed read.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

}  // namespace
}  // namespace ostvane::cache
