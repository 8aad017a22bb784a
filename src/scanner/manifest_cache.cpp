/*
 * Keeps registry answers by key until they expire, under a shared mutex so that lookups can run
 * side by side. set() has to come before setConfigDigest(), which just completes an existing
 * entry.
 */
#include <mutex>

#include "scanner/registry.hpp"

namespace ostvane::scanner {

std::optional<manifestCache::cacheEntry> manifestCache::get(const std::string& key) {
  const Time now = clock_();
  {
    std::shared_lock lock(mu_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (!found->second.expiresAt.before(now)) return found->second;
  }
  // Deleting changes the map: take the exclusive lock and delete only what is still expired.
  std::unique_lock lock(mu_);
  // Looked up again because another thread may have replaced or erased the entry between the two
  // locks.
  auto found = entries_.find(key);
  if (found != entries_.end() && found->second.expiresAt.before(now)) entries_.erase(found);
  return std::nullopt;
}

void manifestCache::set(const std::string& key, const std::string& digest, Duration ttl, std::string manifest) {
  const Time expiresAt = clock_().add(ttl);
  std::unique_lock lock(mu_);
  // Replaces the whole entry, so a configuration digest found for the earlier one goes too.
  entries_[key] = cacheEntry{
      .digest = digest, .platform = {}, .configDigest = {}, .manifest = std::move(manifest), .expiresAt = expiresAt};
}

void manifestCache::setConfigDigest(const std::string& key, const std::string& digest,
                                    const std::string& platform, const std::string& configDigest) {
  std::unique_lock lock(mu_);
  auto found = entries_.find(key);
  // If the tag has moved to another digest meanwhile, the configuration digest would not belong to
  // it and is dropped.
  if (found == entries_.end() || found->second.digest != digest) return;
  found->second.platform = platform;
  found->second.configDigest = configDigest;
}

}  // namespace ostvane::scanner
