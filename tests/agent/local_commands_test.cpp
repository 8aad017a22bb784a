// The local scan, status and list-updates commands against stub package tools on PATH and a
// cache in a temporary directory.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/local_commands.hpp"
#include "display/details.hpp"
#include "display/scan_results.hpp"
#include "support/capture_file.hpp"
#include "support/scoped_env.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::agent {
namespace {

// Runs the scan, status and list-updates commands in-process, with PATH holding only stub package
// tools and the cache under a temporary directory. Each helper passes through run(), which hands
// the command a context with a fixed clock and two captured streams and returns its status with
// both texts. A scan writes the cache that status and list read, so tests either scan first or
// plant a cache file by hand. Views are compared with what the display functions give for the same
// data, which leaves these tests to check the data chosen, the stream it goes to and the text
// around it.
const Time kNow = Time::fromUnix(1741356309, 0);  // 2025-03-07 14:05:09 UTC

// Two updates after a heading line that must not be counted; the later tests expect "Found 2 APT
// updates" from it.
constexpr const char* kAPTListing =
    "Listing... Done\n"
    "libssl3/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: 3.0.2-0ubuntu1.14]\n"
    "tzdata/jammy-updates 2025a-0ubuntu0.22.04 all [upgradable from: 2024a-0ubuntu0.22.04]\n";
// One update below a metadata line and a blank line, both of which the parser has to skip.
constexpr const char* kDNFListing =
    "Last metadata expiration check: 0:12:01 ago on Fri 07 Mar 2025 10:00:00 AM UTC.\n"
    "\n"
    "bash.x86_64                 5.2.15-5.fc39                updates\n";
// The first line of each scan, kept apart because it goes to standard output with the view but to
// standard error with an export.
constexpr const char* kScanning = "🔍 Scanning for updates...\n";

// A host with the given stub tools alone on PATH, no container engine, and a cache directory.
class LocalCommands : public ::testing::Test {
 protected:
  testing::StubPrograms stubs{testing::StubPrograms::Path::only};
  testing::TempDir scratch;
  // Points at a socket that does not exist, so a container engine running on the test machine
  // cannot add its own updates to a scan.
  testing::ScopedEnv docker{"DOCKER_HOST", "unix:///nonexistent/docker.sock"};
  // The context's clock reads this member at each call, so ages and scan times in the output are
  // exact.
  Time now = kNow;

  // Nothing creates this directory beforehand: a scan must make it, and a status or list without a
  // stored cache finds no file.
  std::string cacheDir() const { return scratch.file("var/lib/quorvel"); }

  struct Run {
    Status status;
    std::string out;
    std::string err;
  };
  template <class Command>
  Run run(Command command) {
    // The captures are nested so that both streams are open during the one call. The command runs
    // in the inner one, and its status is stored by reference because captureFile returns only the
    // text.
    Run r;
    r.out = testing::captureFile([&](std::FILE* out) {
      r.err = testing::captureFile([&](std::FILE* err) {
        // The clock refers to the fixture and the streams close with the captures, so a command
        // must not keep this context beyond its call. The scratch directory doubles as the root
        // for the reboot check, which keeps the real host's kernel and package state out of the
        // output.
        const LocalCommandContext context{
            .cacheDir = cacheDir(), .clock = [this] { return now; }, .out = out, .err = err, .rebootRoot = scratch.path()};
        r.status = command(context);
      });
    });
    return r;
  }
  // The configuration is taken by value, so nothing the handler does to it reaches the caller's
  // object.
  Run scan(config::Config cfg, const std::string& format = "") {
    return run([&](const LocalCommandContext& c) { return handleScanCommand(cfg, format, c); });
  }
  Run status(const config::Config& cfg) {
    return run([&](const LocalCommandContext& c) { return handleStatusCommand(cfg, c); });
  }
  // The list is built from the cache alone here; an unregistered configuration is enough.
  Run list(const std::string& format = "") {
    return run([&](const LocalCommandContext& c) { return handleListUpdatesCommand(config::Config{}, format, c); });
  }
  // A missing file loads as an empty cache. A load error fails the test but still returns an empty
  // cache, since ASSERT cannot be used in a function that returns a value.
  cache::LocalCache stored() {
    auto loaded = cache::Load(cacheDir());
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? *loaded : cache::LocalCache{};
  }
  // Writes the text as given, which lets tests plant truncated or odd files that the program's own
  // save would not produce.
  void storeCache(const std::string& text) { scratch.write("var/lib/quorvel/last_scan.json", text); }
};

// A registered host has an agent ID; tests for an unregistered one use a default Config, whose ID
// is nil.
config::Config registered() {
  config::Config cfg;
  cfg.AgentID = *Uuid::parse("6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f");
  cfg.Token = "access-token";
  cfg.ServerURL = "https://updates.example.test";
  return cfg;
}

// An absent list gives an empty vector, the same as a present but empty one; tests that care about
// the difference check Updates itself.
std::vector<std::string> names(const cache::UpdateList& updates) {
  std::vector<std::string> out;
  if (updates) {
    for (const auto& u : *updates) out.push_back(u.PackageType + ":" + u.PackageName);
  }
  return out;
}

// With PATH empty of tools no scanner takes part, so no progress line appears between the first
// line and the view.
TEST_F(LocalCommands, ScanOnAHostWithoutScannersShowsTheEmptyViewAndStoresNothingFound) {
  auto r = scan(config::Config{});
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.out, std::string(kScanning) + "\n" + display::formatScanResults({}, kNow));
  const auto c = stored();
  EXPECT_TRUE(c.LastScanTime.equal(kNow));
  EXPECT_EQ(c.UpdateCount, 0);
  // The list is absent rather than empty, which is also why a JSON export of such a scan prints
  // null.
  EXPECT_FALSE(c.Updates.has_value());
  EXPECT_EQ(c.AgentStatus, "");  // unregistered
  EXPECT_TRUE(c.AgentID.isNil());
}

