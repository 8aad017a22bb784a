#pragma once
// The records exchanged with the management server, and their JSON forms.
// UpdateReportItem is also the agent's general record of one available update (scanners,
// cache, display).

#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"

namespace ostvane::client {

struct UpdateReportItem {
  std::string PackageType;
  std::string PackageName;
  std::string PackageDescription;
  std::string CurrentVersion;
  std::string AvailableVersion;
  std::string Severity;
  json::StringList CVEList;  // null when the scanner gives none
  std::string KBID;
  std::string RepositorySource;
  std::int64_t SizeBytes = 0;
  json::AnyMap Metadata;
};

struct UpdateReport {
  std::string CommandID;
  Time Timestamp;
  std::optional<std::vector<UpdateReportItem>> Updates;  // absent: written as null
};

struct Command {
  std::string ID;
  std::string Type;
  json::AnyMap Params;
};

struct RapidPollingConfig {
  bool Enabled = false;
  std::string Until;
};

struct CommandsResponse {
  std::vector<Command> Commands;
  std::optional<RapidPollingConfig> RapidPolling;
};

struct SystemMetrics {
  double CPUPercent = 0;
  double MemoryPercent = 0;
  double MemoryUsedGB = 0;
  double MemoryTotalGB = 0;
  double DiskUsedGB = 0;
  double DiskTotalGB = 0;
  double DiskPercent = 0;
  std::string Uptime;
  std::string Version;
  json::AnyMap Metadata;
};

struct LogReport {
  std::string CommandID;
  std::string Action;
  std::string Result;
  std::string Stdout;
  std::string Stderr;
  std::int64_t ExitCode = 0;
  std::int64_t DurationSeconds = 0;
};

struct InstallResult {
  bool Success = false;
  std::string ErrorMessage;
  std::string Stdout;
  std::string Stderr;
  std::int64_t ExitCode = 0;
  std::int64_t DurationSeconds = 0;
  std::string Action;
  json::StringList PackagesInstalled;
  json::StringList ContainersUpdated;
  json::StringList Dependencies;
  bool IsDryRun = false;
};

struct DependencyReport {
  std::string PackageName;
  std::string PackageType;
  json::StringList Dependencies;  // null when none
  std::string UpdateID;
  std::optional<InstallResult> DryRunResult;
};

struct SystemInfoReport {
  Time Timestamp;
  std::string CPUModel;
  std::int64_t CPUCores = 0;
  std::int64_t CPUThreads = 0;
  std::uint64_t MemoryTotal = 0;
  std::uint64_t DiskTotal = 0;
  std::uint64_t DiskUsed = 0;
  std::string IPAddress;
  std::int64_t Processes = 0;
  std::string Uptime;
  json::AnyMap Metadata;
};

struct RegisterRequest {
  std::string Hostname;
  std::string OSType;
  std::string OSVersion;
  std::string OSArchitecture;
  std::string AgentVersion;
  std::map<std::string, std::string> Metadata;  // always written, {} when empty
};

struct RegisterResponse {
  Uuid AgentID;
  std::string Token;
  std::string RefreshToken;
  json::AnyMap Config;
};

struct TokenRenewalRequest {
  Uuid AgentID;
  std::string RefreshToken;
};

struct TokenRenewalResponse {
  std::string Token;
};

// Writers append one record as a JSON value (compact or indented, per the writer).
void write(json::Writer& w, const UpdateReportItem& item);
void write(json::Writer& w, const UpdateReport& report);
void write(json::Writer& w, const SystemMetrics& metrics);
void write(json::Writer& w, const LogReport& log);
void write(json::Writer& w, const InstallResult& result);
void write(json::Writer& w, const DependencyReport& report);
void write(json::Writer& w, const SystemInfoReport& report);
void write(json::Writer& w, const RegisterRequest& request);
void write(json::Writer& w, const TokenRenewalRequest& request);
// A list of updates as an array, or null when absent (the report and the cache file).
void write(json::Writer& w, const std::optional<std::vector<UpdateReportItem>>& updates);

// The room a body starts with: a large report is written without copying it as it grows.
template <class Record>
std::size_t bodyReserve(const Record&) {
  return 1024;  // the largest small body (the inventory) fits
}
inline std::size_t bodyReserve(const UpdateReport& report) {
  return 256 + 512 * (report.Updates ? report.Updates->size() : 0);
}

// Compact body of one record.
template <class Record>
Result<std::string> encode(const Record& record) {
  json::Writer w(json::Writer::Style::compact, bodyReserve(record));
  write(w, record);
  return w.finish();
}

// Readers of a parsed JSON value (the reading rules of the API).
Status read(const json::Document& value, UpdateReportItem& out);
Status read(const json::Document& value, Command& out);
Status read(const json::Document& value, CommandsResponse& out);
Status read(const json::Document& value, RegisterResponse& out);
Status read(const json::Document& value, TokenRenewalResponse& out);

// The first JSON value of a reply body into a record. A check-in reply carries at most 1,000
// commands. Running out of memory fails the reply like any unreadable one.
template <class Record>
Result<Record> decode(std::string_view body) {
  try {
    auto doc = json::parseFirst(body);
    if (!doc) return doc.error();
    Record record;
    if (auto status = read(*doc, record); !status) return status.error();
    return record;
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to read a reply of " + std::to_string(body.size()) + " bytes");
  }
}

}  // namespace ostvane::client
