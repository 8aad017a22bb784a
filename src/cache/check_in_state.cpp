/*
 * Keeps the outcome of check-ins in memory and mirrors it to a small JSON file. CheckInRecorder
 * loads the earlier state when built, updates it with each outcome, and lets save decide whether
 * write runs. marshalCheckInState and parseCheckInState spell the same three keys, which must stay
 * in step.
 */
#include "cache/check_in_state.hpp"

#include <utility>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace ostvane::cache {
namespace {

// A state file is a few hundred bytes; a larger one is not the agent's.
constexpr std::size_t kMaxStateBytes = 64 * 1024;
constexpr Duration kRewriteEvery = kMinute;

std::string withoutSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position, and the loop would insert markers without
    // end.
    if (secret.empty()) continue;
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), "[REDACTED]");
      // The search resumes after the marker; otherwise a secret such as "RED" would be found
      // inside "[REDACTED]" again and again.
      at += std::string_view("[REDACTED]").size();
    }
  }
  return out;
}

}  // namespace

std::string GetCheckInStatePath(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir + kCheckInStateFileName;
  return dir + "/" + kCheckInStateFileName;
}

Result<std::string> marshalCheckInState(const CheckInState& state) {
  json::Writer w(json::Writer::Style::indented);
  w.beginObject();
  w.key("last_success").time(state.LastSuccess);
  w.key("last_failure").time(state.LastFailure);
  w.key("last_error").string(state.LastError);
  w.endObject();
  return w.finish();
}

Result<CheckInState> parseCheckInState(std::string_view text) {
  auto doc = json::parseFirst(text);
  if (!doc) return doc.error();
  CheckInState state;
  json::ObjectReader r(*doc);
  r.read("last_success", state.LastSuccess);
  r.read("last_failure", state.LastFailure);
  r.read("last_error", state.LastError);
  if (!r.ok()) return r.error();
  return state;
}

Result<std::optional<CheckInState>> LoadCheckInState(const std::string& dir) {
  auto data = files::readFile(GetCheckInStatePath(dir), kMaxStateBytes);
  if (!data) {
    // A missing file is a success without a state, which callers can tell from a read or parse
    // error.
    if (files::isNotFound(data.error())) return std::optional<CheckInState>{};
    return wrap("failed to read check-in state", data.error());
  }
  auto state = parseCheckInState(*data);
  if (!state) return wrap("failed to parse check-in state", state.error());
  return std::optional<CheckInState>{std::move(*state)};
}

CheckInRecorder::CheckInRecorder(std::string dir) : dir_(std::move(dir)) {
  // An unreadable or broken file is simply replaced by the first write.
  if (auto loaded = LoadCheckInState(dir_); loaded && *loaded) state_ = std::move(**loaded);
}

void CheckInRecorder::recordSuccess(const Time& now) {
  state_.LastSuccess = now;
  save(now, false);
}

void CheckInRecorder::recordFailure(const Time& now, std::string_view error,
                                    const std::vector<std::string>& secrets) {
  state_.LastFailure = now;
  state_.LastError = withoutSecrets(error, secrets);
  save(now, true);
}

void CheckInRecorder::save(const Time& now, bool failing) {
  // writtenFailing_ starts empty, and an empty optional differs from both true and false, so the
  // first outcome of a run is written at once.
  const bool turned = writtenFailing_ != failing;
  // After a write at 12:00:00, the same outcome at 12:00:40 is skipped, and one at 12:01:00 is
  // written. A skipped outcome is already in state_, so the next write carries it.
  if (!turned && now.sub(lastWrite_) < kRewriteEvery) return;
  if (Status written = write(); !written) {
    if (!warned_) log::printf(log::Level::warning, "Warning: Failed to save check-in state: %s\n", written.error().message());
    warned_ = true;
    return;
  }
  warned_ = false;
  // These two move only after a successful write, so a failed one does not use up the minute and
  // the next outcome is judged against what the file last got.
  writtenFailing_ = failing;
  lastWrite_ = now;
}

Status CheckInRecorder::write() const {
  auto data = marshalCheckInState(state_);
  if (!data) return data.error();
  if (auto made = files::makeDirs(dir_, 0755); !made) return made;
  return files::replaceFile(GetCheckInStatePath(dir_), *data, files::Durability::none);
}

}  // namespace ostvane::cache
