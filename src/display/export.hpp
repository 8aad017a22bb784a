#pragma once
// Export of update lists for scripts: JSON (two-space indentation, null for no list) or CSV
// (fixed columns, nothing quoted, only the description cleaned). No colour codes.

#include <cstdio>
#include <string>
#include <vector>

#include "cache/local_cache.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace ostvane::display {

using cache::UpdateList;

// "json" or "csv" in any letter case; any other format fails with
// "unsupported export format: <format> (supported: json, csv)" and writes nothing.
// JSON write failures are returned; CSV write failures are dropped.
Status exportResults(std::FILE* out, const UpdateList& updates, const std::string& format);
// Always succeeds.
Status exportCSV(std::FILE* out, const UpdateList& updates);

// What both views do: with an export format the export, otherwise the view's text for the list
// (an absent list shown as an empty one). Only the export can fail.
using View = std::string (*)(const std::vector<client::UpdateReportItem>& updates, const Time& now);
Status viewOrExport(std::FILE* out, const UpdateList& updates, const std::string& exportFormat, View view,
                    const Time& now);

// The texts written by the two exports.
Result<std::string> formatJSONExport(const UpdateList& updates);
std::string formatCSVExport(const UpdateList& updates);

}  // namespace ostvane::display
