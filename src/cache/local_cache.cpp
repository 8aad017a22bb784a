/*
 * Converts the scan record to and from JSON and keeps it in one file. Both loaders share loadWith
 * and differ only in the parser they give it. The update and set methods change the record in
 * memory alone, so a change reaches the disk only through Save. marshalCache and parseCache must
 * use the same keys, or a field is lost between runs.
 */
#include "cache/local_cache.hpp"

#include <utility>

#include "cache/update_list_skip.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"

namespace ostvane::cache {

std::string GetCachePath(const std::string& dir) {
  // "/a/" and "/a" both give "/a/last_scan.json".
  if (!dir.empty() && dir.back() == '/') return dir + kCacheFileName;
  return dir + "/" + kCacheFileName;
}

Result<std::string> marshalCache(const LocalCache& cache) {
  json::Writer w(json::Writer::Style::indented, 1024);
  w.beginObject();
  w.key("last_scan_time").time(cache.LastScanTime);
  w.key("last_check_in").time(cache.LastCheckIn);
  w.key("agent_id").uuid(cache.AgentID);
  w.key("server_url").string(cache.ServerURL);
  w.key("update_count").integer(cache.UpdateCount);
  w.key("updates");
  // Keeps two cases apart in the file: no list is written as null, a list without items as [].
  if (cache.Updates) {
    w.beginArray();
    for (const auto& item : *cache.Updates) client::write(w, item);
    w.endArray();
  } else {
    w.null();
  }
  w.key("agent_status").string(cache.AgentStatus);
  w.endObject();
  return w.finish();
}

namespace {

// A scan's result is never larger than the largest reply the agent accepts from a server.
constexpr std::size_t kMaxCacheBytes = std::size_t{32} << 20;

}  // namespace

Result<LocalCache> parseCache(std::string_view text) {
  auto doc = json::parseFirst(text);
  if (!doc) return doc.error();
  LocalCache cache;
  json::ObjectReader r(*doc);
  r.read("last_scan_time", cache.LastScanTime);
  r.read("last_check_in", cache.LastCheckIn);
  r.read("agent_id", cache.AgentID);
  r.read("server_url", cache.ServerURL);
  r.read("update_count", cache.UpdateCount);
  r.readList("updates", "array", cache.Updates, client::read);
  r.read("agent_status", cache.AgentStatus);
  if (!r.ok()) return r.error();
  return cache;
}

Result<LocalCache> parseCacheWithoutUpdates(std::string_view text) {
  // {"update_count":2,"updates":[{},{}]} is reduced to {"update_count":2,"updates":null}, so
  // UpdateCount stays 2 although Updates is absent. When nothing could be cut out, the whole text
  // is parsed, and broken text gets the parser's usual error.
  if (const auto reduced = withoutUpdateLists(text)) return parseCache(*reduced);
  return parseCache(text);
}

namespace {

Result<LocalCache> loadWith(const std::string& dir, Result<LocalCache> (*parse)(std::string_view)) {
  auto data = files::readFile(GetCachePath(dir), kMaxCacheBytes);
  if (!data) {
    // Only a missing file counts as an empty record; other read failures are returned, so that
    // they do not pass for a host without scans.
    if (files::isNotFound(data.error())) return LocalCache{};
    return wrap("failed to read cache file", data.error());
  }
  auto cache = parse(*data);
  if (!cache) return wrap("failed to parse cache file", cache.error());
  return cache;
}

}  // namespace

Result<LocalCache> Load(const std::string& dir) { return loadWith(dir, parseCache); }

Result<LocalCache> LoadWithoutUpdates(const std::string& dir) { return loadWith(dir, parseCacheWithoutUpdates); }

Status LocalCache::Save(const std::string& dir) const {
  if (auto made = files::makeDirs(dir, 0755); !made) {
    return wrap("failed to create cache directory", made.error());
  }
  // The text is complete before the file is touched, so a marshalling error leaves the stored
  // record as it was.
  auto data = marshalCache(*this);
  if (!data) return wrap("failed to marshal cache", data.error());
  // Replaced, never rewritten in place: a crash or a full disk must not leave a truncated
  // file that makes -status and -list-updates fail until the next scan.
  if (auto written = files::replaceFile(GetCachePath(dir), *data); !written) {
    return wrap("failed to write cache file", written.error());
  }
  return ok();
}

void LocalCache::UpdateScanResults(UpdateList updates, const Time& now) {
  LastScanTime = now;
  // The count must be taken before the list is moved away on the next line; no list counts as 0.
  UpdateCount = updates ? static_cast<std::int64_t>(updates->size()) : 0;
  Updates = std::move(updates);
}

void LocalCache::SetAgentInfo(const Uuid& agentID, const std::string& serverURL) {
  AgentID = agentID;
  ServerURL = serverURL;
}

void LocalCache::SetAgentStatus(const std::string& status) { AgentStatus = status; }

bool LocalCache::IsExpired(Duration maxAge, const Time& now) const {
  // A scan time later than now gives a negative difference, so after a clock was set back the
  // record does not count as expired.
  return now.sub(LastScanTime) > maxAge;
}

void LocalCache::UpdateCheckIn(const Time& now) { LastCheckIn = now; }

// Assigning a fresh record also resets fields added to the struct later.
void LocalCache::Clear() { *this = LocalCache{}; }

}  // namespace ostvane::cache
