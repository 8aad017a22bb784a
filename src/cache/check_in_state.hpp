#pragma once
// What the loop learnt of its check-ins, for -status: the time of the last success and, when
// the last attempt failed, its time and error. A small file beside the scan cache, rewritten
// without an fsync (the loop never waits on a disk for it), at most once a minute and at once
// whenever the outcome turns from success to failure or back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/time.hpp"

namespace ostvane::cache {

inline constexpr const char* kCheckInStateFileName = "checkin_state.json";

struct CheckInState {
  Time LastSuccess;      // zero: never
  Time LastFailure;      // zero: never
  std::string LastError;  // of the last failure, tokens taken out

  // The last attempt failed: no success since the last failure.
  bool Failing() const { return !LastFailure.isZero() && !LastFailure.before(LastSuccess); }
};

std::string GetCheckInStatePath(const std::string& dir);

Result<std::string> marshalCheckInState(const CheckInState& state);
Result<CheckInState> parseCheckInState(std::string_view text);

// No state when the file does not exist yet (no loop has run since this agent was installed).
Result<std::optional<CheckInState>> LoadCheckInState(const std::string& dir);

// Records each check-in's outcome and decides when the file is rewritten; a failing write is
// logged once until a write succeeds again, and never stops the loop.
class CheckInRecorder {
 public:
  // Starts from the state already on disk, so that a restart keeps the last success.
  explicit CheckInRecorder(std::string dir);

  void recordSuccess(const Time& now);
  // Every secret is replaced by "[REDACTED]" before the error is kept.
  void recordFailure(const Time& now, std::string_view error, const std::vector<std::string>& secrets);

  const CheckInState& state() const { return state_; }

 private:
  void save(const Time& now, bool failing);
  Status write() const;

  std::string dir_;
  CheckInState state_;
  std::optional<bool> writtenFailing_;  // the outcome the file last got; none yet this run
  Time lastWrite_;
  bool warned_ = false;
};

}  // namespace ostvane::cache
