/*
 * Renders two terminal views, the numbered listing of cached updates and the agent's status. Each
 * format function builds one complete string from its arguments and the given time, so it can be
 * used without a stream; the Print functions add the writing and, for updates, the choice of an
 * export instead. Text that comes from the records passes through Escaped on its way into a line,
 * while labels and colour codes are added as they are.
 */
#include "display/details.hpp"

#include <fmt/printf.h>

#include "display/export.hpp"
#include "display/style.hpp"
#include "display/upgrade_state.hpp"
#include "platform/text.hpp"

namespace ostvane::display {

// Lists and maps call this again for each element, so nesting shows as nested brackets: an object
// with a = [1, true] and b = null becomes "map[a:[1 true] b:<nil>]". Nothing is escaped here;
// updateBlock does that once, on the finished text.
std::string plainValue(const json::Any& value) {
  if (value.isString()) return value.asString();
  if (value.isBool()) return text::formatBool(value.asBool());
  if (value.isNumber()) return text::formatFloat(value.asDouble());
  if (value.isNull()) return "<nil>";
  const bool array = value.isArray();
  std::string out = array ? "[" : "map[";
  bool first = true;
  // Puts one space before every element but the first, so an empty list gives "[]" and an empty
  // map "map[]".
  const auto separate = [&] {
    if (!first) out += ' ';
    first = false;
  };
  if (array) {
    for (const json::Any& item : value.items()) {
      separate();
      out += plainValue(item);
    }
  } else {
    for (const auto& [name, item] : value.members()) {
      separate();
      out += name + ":" + plainValue(item);
    }
  }
  out += ']';
  return out;
}

namespace {

// "Label: content"; the content is a field's text, escaped.
void field(std::string& out, const char* label, std::string_view content) {
  append(out, ColorBold, label, ":", ColorReset, " ", Escaped{content}, "\n");
}

// The same with the content in a colour of ours.
void colouredField(std::string& out, const char* label, std::string_view color, std::string_view content) {
  append(out, ColorBold, label, ":", ColorReset, " ", color, Escaped{content}, ColorReset, "\n");
}

void updateBlock(std::string& out, std::size_t number, const client::UpdateReportItem& u) {
  out += fmt::sprintf("%sUpdate #%d%s\n", std::string(ColorBold) + std::string(ColorYellow), number,
                      ColorReset);
  out += repeat("═", 60);
  out += '\n';
  field(out, "Package", u.PackageName);
  field(out, "Type", u.PackageType);
  field(out, "Current Version", u.CurrentVersion);
  field(out, "Available Version", u.AvailableVersion);
  // From here on a line appears only when it has something to say, while the four fields above are
  // shown even when empty.
  if (auto state = upgradeStateText(u)) field(out, "State", *state);
  if (!u.Severity.empty()) colouredField(out, "Severity", getSeverityColor(u.Severity), u.Severity);
  if (!u.PackageDescription.empty()) field(out, "Description", u.PackageDescription);
  if (u.CVEList && !u.CVEList->empty()) field(out, "CVE List", text::join(*u.CVEList, ", "));
  if (!u.KBID.empty()) field(out, "KB Article", u.KBID);
  if (!u.RepositorySource.empty()) field(out, "Repository", u.RepositorySource);
  if (u.SizeBytes > 0) field(out, "Size", formatBytes(u.SizeBytes));
  if (u.Metadata && !u.Metadata->empty()) {
    out += fmt::sprintf("%sMetadata:%s\n", ColorBold, ColorReset);
    // The map is ordered by key bytes, the order of the JSON form.
    for (const auto& [key, value] : *u.Metadata) {
      append(out, "  ", Escaped{key}, ": ", Escaped{plainValue(value)}, "\n");
    }
  }
  out += '\n';
}

}  // namespace

std::string formatDetailedUpdates(const std::vector<client::UpdateReportItem>& updates, const Time& now) {
  std::string out;
  out.reserve(256 + 512 * updates.size());
  out += fmt::sprintf("%s🔍 Detailed Update Information%s\n",
                      std::string(ColorBold) + std::string(ColorMagenta), ColorReset);
  out += fmt::sprintf("%sGenerated: %s%s\n\n", ColorCyan, formatDateTime(now), ColorReset);
  if (updates.empty()) {
    out += fmt::sprintf("%s✅ No updates available%s\n", std::string(ColorBold) + std::string(ColorGreen),
                        ColorReset);
    return out;
  }
  for (std::size_t i = 0; i < updates.size(); ++i) updateBlock(out, i + 1, updates[i]);
  return out;
}

Status PrintDetailedUpdates(std::FILE* out, const cache::UpdateList& updates,
                            const std::string& exportFormat, const Time& now) {
  // formatDetailedUpdates is handed over as the view and runs only when exportFormat is empty.
  return viewOrExport(out, updates, exportFormat, formatDetailedUpdates, now);
}

std::string rebootRequiredText(const RebootLine& reboot) {
  // Reasons are shown with "yes" alone; any other answer is returned bare, even when reasons are
  // set.
  if (reboot.answer != "yes" || reboot.reasons.empty()) return reboot.answer;
  // "Reboot Required: " takes 17 of the 80 columns.
  constexpr std::size_t kColumns = 80 - 17;
  const std::string full = reboot.answer + " (" + text::join(reboot.reasons, ", ") + ")";
  std::size_t columns = 0;
  std::size_t cut = 0;  // the byte where the text that still fits with "…)" ends
  for (std::size_t i = 0; i < full.size(); ++i) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx. Skipping those makes
    // columns count characters and keeps cut at the start of one, so substr does not split a
    // character.
    if ((static_cast<unsigned char>(full[i]) & 0xC0) == 0x80) continue;  // inside a character
    // The 2 is the room for "…)". With 70 plain letters cut stops at byte 61, and 61 + 2 fill the
    // 63 columns exactly. A text of 63 characters is returned whole below.
    if (columns + 2 <= kColumns) cut = i;
    ++columns;
  }
  if (columns <= kColumns) return full;
  return full.substr(0, cut) + "…)";
}