TEST_F(LocalCommands, ScanRunsEachScannerOnceInOrderAndStoresTheirUpdates) {
  stubs.add("apt-get", "Reading package lists...\n", 100);  // its failure is ignored
  stubs.add("apt", kAPTListing);
  // dnf check-update exits with 100 when updates are available, so this status has to count as
  // success.
  stubs.answer("dnf", "check-update", kDNFListing, 100);
  // Repositories without updateinfo: no advisory names an update.
  stubs.answer("dnf", "--version", "4.14.0\n");
  // Answers are chosen by the full argument list; the advisory queries return nothing and the
  // update must survive without a severity source.
  stubs.answer("dnf", "-q updateinfo list --updates", "");
  stubs.answer("dnf", "-q updateinfo list --updates --with-cve", "");
  stubs.add("rpm", "5.2.15");
  auto r = scan(registered());
  ASSERT_TRUE(r.status) << r.status.error().message();

  const auto c = stored();
  // The results of all scanners are joined in the order they ran, APT before DNF, into one stored
  // list.
  EXPECT_EQ(names(c.Updates), (std::vector<std::string>{"apt:libssl3", "apt:tzdata", "dnf:bash"}));
  EXPECT_EQ(c.UpdateCount, 3);
  EXPECT_EQ(c.AgentStatus, "online");
  EXPECT_EQ(c.AgentID.str(), "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f");
  EXPECT_EQ(c.ServerURL, "https://updates.example.test");
  // The view is formatted from the stored list, so this also shows that what is printed and what
  // is cached are the same updates.
  EXPECT_EQ(r.out, std::string(kScanning) +
                       "  - Scanning APT packages...\n"
                       "    ✓ Found 2 APT updates\n"
                       "  - Scanning DNF packages...\n"
                       "    ✓ Found 1 DNF updates\n"
                       "\n" +
                       display::formatScanResults(*c.Updates, kNow));
  // The refresh, then the upgrade's simulation (failed by this stub: the items stay as listed).
  EXPECT_EQ(stubs.calls("apt-get"), (testing::Calls{{"update"}, {"-s", "-V", "upgrade"}}));
  EXPECT_EQ(stubs.calls("apt"), (testing::Calls{{"list", "--upgradable"}}));
  // The list of calls is exact: one update check, then the version, then the two advisory queries,
  // with nothing repeated.
  EXPECT_EQ(stubs.calls("dnf"), (testing::Calls{{"check-update"},
                                                {"--version"},
                                                {"-q", "updateinfo", "list", "--updates"},
                                                {"-q", "updateinfo", "list", "--updates", "--with-cve"}}));
}

