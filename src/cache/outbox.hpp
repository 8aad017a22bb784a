#pragma once
// The outbox: every report of a command, kept one file each from before its first send until
// the server took it (or refused it), so that what the server could not take (no connection, or
// a 5xx answer) waits for a later check-in. A file is written whole under a temporary name and
// renamed into place, so a kill leaves each report either kept in full or not yet sent; it is
// removed only after the server accepted it, so a kill between the two delivers it twice, never
// zero times. Names are "<20-digit sequence>-<endpoint>.json" holding the exact body to be
// posted: their order is the order they were kept in.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "platform/error.hpp"

namespace ostvane::cache {

// The outbox beside the cache file of a cache directory ("/var/lib/quorvel/outbox" on a host).
std::string GetOutboxDir(const std::string& cacheDir);

struct OutboxLimits {
  std::size_t maxReports = 1000;
  std::uint64_t maxBytes = std::uint64_t{64} << 20;
};

struct Kept {
  std::string name;
  std::size_t older;  // the reports kept before it that still wait
};

struct KeptReport {
  std::string name;
  client::ReportKind kind;
  std::string body;
};

class Outbox {
 public:
  explicit Outbox(std::string dir, OutboxLimits limits = {});

  // Writes the report (directory 0700, file 0600), then drops the oldest reports beyond the
  // limits, one warning line each. Gives the new file's name and how many wait before it.
  Result<Kept> keep(client::ReportKind kind, std::string_view body);
  // The names of the kept reports, oldest first. Temporaries of writes killed more than ten
  // minutes ago are removed; names that are not the outbox's own are left alone and logged once
  // each; a missing directory is an empty outbox.
  std::vector<std::string> waiting();
  // The report of a name from waiting(). A file that cannot be read or holds no JSON document is
  // renamed with the suffix ".bad" and logged, and the error says so.
  Result<KeptReport> read(const std::string& name);
  Status remove(const std::string& name);

  const std::string& dir() const { return dir_; }

 private:
  std::string path(std::string_view name) const;
  // The names left, oldest first.
  std::vector<std::string> enforceLimits();

  std::string dir_;
  OutboxLimits limits_;
  std::set<std::string> foreignLogged_;
};

// How many reports wait in the directory, counted by name alone (for the status view).
std::size_t countWaiting(const std::string& dir);

}  // namespace ostvane::cache
