// The built agent's -scan, -status and -list-updates in a private mount namespace, with stub
// package tools alone on PATH; each later command reads the cache the scan stored.

#include <gtest/gtest.h>

#include <csignal>

#include "platform/process.hpp"
#include "platform/time.hpp"
#include "support/mount_namespace.hpp"
#include "support/process_state.hpp"
#include "support/stub_programs.hpp"
#include "support/temp_dir.hpp"

namespace ostvane::testing {
namespace {

// Each command runs in a namespace of its own, so nothing a scan writes reaches the next command
// by itself. agent() reads the cache file back out of one run, cacheOf() turns it into a file to
// place, and the test hands that to the following run. The stubs report two APT updates and one
// DNF update, which is why a total of 3 keeps coming back in the expectations. An empty bin
// directory gives the opposite case, a host with no package tools, and a few tests place a
// hand-written cache or configuration instead of a scanned one.
constexpr const char* kCachePath = "/var/lib/quorvel/last_scan.json";
constexpr const char* kScanning = "🔍 Scanning for updates...\n";
// Eight columns. pythonReads takes the width of this row as the width of each row after it.
constexpr const char* kCSVHeader =
    "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,SizeBytes\n";
// The counts follow from stubPackageTools, so the two must change together. Some tests compare
// this text with the whole of standard error, not just its start.
constexpr const char* kProgress =
    "🔍 Scanning for updates...\n"
    "  - Scanning APT packages...\n"
    "    ✓ Found 2 APT updates\n"
    "  - Scanning DNF packages...\n"
    "    ✓ Found 1 DNF updates\n"
    "\n";

// Searching backwards from position 0 can match only at the very start, so the rest of a long
// output is not searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether python3 reads the text as JSON (json.tool) or as CSV rows of the header's width.
bool pythonReads(const std::string& reader, const std::string& text) {
  // Must live until python3 has ended, since the export is handed over by path.
  testing::TempDir dir;
  const std::string path = dir.write("export", text);
  // newline='' leaves line breaks to the csv module, as it requires for breaks inside quoted
  // fields. A header without any data row fails too, because more than one row is asked for.
  const std::string csv =
      "import csv,sys\nrows=list(csv.reader(open(sys.argv[1], newline='')))\n"
      "sys.exit(0 if len(rows) > 1 and all(len(r) == len(rows[0]) for r in rows) else 1)\n";
  // Any reader other than "json" means CSV. After -c, sys.argv[1] is the path.
  const process::Command command{.argv = reader == "json" ? std::vector<std::string>{"python3", "-m", "json.tool", path}
                                                          : std::vector<std::string>{"python3", "-c", csv, path}};
  auto ran = process::run(command);
  // Also false when python3 could not be started, so on a host without it the export tests fail
  // and are not skipped.
  return ran && ran->exit.success();
}

// GoogleTest builds a new fixture for each test, so stubs added or overridden in one test do not
// carry over to another.
class LocalCommandsEndToEnd : public ::testing::Test {
 protected:
  testing::StubPrograms stubs;
  // Nothing is ever put here: as PATH it makes the agent find no package tool.
  testing::TempDir emptyBin;

  void stubPackageTools() {
    stubs.add("apt-get", "");
    // The first line is a heading and counts as no update. From the second the agent must take
    // libssl3, with 3.0.2-0ubuntu1.14 installed and 3.0.2-0ubuntu1.15 available, although apt
    // prints the new version first.
    stubs.add("apt", "Listing... Done\n"
                     "libssl3/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: 3.0.2-0ubuntu1.14]\n"
                     "tzdata/jammy-updates 2025a-0ubuntu0.22.04 all [upgradable from: 2024a-0ubuntu0.22.04]\n");
    // dnf check-update exits with 100 when updates are available, so this status is no failure.
    // Only the bash line is a package; the metadata line and the blank one must not be counted.
    stubs.answer("dnf", "check-update", "Last metadata expiration check: 0:12:01 ago.\n\nbash.x86_64   5.2.15-5.fc39   updates\n", 100);
    // Repositories without updateinfo: no advisory names an update.
    stubs.answer("dnf", "--version", "4.14.0\n");
    stubs.answer("dnf", "-q updateinfo list --updates", "");
    stubs.answer("dnf", "-q updateinfo list --updates --with-cve", "");
    // dnf lists only the available version; the 5.2.15 shown as bash's current version comes from
    // here.
    stubs.add("rpm", "5.2.15");
  }

