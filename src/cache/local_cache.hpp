#pragma once
// The local cache: the result of the last scan run from the terminal, with what the agent knew
// about itself at that moment, kept in one JSON file so that later terminal commands can show
// the status and the updates without scanning again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"

namespace ostvane::cache {

inline constexpr const char* kCacheDir = "/var/lib/quorvel";
inline constexpr const char* kCacheFileName = "last_scan.json";

// A list of updates, or no list at all (a scan that found nothing; written as null).
using UpdateList = std::optional<std::vector<client::UpdateReportItem>>;

struct LocalCache {
  Time LastScanTime;
  Time LastCheckIn;
  Uuid AgentID;
  std::string ServerURL;
  std::int64_t UpdateCount = 0;
  UpdateList Updates;
  std::string AgentStatus;

  // Creates the directory (0755) and replaces dir/last_scan.json atomically (0600).
  Status Save(const std::string& dir = kCacheDir) const;

  // Stores a scan's result, stamped with the given moment.
  void UpdateScanResults(UpdateList updates, const Time& now);
  void SetAgentInfo(const Uuid& agentID, const std::string& serverURL);
  void SetAgentStatus(const std::string& status);
  // True when strictly more than maxAge has passed since LastScanTime (saturating, so the zero
  // time is always expired).
  bool IsExpired(Duration maxAge, const Time& now) const;
  void UpdateCheckIn(const Time& now);
  // Back to the empty record of a host where no scan was ever stored.
  void Clear();
};

std::string GetCachePath(const std::string& dir = kCacheDir);

// A missing file gives the empty record and no error.
Result<LocalCache> Load(const std::string& dir = kCacheDir);

// What a new scan keeps of the stored record: Load's record and errors, but with the list of
// updates left unread (Updates absent), since the scan replaces it. The list is stepped over by
// its strings and brackets, so what it holds cannot fail the load; the rest is read as Load
// reads it. A scan needs LastCheckIn, and AgentID, ServerURL and AgentStatus when the agent is
// not registered; at 50,000 updates the list is all but the whole file.
Result<LocalCache> LoadWithoutUpdates(const std::string& dir = kCacheDir);

// The file's bytes: keys in field order, two-space indentation, no trailing newline.
Result<std::string> marshalCache(const LocalCache& cache);
Result<LocalCache> parseCache(std::string_view text);
Result<LocalCache> parseCacheWithoutUpdates(std::string_view text);

}  // namespace ostvane::cache
