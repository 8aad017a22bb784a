/*
 * Maps the API's records to JSON objects and back, key by key. encode picks the write overload for
 * a record and decode the read overload, and records holding other records call the inner type's
 * overload in turn. Writers append to a shared json::Writer, so each must leave exactly one
 * complete value behind. Readers run their reads in sequence without checking each one; the reader
 * object keeps the error and its status is returned at the end.
 */
#include "client/records.hpp"

#include <fmt/printf.h>

namespace ostvane::client {
namespace {

// Far more than a server queues for one agent between two check-ins; each command costs at
// least a log line and usually a report, so this also bounds the work one reply can ask for.
constexpr std::size_t kMaxCommandsPerReply = 1000;

}  // namespace

// Every key is written, even for an empty field. The names must stay the same as in the reader of
// this record below, or an item written here would not be read back whole.
void write(json::Writer& w, const UpdateReportItem& item) {
  w.beginObject();
  w.key("package_type").string(item.PackageType);
  w.key("package_name").string(item.PackageName);
  w.key("package_description").string(item.PackageDescription);
  w.key("current_version").string(item.CurrentVersion);
  w.key("available_version").string(item.AvailableVersion);
  w.key("severity").string(item.Severity);
  w.key("cve_list").list(item.CVEList);
  w.key("kb_id").string(item.KBID);
  w.key("repository_source").string(item.RepositorySource);
  w.key("size_bytes").integer(item.SizeBytes);
  w.key("metadata").map(item.Metadata);
  w.endObject();
}

void write(json::Writer& w, const UpdateReport& report) {
  w.beginObject();
  w.key("command_id").string(report.CommandID);
  w.key("timestamp").time(report.Timestamp);
  w.key("updates");
  // Calls the overload for an optional list, which supplies the value the key is waiting for, be
  // it an array or null.
  write(w, report.Updates);
  w.endObject();
}

// Keeps two cases apart: an absent list becomes null, while a list that is present but empty
// becomes [].
void write(json::Writer& w, const std::optional<std::vector<UpdateReportItem>>& updates) {
  if (!updates) {
    w.null();
    return;
  }
  w.beginArray();
  for (const UpdateReportItem& item : *updates) write(w, item);
  w.endArray();
}

void write(json::Writer& w, const SystemMetrics& metrics) {
  w.beginObject();
  w.omitEmpty("cpu_percent", metrics.CPUPercent);
  w.omitEmpty("memory_percent", metrics.MemoryPercent);
  w.omitEmpty("memory_used_gb", metrics.MemoryUsedGB);
  w.omitEmpty("memory_total_gb", metrics.MemoryTotalGB);
  w.omitEmpty("disk_used_gb", metrics.DiskUsedGB);
  w.omitEmpty("disk_total_gb", metrics.DiskTotalGB);
  w.omitEmpty("disk_percent", metrics.DiskPercent);
  w.omitEmpty("uptime", metrics.Uptime);
  w.omitEmpty("version", metrics.Version);
  w.omitEmpty("metadata", metrics.Metadata);
  w.endObject();
}

// Uses key throughout instead of omitEmpty, so an exit code of 0 or an empty output is stated
// explicitly.
void write(json::Writer& w, const LogReport& log) {
  w.beginObject();
  w.key("command_id").string(log.CommandID);
  w.key("action").string(log.Action);
  w.key("result").string(log.Result);
  w.key("stdout").string(log.Stdout);
  w.key("stderr").string(log.Stderr);
  w.key("exit_code").integer(log.ExitCode);
  w.key("duration_seconds").integer(log.DurationSeconds);
  w.endObject();
}

// The flags and numbers are written in any case, so success false, exit code 0 and is_dry_run
// false stay visible; texts and lists go through omitEmpty.
void write(json::Writer& w, const InstallResult& result) {
  w.beginObject();
  w.key("success").boolean(result.Success);
  w.omitEmpty("error_message", result.ErrorMessage);
  w.omitEmpty("stdout", result.Stdout);
  w.omitEmpty("stderr", result.Stderr);
  w.key("exit_code").integer(result.ExitCode);
  w.key("duration_seconds").integer(result.DurationSeconds);
  w.omitEmpty("action", result.Action);
  w.omitEmpty("packages_installed", result.PackagesInstalled);
  w.omitEmpty("containers_updated", result.ContainersUpdated);
  w.omitEmpty("dependencies", result.Dependencies);
  w.key("is_dry_run").boolean(result.IsDryRun);
  w.endObject();
}

void write(json::Writer& w, const DependencyReport& report) {
  w.beginObject();
  w.key("package_name").string(report.PackageName);
  w.key("package_type").string(report.PackageType);
  w.key("dependencies").list(report.Dependencies);
  w.key("update_id").string(report.UpdateID);
  // Key and value are written together or not at all, since a key without a value would break the
  // object.
  if (report.DryRunResult) {
    w.key("dry_run_result");
    write(w, *report.DryRunResult);
  }
  w.endObject();
}

void write(json::Writer& w, const SystemInfoReport& report) {
  w.beginObject();
  w.key("timestamp").time(report.Timestamp);
  w.omitEmpty("cpu_model", report.CPUModel);
  w.omitEmpty("cpu_cores", report.CPUCores);
  w.omitEmpty("cpu_threads", report.CPUThreads);
  w.omitEmpty("memory_total", report.MemoryTotal);
  w.omitEmpty("disk_total", report.DiskTotal);
  w.omitEmpty("disk_used", report.DiskUsed);
  w.omitEmpty("ip_address", report.IPAddress);
  w.omitEmpty("processes", report.Processes);
  w.omitEmpty("uptime", report.Uptime);
  w.omitEmpty("metadata", report.Metadata);
  w.endObject();
}

void write(json::Writer& w, const RegisterRequest& request) {
  w.beginObject();
  w.key("hostname").string(request.Hostname);
  w.key("os_type").string(request.OSType);
  w.key("os_version").string(request.OSVersion);
  w.key("os_architecture").string(request.OSArchitecture);
  w.key("agent_version").string(request.AgentVersion);
  // Written by hand as a nested object. The map iterates in key order, so equal metadata gives
  // equal text, and the two endObject calls close the inner and then the outer object.
  w.key("metadata").beginObject();
  for (const auto& [name, value] : request.Metadata) w.key(name).string(value);
  w.endObject();
  w.endObject();
}

void write(json::Writer& w, const TokenRenewalRequest& request) {
  w.beginObject();
  w.key("agent_id").uuid(request.AgentID);
  w.key("refresh_token").string(request.RefreshToken);
  w.endObject();
}

// On failure out may already hold some of the fields, so it must not be used unless the status is
// good; decode discards the record in that case.
Status read(const json::Document& value, UpdateReportItem& out) {
  json::ObjectReader r(value);
  r.read("package_type", out.PackageType);
  r.read("package_name", out.PackageName);
  r.read("package_description", out.PackageDescription);
  r.read("current_version", out.CurrentVersion);
  r.read("available_version", out.AvailableVersion);
  r.read("severity", out.Severity);
  r.read("cve_list", out.CVEList);
  r.read("kb_id", out.KBID);
  r.read("repository_source", out.RepositorySource);
  r.read("size_bytes", out.SizeBytes);
  r.read("metadata", out.Metadata);
  return r.status();
}

Status read(const json::Document& value, Command& out) {
  json::ObjectReader r(value);
  r.read("id", out.ID);
  r.read("type", out.Type);
  r.read("params", out.Params);
  return r.status();
}

Status read(const json::Document& value, CommandsResponse& out) {
  json::ObjectReader r(value);
  // Counts before readList builds any Command, so an oversized list is turned down early: 1,000
  // commands pass, 1,001 fail the reply. A value that is not an array is left for readList to
  // judge.
  if (const json::Document* commands = r.find("commands");
      commands != nullptr && r.ok() && commands->isArray() && commands->items().size() > kMaxCommandsPerReply) {
    r.fail(Error(fmt::sprintf("too many commands in one reply: %d, the limit is %d", commands->items().size(),
                              kMaxCommandsPerReply)));
  }
  r.readList("commands", "[]client.Command", out.Commands, read);
  // Skipped after an earlier failure, so that the first error is the one reported. Without this
  // key RapidPolling stays unset.
  if (const json::Document* polling = r.find("rapid_polling"); polling != nullptr && r.ok()) {
    // The nested object gets its own reader with its own error state, filling a local config
    // first. out receives it only when both fields were read, never half filled.
    json::ObjectReader pr(*polling);
    RapidPollingConfig config;
    pr.read("enabled", config.Enabled);
    pr.read("until", config.Until);
    if (pr.ok()) {
      out.RapidPolling = std::move(config);
    } else {
      // The inner error must be handed to the outer reader, because only r's status is returned.
      r.fail(pr.error());
    }
  }
  return r.status();
}

Status read(const json::Document& value, RegisterResponse& out) {
  json::ObjectReader r(value);
  r.read("agent_id", out.AgentID);
  r.read("token", out.Token);
  r.read("refresh_token", out.RefreshToken);
  r.read("config", out.Config);
  return r.status();
}

// Takes only the token; a refresh token in the reply would go unnoticed here.
Status read(const json::Document& value, TokenRenewalResponse& out) {
  json::ObjectReader r(value);
  r.read("token", out.Token);
  return r.status();
}

}  // namespace ostvane::client