TEST_F(LocalCommands, AFailingScannerIsAWarningAndTheOthersGoOn) {
  stubs.add("apt-get", "");
  // The listing itself fails here, unlike the failed refresh of the previous test, which is
  // ignored.
  stubs.add("apt", "E: broken\n", 1);
  // This stub gives the same listing and exit status 100 to every dnf call, the version and
  // advisory queries included; the update must still be found.
  stubs.add("dnf", kDNFListing, 100);
  stubs.add("rpm", "5.2.15");
  auto r = scan(config::Config{});
  ASSERT_TRUE(r.status) << r.status.error().message();
  // Compares only up to the first blank line, where the progress ends and the view begins.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2), std::string(kScanning) +
                                                         "  - Scanning APT packages...\n"
                                                         "    ⚠️  APT scan failed: failed to run apt list: exit status 1\n"
                                                         "  - Scanning DNF packages...\n"
                                                         "    ✓ Found 1 DNF updates\n"
                                                         "\n");
  // Nothing from the failed scanner is stored, and the scan as a whole still reports success.
  EXPECT_EQ(names(stored().Updates), std::vector<std::string>{"dnf:bash"});
}

TEST_F(LocalCommands, ScanExportsInsteadOfTheView) {
  stubs.add("apt-get", "");
  stubs.add("apt", "Listing... Done\n");  // APT finds nothing: the list stays absent
  // Standard output must hold the export alone so that it can be piped into another program.
  auto json = scan(config::Config{}, "json");
  ASSERT_TRUE(json.status);
  EXPECT_EQ(json.out, "null\n");  // the progress goes beside it, to standard error
  EXPECT_EQ(json.err, std::string(kScanning) + "  - Scanning APT packages...\n    ✓ Found 0 APT updates\n\n");

  // An unsupported format fails only after the scan has run and the cache is stored.
  stubs.add("apt", kAPTListing);
  // The error leaves standard output empty, yet the two updates below are in the cache: the format
  // is looked at last.
  auto xml = scan(config::Config{}, "xml");
  ASSERT_FALSE(xml.status);
  EXPECT_EQ(xml.status.error().message(), "unsupported export format: xml (supported: json, csv)");
  EXPECT_EQ(xml.out, "");
  EXPECT_EQ(xml.err, std::string(kScanning) + "  - Scanning APT packages...\n    ✓ Found 2 APT updates\n\n");
  EXPECT_EQ(stored().UpdateCount, 2);
}

TEST_F(LocalCommands, ScanWarnsWhenTheCacheCannotBeLoadedOrSaved) {
  // A broken cache costs a warning only, because the scan is about to replace its contents anyway.
  storeCache("{\"last_scan_time\": ");  // cut short
  auto r = scan(config::Config{});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
            std::string(kScanning) +
                "⚠️  Warning: Failed to load cache: failed to parse cache file: unexpected end of JSON input\n\n");
  EXPECT_EQ(stored().UpdateCount, 0);  // replaced by a whole file

  // A cache directory below a plain file cannot be created; the results are still shown.
  scratch.write("plain", "x");
  // Calls run() directly because scan() has no way to choose another cache directory. The context
  // is copied and only that one member changed.
  Run blocked = run([&](const LocalCommandContext& c) {
    config::Config cfg;
    LocalCommandContext inside = c;
    inside.cacheDir = scratch.file("plain/quorvel");
    return handleScanCommand(cfg, "", inside);
  });
  // Both the load and the save fail, each with its own warning ahead of the view, and the command
  // still succeeds because the results were shown.
  ASSERT_TRUE(blocked.status);
  // The cache cannot be read there either: a failure other than a missing file.
  EXPECT_EQ(blocked.out, std::string(kScanning) +
                             "⚠️  Warning: Failed to load cache: failed to read cache file: open " +
                             scratch.file("plain/quorvel/last_scan.json") + ": not a directory\n" +
                             "⚠️  Warning: Failed to save cache: failed to create cache directory: mkdir " +
                             scratch.file("plain") + ": not a directory\n\n" + display::formatScanResults({}, kNow));
}

