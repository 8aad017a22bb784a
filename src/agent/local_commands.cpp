#include "agent/local_commands.hpp"

#include <fmt/printf.h>

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cache/check_in_state.hpp"
#include "cache/outbox.hpp"
#include "config/connections.hpp"
#include "display/details.hpp"
#include "display/scan_results.hpp"
#include "display/style.hpp"
#include "platform/http_url.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "scanner/apt.hpp"
#include "scanner/dnf.hpp"
#include "scanner/docker.hpp"
#include "system/reboot.hpp"

namespace ostvane::agent {

namespace {

constexpr Duration kStaleAfter = 24 * kHour;

display::RebootLine rebootLine(const system::RebootStatus& reboot) {
  switch (reboot.required) {
    case system::RebootRequired::yes:
      return {"yes", reboot.reasons};
    case system::RebootRequired::no:
      return {"no", {}};
    case system::RebootRequired::unknown:
      break;
  }
  return {"unknown", {}};
}

// A text argument of a terminal line comes from outside (an error quoting tool output or the
// cache file) and is shown escaped; numbers are shown as they are.
template <class Arg>
decltype(auto) shown(const Arg& arg) {
  if constexpr (std::is_convertible_v<const Arg&, std::string_view>) {
    return text::escapeControls(arg);
  } else {
    return arg;
  }
}

// Terminal text: the format is ours, the arguments are shown escaped. A failing terminal is not
// this command's failure.
template <class... Args>
void say(std::FILE* out, const char* format, const Args&... args) {
  (void)display::writeOutput(out, fmt::sprintf(format, shown(args)...));
}

// The three lines of one scanner.
struct ScannerTexts {
  const char* scanning;
  const char* failed;  // with the error's message
  const char* found;   // with the number found
};
constexpr ScannerTexts kAPTTexts{"  - Scanning APT packages...\n", "    ⚠️  APT scan failed: %s\n",
                                 "    ✓ Found %d APT updates\n"};
constexpr ScannerTexts kDNFTexts{"  - Scanning DNF packages...\n", "    ⚠️  DNF scan failed: %s\n",
                                 "    ✓ Found %d DNF updates\n"};
constexpr ScannerTexts kDockerTexts{"  - Scanning Docker images...\n", "    ⚠️  Docker scan failed: %s\n",
                                    "    ✓ Found %d Docker image updates\n"};

// Runs one scanner and adds what it found; a failure is a warning and adds nothing.
template <class Scanner>
void runScanner(std::FILE* out, Scanner& scanner, const ScannerTexts& texts, cache::UpdateList& results) {
  say(out, texts.scanning);
  auto items = scanner.Scan();
  if (!items) {
    say(out, texts.failed, items.error().message());
    return;
  }
  say(out, texts.found, items->size());
  if (items->empty()) return;  // the list stays absent until something is added
  if (!results) results.emplace();
  results->insert(results->end(), std::make_move_iterator(items->begin()),
                  std::make_move_iterator(items->end()));
}

// Where progress and warnings go: beside an export, away from it.
std::FILE* progressStream(const LocalCommandContext& context, const std::string& exportFormat) {
  return exportFormat.empty() ? context.out : context.err;
}

// "failing" when the last attempt failed, "online" after a success within three check-in
// intervals, else "stale".
std::string checkInHealth(const cache::CheckInState& record, std::int64_t intervalSeconds, const Time& now) {
  if (record.Failing()) return "failing";
  if (!record.LastSuccess.isZero() && now.sub(record.LastSuccess) <= 3 * intervalSeconds * kSecond) return "online";
  return "stale";
}

// One object, for monitoring systems: times in RFC 3339 or null when never, the error null
// unless failing; the reboot state as the host gave it.
Result<std::string> statusJSON(const display::AgentStatus& f, const system::RebootStatus& reboot) {
  json::Writer w(json::Writer::Style::indented);
  const auto timeOrNull = [&w](const Time& t) {
    if (t.isZero()) {
      w.null();
    } else {
      w.time(t);
    }
  };
  w.beginObject();
  w.key("agent_id").string(f.agentID);
  w.key("server").string(f.serverURL);
  w.key("status").string(f.status);
  w.key("last_check_in");
  timeOrNull(f.lastCheckIn);
  w.key("last_error");
  if (f.lastError.empty()) {
    w.null();
  } else {
    w.string(f.lastError);
  }
  w.key("last_scan");
  timeOrNull(f.lastScan);
  w.key("update_count").integer(f.updateCount);
  // The same words as the system-information report's keys.
  w.key("reboot_required").string(system::rebootRequiredText(reboot.required));
  w.key("reboot_required_reasons");
  w.beginArray();
  for (const std::string& reason : reboot.reasons) w.string(reason);
  w.endArray();
  w.key("reports_waiting").integer(static_cast<std::int64_t>(f.reportsWaiting));
  w.endObject();
  return w.finish();
}

}  // namespace

Status handleScanCommand(config::Config& cfg, const std::string& exportFormat,
                         const LocalCommandContext& context) {
  std::FILE* out = progressStream(context, exportFormat);
  OutputSink& terminal = exportFormat.empty() ? *context.terminal : *context.errTerminal;
  // Without an engine the scanner is simply absent.
  std::unique_ptr<scanner::DockerScanner> docker;
  if (auto made = scanner::NewDockerScanner(terminal, config::connectionSettings(cfg).registry.proxy)) {
    docker = std::move(*made);
  }

  say(out, "🔍 Scanning for updates...\n");
  cache::UpdateList results;
  scanner::APTScanner apt(terminal, cfg.ScanTimeLimit());
  if (apt.IsAvailable()) runScanner(out, apt, kAPTTexts, results);
  scanner::DNFScanner dnf(cfg.ScanTimeLimit());
  if (dnf.IsAvailable()) runScanner(out, dnf, kDNFTexts, results);
  if (docker && docker->IsAvailable()) {
    runScanner(out, *docker, kDockerTexts, results);
    // Said only when there are any, so a host without them sees the lines it always did.
    if (std::size_t skipped = docker->SkippedLocalImages(); skipped > 0) {
      say(out, "    - Skipped %d local images with no repository digest\n", skipped);
    }
  }

  cache::LocalCache localCache;
  // The stored list is about to be replaced: only the record around it is read.
  if (auto loaded = cache::LoadWithoutUpdates(context.cacheDir)) {
    localCache = std::move(*loaded);
  } else {
    say(out, "⚠️  Warning: Failed to load cache: %s\n", loaded.error().message());
  }
  localCache.UpdateScanResults(results, context.clock());
  if (cfg.IsRegistered()) {
    // The cache keeps the URL only to show it, so a password in it is never stored there.
    localCache.SetAgentInfo(cfg.AgentID, http::url::redact(cfg.ServerURL));
    localCache.SetAgentStatus("online");
  }
  if (auto saved = localCache.Save(context.cacheDir); !saved) {
    say(out, "⚠️  Warning: Failed to save cache: %s\n", saved.error().message());
  }
  say(out, "\n");
  return display::PrintScanResults(context.out, results, exportFormat, context.clock());
}

Result<bool> handleStatusCommand(const config::Config& cfg, const std::string& exportFormat,
                                 const LocalCommandContext& context) {
  if (!exportFormat.empty() && exportFormat != "json") {
    return fail(fmt::sprintf("unsupported export format: %s (supported: json)", exportFormat));
  }
  auto loaded = cache::Load(context.cacheDir);
  if (!loaded) return wrap("failed to load cache", loaded.error());
  const cache::LocalCache& c = *loaded;
  auto checkIns = cache::LoadCheckInState(context.cacheDir);
  if (!checkIns) return checkIns.error();
  const Time now = context.clock();
  // What the last local scan stored takes precedence over the configuration.
  std::string status = cfg.IsRegistered() ? "online" : "offline";
  if (!c.AgentStatus.empty()) status = c.AgentStatus;
  Time lastCheckIn = c.LastCheckIn;
  std::string lastError;
  // Once the loop has recorded a check-in, its outcome is the status of a registered agent.
  if (*checkIns) {
    const cache::CheckInState& record = **checkIns;
    lastCheckIn = record.LastSuccess;
    status = cfg.IsRegistered() ? checkInHealth(record, cfg.CheckInInterval, now) : "offline";
    if (status == "failing") lastError = record.LastError;
  }
  const std::string agentID = (c.AgentID.isNil() ? cfg.AgentID : c.AgentID).str();
  const std::string server = http::url::redact(c.ServerURL.empty() ? cfg.ServerURL : c.ServerURL);
  const system::RebootStatus reboot = system::checkRebootStatus(context.rebootRoot, cfg.HostProgramTimeLimit());
  const std::size_t waiting = cache::countWaiting(cache::GetOutboxDir(context.cacheDir));
  const display::AgentStatus shown{.agentID = agentID, .serverURL = server, .status = status,
                                   .lastCheckIn = lastCheckIn, .lastError = lastError, .lastScan = c.LastScanTime,
                                   .updateCount = c.UpdateCount, .reboot = rebootLine(reboot),
                                   .reportsWaiting = waiting};
  if (exportFormat.empty()) {
    display::PrintAgentStatus(context.out, shown, now);
    return true;
  }
  auto json = statusJSON(shown, reboot);
  if (!json) return json.error();
  (void)display::writeOutput(context.out, *json + "\n");
  return status == "online";
}

Status handleStatusCommand(const config::Config& cfg, const LocalCommandContext& context) {
  auto shown = handleStatusCommand(cfg, "", context);
  if (!shown) return shown.error();
  return ok();
}

Status handleListUpdatesCommand(const config::Config&, const std::string& exportFormat,
                                const LocalCommandContext& context) {
  auto loaded = cache::Load(context.cacheDir);
  if (!loaded) return wrap("failed to load cache", loaded.error());
  const cache::LocalCache& c = *loaded;
  std::FILE* progress = progressStream(context, exportFormat);
  if (!c.Updates || c.Updates->empty()) {
    say(progress, "📋 No cached scan results found.\n💡 Run '--scan' first to discover available updates.\n");
    return ok();
  }
  const Time now = context.clock();
  if (c.IsExpired(kStaleAfter, now)) {
    say(progress, "⚠️  Scan results are %s old. Run '--scan' for latest results.\n\n",
        display::formatElapsed(now.sub(c.LastScanTime)));
  }
  return display::PrintDetailedUpdates(context.out, c.Updates, exportFormat, now);
}

Status handleScanCommand(config::Config& cfg, const std::string& exportFormat) {
  return handleScanCommand(cfg, exportFormat, LocalCommandContext{});
}

Status handleStatusCommand(const config::Config& cfg) {
  return handleStatusCommand(cfg, LocalCommandContext{});
}

Status handleListUpdatesCommand(const config::Config& cfg, const std::string& exportFormat) {
  return handleListUpdatesCommand(cfg, exportFormat, LocalCommandContext{});
}

}  // namespace ostvane::agent
