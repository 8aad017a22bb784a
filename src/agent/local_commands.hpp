#pragma once
// The terminal commands that work without the management server: scan the host and show the
// result, show the agent's status, list the last scan's updates in detail. They share results
// through the local cache and write to standard output; with an export format, progress and
// warning lines go to standard error, so that standard output holds the export alone.

#include <cstdio>
#include <functional>
#include <string>

#include "cache/local_cache.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/output.hpp"
#include "platform/time.hpp"

namespace ostvane::agent {

// Where the local commands keep their cache, how they read the clock, where they write, and the
// root the reboot check reads under.
struct LocalCommandContext {
  std::string cacheDir = cache::kCacheDir;
  WallClock clock = [] { return Time::now(); };
  std::FILE* out = stdout;
  OutputSink* terminal = &standardOutput();  // the image scanner's warnings
  std::FILE* err = stderr;                   // progress and warnings beside an export
  OutputSink* errTerminal = &standardError();
  std::string rebootRoot = "/";               // where the status view's reboot check reads
};

// Fails only for an unsupported export format, after the scan has run and the cache is stored.
Status handleScanCommand(config::Config& cfg, const std::string& exportFormat);
Status handleScanCommand(config::Config& cfg, const std::string& exportFormat,
                         const LocalCommandContext& context);

// Fails when the cache exists but cannot be read or parsed. With the export format "json" the
// status is one JSON object for monitoring, and the result says whether it was "online".
Status handleStatusCommand(const config::Config& cfg);
Status handleStatusCommand(const config::Config& cfg, const LocalCommandContext& context);
Result<bool> handleStatusCommand(const config::Config& cfg, const std::string& exportFormat,
                                 const LocalCommandContext& context);

Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat);
Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat,
                                const LocalCommandContext& context);

}  // namespace ostvane::agent
