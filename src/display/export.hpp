#pragma once
// Export of update lists for scripts: JSON (two-space indentation, null for no list) or CSV
// (fixed columns, nothing quoted, only the description cleaned). No colour codes.

#include <cstdio>
#include <string>

#include "cache/local_cache.hpp"
#include "platform/error.hpp"

namespace ostvane::display {

using cache::UpdateList;

// "json" or "csv" in any letter case; any other format fails with
// "unsupported export format: <format> (supported: json, csv)" and writes nothing.
// JSON write failures are returned; CSV write failures are dropped.
Status exportResults(std::FILE* out, const UpdateList& updates, const std::string& format);
// Always succeeds.
Status exportCSV(std::FILE* out, const UpdateList& updates);

// The texts written by the two exports.
Result<std::string> formatJSONExport(const UpdateList& updates);
std::string formatCSVExport(const UpdateList& updates);

}  // namespace ostvane::display