  // Runs the agent with only the given directory on PATH and no container engine.
  NamespaceResult agent(std::vector<std::string> args, const std::string& path,
                        std::vector<PlacedFile> files = {}, std::vector<std::string> env = {}) {
    NamespaceRun run;
    run.argv = {OSTVANE_AGENT_BINARY};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = {"PATH=" + path, "DOCKER_HOST=unix:///nonexistent/docker.sock", "TZ=UTC"};
    // Added after the fixed entries without a check for duplicates, so a test passes only
    // variables not set above.
    run.env.insert(run.env.end(), env.begin(), env.end());
    // Whatever the host keeps there must not be seen: only what a test places or a run stores.
    run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
    // Files are placed after the removals, so a cache or configuration under a removed directory
    // is still seen.
    run.files = std::move(files);
    // A path that does not exist after the run gets no entry, and file() then returns null. The
    // directory is read back for its mode.
    run.readBack = {kCachePath, "/var/lib/quorvel"};
    auto result = runInNamespace(run);
    EXPECT_TRUE(result) << result.error().message();
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed run is recorded
    // above and the test goes on with an empty result.
    return result ? *result : NamespaceResult{};
  }

  // When the scan stored nothing, the failure is recorded here and the next command gets an empty
  // cache file, so no null pointer is followed.
  static PlacedFile cacheOf(const NamespaceResult& scan) {
    const ReadBackEntry* stored = scan.file(kCachePath);
    EXPECT_NE(stored, nullptr);
    return {kCachePath, stored ? stored->content : "", 0600};
  }
};

TEST_F(LocalCommandsEndToEnd, ScanStoresWhatStatusAndListUpdatesShow) {
  stubPackageTools();
  const auto scan = agent({"-scan"}, stubs.binDir());
  EXPECT_EQ(scan.exit.status, 0) << scan.err;
  EXPECT_EQ(scan.err, "");
  // Without -export the progress shares standard output with the report and comes first, hence the
  // empty standard error above.
  EXPECT_TRUE(startsWith(scan.out, std::string(kProgress) + "\x1b[1m\x1b[31m🚩 Ostvane Update Scan Results\x1b[0m\n"))
      << scan.out;
  // The DNF update has no line of its own and is counted under Other: 3 = 2 + 1.
  EXPECT_TRUE(contains(scan.out, "  Total updates: \x1b[1m\x1b[33m3\x1b[0m\n  APT packages: \x1b[1m\x1b[36m2\x1b[0m\n"
                                 "  Other: \x1b[1m\x1b[36m1\x1b[0m\n"))
      << scan.out;
  const ReadBackEntry* stored = scan.file(kCachePath);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->mode, 0600u);
  // The agent made this directory itself, since agent() removes it beforehand. A stored file
  // implies its directory, so the assertion on stored covers this pointer too.
  EXPECT_EQ(scan.file("/var/lib/quorvel")->mode, 0755u);
  EXPECT_TRUE(contains(stored->content, "\"update_count\": 3,")) << stored->content;
  // The brace in the pattern pins agent_status as the last field. It is empty because no
  // configuration was placed.
  EXPECT_TRUE(contains(stored->content, "\"agent_status\": \"\"\n}")) << stored->content;

  const auto status = agent({"-status"}, stubs.binDir(), {cacheOf(scan)});
  EXPECT_EQ(status.exit.status, 0) << status.err;
  // The empty agent_status of the cache is shown as offline.
  EXPECT_TRUE(contains(status.out, "\x1b[1mStatus:\x1b[0m \x1b[37moffline\x1b[0m\n")) << status.out;
  EXPECT_TRUE(contains(status.out, "\x1b[1mLast Check-in:\x1b[0m \x1b[33mNever\x1b[0m\n")) << status.out;
  // The age is in whole seconds and the clock may tick over between the two runs, so 0 and 1 both
  // pass.
  EXPECT_TRUE(contains(status.out, "\x1b[1mLast Scan:\x1b[0m 0 seconds ago\n") ||
              contains(status.out, "\x1b[1mLast Scan:\x1b[0m 1 seconds ago\n"))
      << status.out;
  EXPECT_TRUE(contains(status.out, "\x1b[1mUpdates Found:\x1b[0m \x1b[33m3\x1b[0m\n")) << status.out;

  const auto list = agent({"-list-updates"}, stubs.binDir(), {cacheOf(scan)});
  EXPECT_EQ(list.exit.status, 0) << list.err;
  EXPECT_TRUE(startsWith(list.out, "\x1b[1m\x1b[35m🔍 Detailed Update Information\x1b[0m\n")) << list.out;
  EXPECT_TRUE(contains(list.out, "\x1b[1mPackage:\x1b[0m libssl3\n")) << list.out;
  EXPECT_TRUE(contains(list.out, "\x1b[1m\x1b[33mUpdate #3\x1b[0m\n")) << list.out;
  EXPECT_FALSE(contains(list.out, "Update #4")) << list.out;