std::string formatAgentStatus(const AgentStatus& agent, const Time& now) {
  const auto never = [](const char* label) {
    return fmt::sprintf("%s%s:%s %sNever%s\n", ColorBold, label, ColorReset, ColorYellow, ColorReset);
  };
  std::string out;
  out += fmt::sprintf("%s🚩 Ostvane Agent Status%s\n", std::string(ColorBold) + std::string(ColorRed),
                      ColorReset);
  out += repeat("─", 40);
  out += '\n';
  field(out, "Agent ID", agent.agentID);
  field(out, "Server", agent.serverURL);
  colouredField(out, "Status", getSeverityColor(agent.status), agent.status);
  if (agent.reboot && agent.reboot->answer == "yes") {
    colouredField(out, "Reboot Required", ColorYellow, rebootRequiredText(*agent.reboot));
  } else if (agent.reboot) {
    field(out, "Reboot Required", rebootRequiredText(*agent.reboot));
  }
  if (!agent.lastCheckIn.isZero()) {
    field(out, "Last Check-in", formatTimeSince(agent.lastCheckIn, now));
  } else {
    out += never("Last Check-in");
  }
  if (!agent.lastError.empty()) field(out, "Last Error", agent.lastError);
  // updateCount is shown only after a scan, so an agent that has not scanned yet reads "Never" and
  // not a count of 0.
  if (!agent.lastScan.isZero()) {
    field(out, "Last Scan", formatTimeSince(agent.lastScan, now));
    out += fmt::sprintf("%sUpdates Found:%s %s%d%s\n", ColorBold, ColorReset, ColorYellow, agent.updateCount,
                        ColorReset);
  } else {
    out += never("Last Scan");
  }
  // Only shown while the outbox holds reports for the server.
  if (agent.reportsWaiting != 0) {
    out += fmt::sprintf("%sReports Waiting:%s %s%d%s\n", ColorBold, ColorReset, ColorYellow, agent.reportsWaiting,
                        ColorReset);
  }
  out += '\n';
  return out;
}

// A failed write is dropped: nothing is returned, so the caller cannot learn of it.
void PrintAgentStatus(std::FILE* out, const AgentStatus& agent, const Time& now) {
  (void)writeView(out, formatAgentStatus(agent, now));
}

}  // namespace ostvane::display