TEST_F(LocalCommands, AnUnregisteredScanKeepsTheIdentityTheCacheHeld) {
  // The configuration passed below has no identity, so these three values can only come through
  // from the old file.
  storeCache(R"({"agent_id": "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f", "server_url": "https://old", "agent_status": "online"})");
  ASSERT_TRUE(scan(config::Config{}).status);
  const auto c = stored();
  EXPECT_EQ(c.AgentID.str(), "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f");
  EXPECT_EQ(c.ServerURL, "https://old");
  EXPECT_EQ(c.AgentStatus, "online");
}

// The list the scan replaces is not read: an update in it that no longer reads costs no warning,
// and the check-in time and identity around it are kept.
TEST_F(LocalCommands, ARepeatedScanKeepsTheRecordAroundTheListItReplaces) {
  stubs.add("apt-get", "");
  stubs.add("apt", "Listing... Done\n");
  // The size is text where a number belongs, so reading this list would fail. The scan has to keep
  // the fields around it while leaving the list unread.
  storeCache(R"({"last_check_in": "2025-03-07T10:00:00Z", "agent_id": "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f",
                 "server_url": "https://old", "update_count": 1, "updates": [{"size_bytes": "big"}],
                 "agent_status": "online"})");
  auto r = scan(config::Config{});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  const auto c = stored();
  // 1741341600 is 10:00:00 UTC on the same day, the check-in time planted above; a scan does not
  // count as a check-in.
  EXPECT_EQ(c.LastCheckIn.unixSeconds(), 1741341600);
  EXPECT_EQ(c.AgentID.str(), "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f");
  EXPECT_EQ(c.ServerURL, "https://old");
  EXPECT_EQ(c.AgentStatus, "online");
  EXPECT_EQ(c.UpdateCount, 0);
  // The old entry is gone: APT finds nothing, so the absent list replaces it instead of being
  // merged with it.
  EXPECT_FALSE(c.Updates.has_value());
}

// Values in the cache win over the configuration, and the configuration fills in those the cache
// lacks. The third case is the mixed one: the file exists but has no identity, so ID and server
// come from the configuration and the status follows from its being registered.
TEST_F(LocalCommands, StatusPrefersWhatTheLastScanStored) {
  const Uuid cachedID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  struct Case {
    const char* what;
    config::Config cfg;
    const char* cache;  // nullptr: no cache file
    std::string agentID, server, status;
  };
  const Case cases[] = {
      {"no cache, unregistered", config::Config{}, nullptr, "00000000-0000-0000-0000-000000000000", "", "offline"},
      {"no cache, registered", registered(), nullptr, "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f",
       "https://updates.example.test", "online"},
      {"cache of an unregistered scan", registered(), R"({"update_count": 0})",
       "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f", "https://updates.example.test", "online"},
      {"cache values win", config::Config{},
       R"({"agent_id": "11111111-2222-4333-8444-555555555555", "server_url": "https://cached", "agent_status": "online"})",
       cachedID.str(), "https://cached", "online"},
  };
  for (const Case& c : cases) {
    // Each case starts without a cache directory, otherwise the file of the previous case would
    // answer for a nullptr one.
    std::filesystem::remove_all(cacheDir());
    if (c.cache != nullptr) storeCache(c.cache);
    auto r = status(c.cfg);
    ASSERT_TRUE(r.status) << c.what;
    // Times and count are taken from the cache itself, so the comparison covers files with and
    // without them.
    const auto held = stored();
    // No dpkg and no needs-restarting under the scratch root: the reboot state is unknown.
    EXPECT_EQ(r.out, display::formatAgentStatus({.agentID = c.agentID, .serverURL = c.server, .status = c.status,
                                                 .lastCheckIn = held.LastCheckIn, .lastScan = held.LastScanTime,
                                                 .updateCount = held.UpdateCount,
                                                 .reboot = display::RebootLine{"unknown", {}}},
                                                kNow))
        << c.what;
  }
}

// Builds a small host tree under the scratch root: the dpkg status file is enough to make the
// check give an answer instead of "unknown", and the newest kernel image in boot is held against
// the running release.
TEST_F(LocalCommands, StatusShowsTheRebootStateOfTheHost) {
  scratch.write("var/lib/dpkg/status", "");
  // The kernel ends this file with a newline; it must be stripped or the release would not match
  // the image's name.
  scratch.write("proc/sys/kernel/osrelease", "6.1.0-9-amd64\n");
  scratch.write("boot/vmlinuz-6.1.0-9-amd64", "");
  EXPECT_THAT(status(config::Config{}).out, ::testing::HasSubstr("\x1b[1mReboot Required:\x1b[0m no\n"));
  // Release 10 is newer than 9 only when the numbers are compared as numbers. As text "10" sorts
  // before "9", and the reboot would be missed.
  scratch.write("boot/vmlinuz-6.1.0-10-amd64", "");
  EXPECT_THAT(status(config::Config{}).out,
              ::testing::HasSubstr("\x1b[1mStatus:\x1b[0m \x1b[37moffline\x1b[0m\n"
                                   "\x1b[1mReboot Required:\x1b[0m \x1b[33myes (kernel 6.1.0-9-amd64 → 6.1.0-10-amd64)\x1b[0m\n"));
}