  // The format name is accepted in upper case as well.
  const auto csv = agent({"-list-updates", "-export=CSV"}, stubs.binDir(), {cacheOf(scan)});
  EXPECT_EQ(csv.exit.status, 0) << csv.err;
  EXPECT_TRUE(startsWith(csv.out, std::string(kCSVHeader) + "apt,libssl3,3.0.2-0ubuntu1.14,3.0.2-0ubuntu1.15,"))
      << csv.out;
}

TEST_F(LocalCommandsEndToEnd, ScanExportsAloneOnStandardOutput) {
  stubPackageTools();
  const auto json = agent({"-scan", "-export=json"}, stubs.binDir());
  EXPECT_EQ(json.exit.status, 0) << json.err;
  EXPECT_EQ(json.err, kProgress);  // progress moves to standard error
  ASSERT_TRUE(startsWith(json.out, "[\n  {\n    \"package_type\": \"apt\",\n")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n  }\n]\n")) << json.out;
  EXPECT_TRUE(pythonReads("json", json.out)) << json.out;

  // The same option spelled with two dashes and with its value as a separate argument.
  const auto csv = agent({"-scan", "--export", "csv"}, stubs.binDir());
  EXPECT_EQ(csv.exit.status, 0) << csv.err;
  EXPECT_EQ(csv.err, kProgress);
  EXPECT_TRUE(startsWith(csv.out, std::string(kCSVHeader) + "apt,libssl3,")) << csv.out;
  EXPECT_TRUE(contains(csv.out, "\ndnf,bash,5.2.15,5.2.15-5.fc39,")) << csv.out;
  EXPECT_TRUE(pythonReads("csv", csv.out)) << csv.out;

  // A scan that exports still stores its cache, so its result can feed this command.
  const auto list = agent({"-list-updates", "-export", "csv"}, stubs.binDir(), {cacheOf(csv)});
  EXPECT_EQ(list.exit.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_TRUE(pythonReads("csv", list.out)) << list.out;

  // An unsupported format fails the command, after the scan has been stored.
  const auto xml = agent({"-scan", "-export=xml"}, stubs.binDir());
  EXPECT_EQ(xml.exit.status, 1);
  EXPECT_EQ(xml.out, "");
  EXPECT_TRUE(startsWith(xml.err, kProgress)) << xml.err;
  // Only the end is compared, as the progress comes first. The error text follows the label's
  // colon without a space.
  EXPECT_TRUE(xml.err.ends_with(" Scan failed:unsupported export format: xml (supported: json, csv)\n")) << xml.err;
  ASSERT_NE(xml.file(kCachePath), nullptr);
  EXPECT_TRUE(contains(xml.file(kCachePath)->content, "\"update_count\": 3,"));
}

// The APT scan's warning goes where progress goes: an export stays alone on standard output.
TEST_F(LocalCommandsEndToEnd, AScanWarningStaysOffTheExport) {
  stubPackageTools();
  stubs.answer("apt-get", "update", "");
  // Only the simulated upgrade fails, with the status apt-get uses for errors. The scan must still
  // exit with 0 and export valid JSON.
  stubs.answer("apt-get", "-s -V upgrade", "", 100);
  const auto json = agent({"-scan", "-export=json"}, stubs.binDir());
  EXPECT_EQ(json.exit.status, 0) << json.err;
  EXPECT_TRUE(pythonReads("json", json.out)) << json.out;
  EXPECT_NE(json.err.find("Warning: Failed to learn which APT updates an upgrade would install: "), std::string::npos)
      << json.err;
}

TEST_F(LocalCommandsEndToEnd, NoColorTakesOutEveryEscapeSequence) {
  stubPackageTools();
  const auto scan = agent({"-scan"}, stubs.binDir(), {}, {"NO_COLOR=1"});
  EXPECT_EQ(scan.exit.status, 0) << scan.err;
  EXPECT_TRUE(startsWith(scan.out, std::string(kProgress) + "🚩 Ostvane Update Scan Results\n")) << scan.out;
  EXPECT_TRUE(contains(scan.out, "  Total updates: 3\n  APT packages: 2\n")) << scan.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-status"}, {"-list-updates"}}) {
    // The scan above used 1 and these runs use yes: the setting does not depend on one particular
    // value.
    const auto shown = agent(args, stubs.binDir(), {cacheOf(scan)}, {"NO_COLOR=yes"});
    EXPECT_EQ(shown.exit.status, 0) << shown.err;
    // Without this check a command that printed nothing would pass the search for escape
    // sequences.
    EXPECT_NE(shown.out, "");
    EXPECT_FALSE(contains(shown.out, "\x1b")) << shown.out;
  }
  EXPECT_FALSE(contains(scan.out, "\x1b")) << scan.out;
  // Set but empty: the colours stay.
  const auto empty = agent({"-status"}, stubs.binDir(), {cacheOf(scan)}, {"NO_COLOR="});
  EXPECT_TRUE(contains(empty.out, "\x1b[1mLast Scan:\x1b[0m ")) << empty.out;
}

