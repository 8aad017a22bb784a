/*
 * Writes a list of updates to a stream, as text for scripts or as a view for people. viewOrExport
 * is the shared entry: a non-empty format name goes to exportResults, which picks CSV or JSON, and
 * an empty one calls the view function it was given. The whole text is built before anything is
 * written, so a JSON encoding error leaves the stream untouched.
 */
#include "display/export.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "display/style.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace ostvane::display {

namespace {

// Commas would start a new column and line feeds a new row.
void appendCleanDescription(std::string& out, std::string_view description) {
  // Text between replaced characters is copied in one piece, and copied marks where the next piece
  // begins. "a,b" followed by a line feed and "c" becomes "a;b c".
  std::size_t copied = 0;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    if (c != ',' && c != '\n') continue;
    out.append(description.substr(copied, i - copied));
    out += c == ',' ? ';' : ' ';
    copied = i + 1;
  }
  out.append(description.substr(copied));
}

}  // namespace

Result<std::string> formatJSONExport(const UpdateList& updates) {
  // An absent list is written as null, so a reader can tell it from a list that is present but
  // empty, which goes through the array code.
  if (!updates) return std::string("null\n");
  json::Writer w(json::Writer::Style::indented, 512 * (updates->size() + 1));
  w.beginArray();
  for (const auto& item : *updates) client::write(w, item);
  w.endArray();
  auto text = w.finish();
  if (!text) return text.error();
  *text += '\n';
  return text;
}

std::string formatCSVExport(const UpdateList& updates) {
  std::string out = "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,SizeBytes\n";
  if (!updates) return out;
  out.reserve(out.size() + 160 * updates->size());
  for (const auto& u : *updates) {
    for (const std::string* field :
         {&u.PackageType, &u.PackageName, &u.CurrentVersion, &u.AvailableVersion, &u.Severity}) {
      out += *field;
      out += ',';
    }
    // Joined with semicolons, since a comma would start a new column. Without a list the column
    // stays empty, but its comma is still written.
    if (u.CVEList) out += text::join(*u.CVEList, ";");
    out += ',';
    appendCleanDescription(out, u.PackageDescription);
    out += ',';
    out += fmt::format_int(u.SizeBytes).str();
    out += '\n';
  }
  return out;
}

Status exportCSV(std::FILE* out, const UpdateList& updates) {
  (void)writeOutput(out, formatCSVExport(updates));  // CSV write failures are not reported
  return ok();
}

Status exportResults(std::FILE* out, const UpdateList& updates, const std::string& format) {
  const std::string lower = text::toLower(format);
  if (lower == "csv") return exportCSV(out, updates);
  if (lower == "json") {
    auto text = formatJSONExport(updates);
    if (!text) return text.error();
    return writeOutput(out, *text);
  }
  return fail(fmt::sprintf("unsupported export format: %s (supported: json, csv)", format));
}

Status viewOrExport(std::FILE* out, const UpdateList& updates, const std::string& exportFormat, View view,
                    const Time& now) {
  if (!exportFormat.empty()) return exportResults(out, updates, exportFormat);
  // A const object that outlives the call, so both arms of the conditional are const lvalues and
  // the list is passed without a copy.
  static const std::vector<client::UpdateReportItem> none;
  (void)writeView(out, view(updates ? *updates : none, now));  // a view never fails
  return ok();
}

}  // namespace ostvane::display
