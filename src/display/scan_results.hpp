#pragma once
// The coloured view of a local scan: title, summary per kind of package, then one section
// each for APT packages, Docker images and everything else.

#include <cstdio>
#include <string>
#include <vector>

#include "cache/local_cache.hpp"
#include "client/records.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"

namespace ostvane::display {

// With an export format, the export instead of the view (its error is the only one).
// now is the moment shown as "Scan completed".
Status PrintScanResults(std::FILE* out, const cache::UpdateList& updates,
                        const std::string& exportFormat, const Time& now);

// The view's text.
std::string formatScanResults(const std::vector<client::UpdateReportItem>& updates, const Time& now);

// Each section appends the blocks of its own kind from the whole list.
void printAPTUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);
void printDockerUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);
void printOtherUpdates(std::string& out, const std::vector<client::UpdateReportItem>& updates);

}  // namespace ostvane::display