TEST_F(LocalCommandsEndToEnd, AHostWithoutScanners) {
  const auto scan = agent({"-scan"}, emptyBin.path());
  EXPECT_EQ(scan.exit.status, 0) << scan.err;
  // With no scanner found, the blank line that ends the progress follows the first line directly.
  EXPECT_TRUE(startsWith(scan.out, std::string(kScanning) + "\n\x1b[1m\x1b[31m🚩 Ostvane Update Scan Results")) << scan.out;
  EXPECT_TRUE(scan.out.ends_with("\n\n\x1b[1m\x1b[32m✅ No updates available - system is up to date!\x1b[0m\n")) << scan.out;
  ASSERT_NE(scan.file(kCachePath), nullptr);
  // No updates are stored as null, not as an empty array, and the JSON export below prints the
  // same null.
  EXPECT_TRUE(contains(scan.file(kCachePath)->content, "\"updates\": null,"));

  const auto json = agent({"-scan", "-export=json"}, emptyBin.path());
  EXPECT_EQ(json.exit.status, 0) << json.err;
  EXPECT_EQ(json.out, "null\n");
  EXPECT_EQ(json.err, std::string(kScanning) + "\n");

  // A cache whose updates are null counts as no results, although a scan did run. That is no
  // error: the hint goes to standard error and the exit status stays 0.
  const auto list = agent({"-list-updates", "-export=json"}, emptyBin.path(), {cacheOf(scan)});
  EXPECT_EQ(list.exit.status, 0) << list.err;
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "📋 No cached scan results found.\n💡 Run '--scan' first to discover available updates.\n");

  // Never scanned: the configuration's identity, Never twice.
  const auto status = agent({"-status"}, emptyBin.path());
  EXPECT_EQ(status.exit.status, 0) << status.err;
  EXPECT_TRUE(contains(status.out, "\x1b[1mAgent ID:\x1b[0m 00000000-0000-0000-0000-000000000000\n")) << status.out;
  EXPECT_TRUE(contains(status.out, "\x1b[1mLast Scan:\x1b[0m \x1b[33mNever\x1b[0m\n\n")) << status.out;
}

// Killed while apt-get runs (a kill, or Ctrl-C at the terminal), the scan takes the program with
// it: a program left behind would go on past the time limit that only the agent enforces. A shell
// starts the scan and kills the agent once the stub has started.
TEST_F(LocalCommandsEndToEnd, AKilledScanTakesItsProgramWithIt) {
  testing::TempDir dir;
  const std::string record = dir.file("apt-get.pid");
  stubs.add("apt", "Listing... Done\n");  // the APT scanner runs only where apt is found
  // $$ is the shell's pid, and exec keeps it, so the recorded pid is that of the sleeping program
  // itself. sleep needs its full path because PATH holds only the stubs.
  stubs.addScript("apt-get", "echo $$ > '" + record + "'\nexec /bin/sleep 1000");
  // $1 is the agent and $2 the pid file. The loop waits until that file has content, for at most
  // 400 × 0.05 s = 20 s of sleeping. The agent's own output is dropped, so the final echo is all
  // the test sees.
  const std::string script =
      "\"$1\" -scan >/dev/null 2>&1 &\nagent=$!\n"
      "i=0; while [ ! -s \"$2\" ] && [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
      "kill -TERM $agent; wait $agent; echo \"agent $?\"\n";
  // Built by hand because agent() starts the agent directly, and here a shell has to start it and
  // signal it midway.
  NamespaceRun run;
  run.argv = {"/bin/sh", "-c", script, "sh", OSTVANE_AGENT_BINARY, record};
  run.env = {"PATH=" + stubs.binDir(), "DOCKER_HOST=unix:///nonexistent/docker.sock"};
  run.removed = {"/etc/quorvel", "/var/lib/quorvel"};
  auto killed = runInNamespace(run);
  ASSERT_TRUE(killed) << killed.error().message();
  // A shell reports death by a signal as 128 plus its number: 128 + 15 for SIGTERM.
  EXPECT_EQ(killed->out, "agent 143\n") << killed->err;
  const std::vector<pid_t> program = testing::recordedPids(record);
  // Also stops the test when the stub never started, before program[0] is used.
  ASSERT_EQ(program.size(), 1u);
  const std::string state = testing::stateOf(program[0]);
  EXPECT_NE(state, "running") << "apt-get left behind";
  // Otherwise the stub would go on sleeping for up to 1000 seconds after the test.
  if (state == "running") ::kill(program[0], SIGKILL);
}