TEST_F(LocalCommands, StatusCountsTheReportsWaitingOnlyWhenThereAreSome) {
  const std::string line = "\x1b[1mReports Waiting:\x1b[0m \x1b[33m2\x1b[0m\n";
  EXPECT_EQ(status(registered()).out.find("Reports Waiting"), std::string::npos);
  // Four files are planted and two are counted: the one set aside with the .bad ending and the
  // text file do not count as waiting reports.
  scratch.write("var/lib/quorvel/outbox/00000000000000000001-logs.json", "{}");
  scratch.write("var/lib/quorvel/outbox/00000000000000000002-updates.json", "{}");
  scratch.write("var/lib/quorvel/outbox/00000000000000000003-logs.json.bad", "{");
  scratch.write("var/lib/quorvel/outbox/notes.txt", "x");
  const std::string out = status(registered()).out;
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The line comes last in the view, followed only by the closing blank line.
  EXPECT_TRUE(out.ends_with(line + "\n")) << out;
}

TEST_F(LocalCommands, StatusShowsTheHealthTheLoopRecorded) {
  config::Config cfg = registered();
  // Sets the limit for a stale agent: three intervals of 300 seconds make 900.
  cfg.CheckInInterval = 300;
  const std::string success = "2025-03-07T13:50:09Z";  // 15 minutes before kNow: three intervals
  struct Case {
    const char* what;
    std::string state;
    config::Config cfg;
    std::string status;
    Time lastCheckIn;
    std::string lastError;
  };
  // The first two cases sit on either side of the limit: a success 900 seconds old is still
  // online, one second more is stale. A failure counts only when it is later than the last
  // success; an older one neither changes the status nor shows its error text. An unregistered
  // host is offline whatever the recorded state says.
  const Case cases[] = {
      {"within three intervals", R"({"last_success": ")" + success + R"("})", cfg, "online",
       Time::fromUnix(kNow.unixSeconds() - 900, 0), ""},
      {"older", R"({"last_success": "2025-03-07T13:50:08Z"})", cfg, "stale", Time::fromUnix(kNow.unixSeconds() - 901, 0),
       ""},
      {"never succeeded", R"({"last_failure": "2025-03-07T14:00:00Z", "last_error": "connection refused"})", cfg,
       "failing", Time{}, "connection refused"},
      {"failed after a success",
       R"({"last_success": ")" + success + R"(", "last_failure": "2025-03-07T14:00:00Z", "last_error": "HTTP 502"})", cfg,
       "failing", Time::fromUnix(kNow.unixSeconds() - 900, 0), "HTTP 502"},
      {"succeeded after a failure",
       R"({"last_success": ")" + success + R"(", "last_failure": "2025-03-07T13:00:00Z", "last_error": "HTTP 502"})", cfg,
       "online", Time::fromUnix(kNow.unixSeconds() - 900, 0), ""},
      {"not registered", R"({"last_failure": "2025-03-07T14:00:00Z", "last_error": "x"})", config::Config{}, "offline",
       Time{}, ""},
  };
  for (const Case& c : cases) {
    // Only the check-in state file is planted, so no scan cache can supply a status or a check-in
    // time of its own.
    std::filesystem::remove_all(cacheDir());
    scratch.write("var/lib/quorvel/checkin_state.json", c.state);
    auto r = status(c.cfg);
    ASSERT_TRUE(r.status) << c.what << ": " << r.status.error().message();
    const std::string id = c.cfg.AgentID.str();
    // No dpkg and no needs-restarting under the scratch root: the reboot state is unknown.
    EXPECT_EQ(r.out, display::formatAgentStatus({.agentID = id, .serverURL = c.cfg.ServerURL, .status = c.status,
                                                 .lastCheckIn = c.lastCheckIn, .lastError = c.lastError,
                                                 .reboot = display::RebootLine{"unknown", {}}},
                                                kNow))
        << c.what;
    // The comparison above uses the same formatter on both sides; this one looks at the text
    // itself and ties the error line to the cases that expect it.
    EXPECT_EQ(r.out.find("Last Error") != std::string::npos, !c.lastError.empty()) << c.what;
  }
}

// For a scan a damaged cache is only a warning, but these two commands have nothing else to show,
// so they fail and print nothing.
TEST_F(LocalCommands, StatusAndListFailOnACacheThatCannotBeParsed) {
  storeCache("{\"updates\": [");
  auto s = status(config::Config{});
  ASSERT_FALSE(s.status);
  EXPECT_EQ(s.status.error().message(), "failed to load cache: failed to parse cache file: unexpected end of JSON input");
  // The parse error stays attached as the cause, not just copied into the message.
  ASSERT_NE(s.status.error().cause(), nullptr);
  EXPECT_EQ(s.out, "");
  auto l = list("json");
  ASSERT_FALSE(l.status);
  // The same message as for status, and the json format makes no difference since loading fails
  // before any export.
  EXPECT_EQ(l.status.error().message(), s.status.error().message());
  EXPECT_EQ(l.out, "");
}

TEST_F(LocalCommands, ListWithoutCachedUpdatesPrintsTheNoResultsText) {
  const std::string noResults = "📋 No cached scan results found.\n💡 Run '--scan' first to discover available updates.\n";
  // No file, a null list and an empty list are treated alike. The last one claims five updates in
  // its count, which shows that the list decides and not the count.
  const char* caches[] = {nullptr, R"({"updates": null})", R"({"update_count": 5, "updates": []})"};
  for (const char* text : caches) {
    std::filesystem::remove_all(cacheDir());
    if (text != nullptr) storeCache(text);
    // Even the unsupported xml succeeds here: with nothing to export the format is never checked.
    for (const char* format : {"", "json", "xml"}) {
      auto r = list(format);
      ASSERT_TRUE(r.status) << format;
      // Beside an export format the text is a warning: standard output stays empty.
      const bool exporting = *format != '\0';
      EXPECT_EQ(r.out, exporting ? "" : noResults) << (text ? text : "no file") << " " << format;
      EXPECT_EQ(r.err, exporting ? noResults : "") << (text ? text : "no file") << " " << format;
    }
  }
}

TEST_F(LocalCommands, ListWarnsAboutStaleResultsAheadOfTheDetailsOrBesideTheExport) {
  // Carries only four fields; the CSV row below shows the rest as three empty columns and a size
  // of 0.
  const std::string item = R"({"package_type": "apt", "package_name": "curl", "current_version": "1", "available_version": "2"})";
  auto cacheScannedAt = [&](const std::string& when) {
    storeCache(R"({"last_scan_time": ")" + when + R"(", "update_count": 1, "updates": [)" + item + "]}");
  };
  const std::string csv =
      "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,SizeBytes\n"
      "apt,curl,1,2,,,,0\n";
  struct Case {
    const char* scanned;
    const char* warning;  // empty: fresh enough
  };
  // The warning starts beyond 24 hours and counts whole days: 25 hours give 1. The fourth time
  // carries an offset and is 13:05:08 UTC, three days and about an hour back. For year 1 the age
  // stops at the largest 64-bit nanosecond count, about 9.22e18, which is 106751 full days.
  const Case cases[] = {
      {"2025-03-07T13:05:09Z", ""},
      {"2025-03-06T14:05:09Z", ""},  // exactly 24 hours
      {"2025-03-06T13:05:09Z", "⚠️  Scan results are 1 days old. Run '--scan' for latest results.\n\n"},
      {"2025-03-04T14:05:08+01:00", "⚠️  Scan results are 3 days old. Run '--scan' for latest results.\n\n"},
      // Year 1: the age saturates at the longest duration instead of overflowing.
      {"0001-01-01T00:00:00Z", "⚠️  Scan results are 106751 days old. Run '--scan' for latest results.\n\n"},
  };
  for (const Case& c : cases) {
    cacheScannedAt(c.scanned);
    auto details = list();
    ASSERT_TRUE(details.status) << c.scanned;
    // For the view the warning is part of standard output and comes first; for the export it moves
    // to standard error, so the CSV stays the same however old the scan is.
    EXPECT_EQ(details.out, c.warning + display::formatDetailedUpdates(*stored().Updates, kNow)) << c.scanned;
    EXPECT_EQ(details.err, "");
    auto exported = list("csv");
    ASSERT_TRUE(exported.status) << c.scanned;
    EXPECT_EQ(exported.out, csv) << c.scanned;
    EXPECT_EQ(exported.err, c.warning) << c.scanned;
  }
  // The cache of the last case still holds one update, so this time the format is reached and
  // rejected, unlike with an empty list.
  auto xml = list("xml");
  ASSERT_FALSE(xml.status);
  EXPECT_EQ(xml.status.error().message(), "unsupported export format: xml (supported: json, csv)");
}

}  // namespace
}  // namespace ostvane::agent