TEST_F(LocalCommandsEndToEnd, ARegisteredScanStoresTheIdentityStatusShows) {
  const PlacedFile config{"/etc/quorvel/config.json",
                          R"({"server_url": "https://updates.example.test",
                              "agent_id": "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f", "token": "access"})",
                          0600};
  const auto scan = agent({"-scan"}, emptyBin.path(), {config});
  EXPECT_EQ(scan.exit.status, 0) << scan.err;
  ASSERT_NE(scan.file(kCachePath), nullptr);
  const std::string& stored = scan.file(kCachePath)->content;
  EXPECT_TRUE(contains(stored, "\"agent_id\": \"6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f\",")) << stored;
  EXPECT_TRUE(contains(stored, "\"agent_status\": \"online\"")) << stored;
  // The token's value is the plain word access, so that word may not appear anywhere else in the
  // cache either.
  EXPECT_FALSE(contains(stored, "access")) << stored;  // no token in the cache

  // Without the configuration, the cache's identity is what status shows.
  const auto status = agent({"-status"}, emptyBin.path(), {cacheOf(scan)});
  EXPECT_TRUE(contains(status.out, "\x1b[1mAgent ID:\x1b[0m 6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f\n")) << status.out;
  EXPECT_TRUE(contains(status.out, "\x1b[1mServer:\x1b[0m https://updates.example.test\n")) << status.out;
  EXPECT_TRUE(contains(status.out, "\x1b[1mStatus:\x1b[0m \x1b[37monline\x1b[0m\n")) << status.out;
}

TEST_F(LocalCommandsEndToEnd, StaleResultsWarnOnStandardErrorBesideTheCSV) {
  // Counted back from now so that the age is the same on any day: 25 hours make one whole day.
  const std::string scanned = Time::now().add(-25 * kHour).formatRFC3339Nano();
  // In a raw string \n stays two characters, a JSON escape, so the description the agent parses
  // holds a real line break.
  const PlacedFile stale{kCachePath,
                         R"({"last_scan_time": ")" + scanned + R"(", "update_count": 1, "updates": [
                              {"package_type": "apt", "package_name": "curl", "current_version": "1",
                               "available_version": "2", "package_description": "a,b\nc"}]})",
                         0600};
  const auto list = agent({"-list-updates", "-export=csv"}, emptyBin.path(), {stale});
  EXPECT_EQ(list.exit.status, 0) << list.err;
  EXPECT_EQ(list.err, "⚠️  Scan results are 1 days old. Run '--scan' for latest results.\n\n");
  // The comma in the description becomes a semicolon and the line break a space, so a,b\nc ends up
  // as a;b c. Severity and CVE list are empty, and the size missing from the cache is written as
  // 0.
  EXPECT_EQ(list.out, std::string(kCSVHeader) + "apt,curl,1,2,,,a;b c,0\n");
}

TEST_F(LocalCommandsEndToEnd, ACacheThatCannotBeParsedFailsStatusAndList) {
  // Cut off inside the array, which is what the expected end-of-input error refers to.
  const PlacedFile broken{kCachePath, "{\"updates\": [", 0600};
  struct Case {
    const char* flag;
    const char* label;
  };
  for (const Case& c : {Case{"-status", "Status command failed:"}, Case{"-list-updates", "List updates failed:"}}) {
    const auto run = agent({c.flag}, emptyBin.path(), {broken});
    EXPECT_EQ(run.exit.status, 1) << c.flag;
    EXPECT_EQ(run.out, "") << c.flag;
    EXPECT_TRUE(run.err.ends_with(std::string(" ") + c.label +
                                  "failed to load cache: failed to parse cache file: unexpected end of JSON input\n"))
        << run.err;
  }
}

}  // namespace
}  // namespace ostvane::testing
