// The two listing parsers and the upgrade simulation's reader on 10,000 lines, each beside a
// floor that splits the same buffer into lines and copies the same fields into the same type
// without matching a pattern.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "scanner/apt.hpp"
#include "scanner/apt_upgrade_states.hpp"
#include "scanner/dnf.hpp"
#include "scanner/line_reader.hpp"

namespace {

using ostvane::client::UpdateReportItem;
using ostvane::scanner::LineReader;

// Generates listings in the shape of apt and dnf output once per benchmark, then times a parser
// and its floor on equal text. The floors walk the text with LineReader, cut lines with
// splitFields and pick fields by position, so they depend on the exact layout the generators
// write: a changed column there needs the matching index here. The last two benchmarks parse no
// listing; they look up package names one by one or in a single call.
constexpr int kLines = 10'000;

std::string aptListing() {
  std::string text = "Listing... Done\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    // Every third line, from 0 on, names one security suite, 3,334 of the 10,000; the others name
    // two suites joined by a comma. The comma has no blank after it, so the suites stay in one
    // field.
    text += "libpackage" + n + (i % 3 == 0 ? "/bookworm-security " : "/bookworm-updates,bookworm ") + "2.4." + n +
            "-1+deb12u2 amd64 [upgradable from: 2.4." + n + "-1+deb12u1]\n";
  }
  return text;
}

std::string dnfListing() {
  std::string text = "Last metadata expiration check: 0:12:03 ago on Mon 01 Jan 2024 10:00:00 AM UTC.\n\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    // The runs of 24 and 18 blanks imitate padded columns, so a reader has to skip more than one
    // blank between fields.
    text += "package-" + n + ".x86_64" + std::string(24, ' ') + "5.2." + n + "-5.fc39" + std::string(18, ' ') +
            (i % 3 == 0 ? "updates-security\n" : "updates\n");
  }
  return text;
}

// The blank-separated fields of a line, as views.
std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t most) {
  std::size_t count = 0;
  std::size_t at = 0;
  // Stops after most fields and ignores the rest of the line, so a result equal to most means "at
  // least that many". The views point into the line's own buffer and are valid only as long as it
  // is.
  while (count < most) {
    at = line.find_first_not_of(' ', at);
    // Reached on an empty line or when only blanks are left, so trailing blanks add no empty
    // field.
    if (at == std::string_view::npos) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  return count;
}

void BM_ParseAPTOutput(benchmark::State& state) {
  const std::string listing = aptListing();
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::scanner::parseAPTOutput(listing));
  // Counts the whole listing, heading included, as the floor does, so the two throughputs can be
  // compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ParseAPTOutput)->Unit(benchmark::kMillisecond);

void BM_ParseAPTFloor(benchmark::State& state) {
  const std::string listing = aptListing();
  for (auto _ : state) {
    std::vector<UpdateReportItem> items;
    LineReader lines(listing);
    std::string_view line;
    while (lines.next(line)) {
      std::string_view f[6];
      // An update line has exactly six fields, the last three being "[upgradable", "from:" and the
      // old version; "Listing... Done" has two and is skipped.
      if (splitFields(line, f, 6) < 6) continue;
      // "libpackage0/bookworm-security" splits here into the name and the suites; generated update
      // lines always hold a slash.
      const std::size_t slash = f[0].find('/');
      UpdateReportItem item;
      item.PackageType = "apt";
      item.PackageName = f[0].substr(0, slash);
      item.RepositorySource = f[0].substr(slash + 1);
      item.AvailableVersion = f[1];
      // Drops the closing bracket: "2.4.7-1+deb12u1]" becomes "2.4.7-1+deb12u1".
      item.CurrentVersion = f[5].substr(0, f[5].size() - 1);
      item.Severity = "moderate";
      // The map has to exist before the next line writes through it.
      item.Metadata.emplace();
      (*item.Metadata)["architecture"] = std::string(f[2]);
      items.push_back(std::move(item));
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ParseAPTFloor)->Unit(benchmark::kMillisecond);

// A simulation that keeps 10,000 updates back, as -V shows them.
std::string aptSimulation() {
  std::string text = "Reading package lists...\nCalculating upgrade...\nThe following packages have been kept back:\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    text += "   libpackage" + n + " (2.4." + n + "-1+deb12u1 => 2.4." + n + "-1+deb12u2)\n";
  }
  // The count is fixed text and has to be changed together with kLines.
  text += "0 upgraded, 0 newly installed, 0 to remove and 10000 not upgraded.\n";
  return text;
}

void BM_ParseUpgradeSimulation(benchmark::State& state) {
  const std::string output = aptSimulation();
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::scanner::parseUpgradeSimulation(output));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ParseUpgradeSimulation)->Unit(benchmark::kMillisecond);

void BM_ParseUpgradeSimulationFloor(benchmark::State& state) {
  using ostvane::scanner::UpgradeSimulation;
  const std::string output = aptSimulation();
  for (auto _ : state) {
    UpgradeSimulation simulation;
    LineReader lines(output);
    std::string_view line;
    while (lines.next(line)) {
      std::string_view f[4];
      // Headings and the summary start in the first column and are passed over. An indented line
      // gives the name, "(2.4.7-1+deb12u1", "=>" and "2.4.7-1+deb12u2)"; the new version is the
      // fourth, less its parenthesis.
      if (!line.starts_with(' ') || splitFields(line, f, 4) != 4) continue;
      simulation.entries.push_back({std::string(f[0]), std::string(f[3].substr(0, f[3].size() - 1)),
                                    UpgradeSimulation::List::notUpgraded});
    }
    benchmark::DoNotOptimize(simulation);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_ParseUpgradeSimulationFloor)->Unit(benchmark::kMillisecond);

// rpm is kept out of the measurement: every installed version reads "unknown", as in the floor.
void BM_ParseDNFOutput(benchmark::State& state) {
  const std::string listing = dnfListing();
  // Stands in for the version lookup, so no program is started while the parser is timed.
  const auto unknown = [](const std::string&) { return std::string("unknown"); };
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::scanner::parseDNFOutput(listing, unknown));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ParseDNFOutput)->Unit(benchmark::kMillisecond);

void BM_ParseDNFFloor(benchmark::State& state) {
  const std::string listing = dnfListing();
  for (auto _ : state) {
    std::vector<UpdateReportItem> items;
    LineReader lines(listing);
    std::string_view line;
    while (lines.next(line)) {
      std::string_view f[4];
      // Room for four fields tells a line of exactly three from a longer one: the metadata heading
      // fills all four and is skipped, and the blank line gives none.
      if (splitFields(line, f, 4) != 3) continue;
      // The last dot separates the architecture, so a name with dots of its own stays whole:
      // "package-7.x86_64" gives "package-7" and "x86_64".
      const std::size_t dot = f[0].rfind('.');
      if (dot == std::string_view::npos) continue;
      UpdateReportItem item;
      item.PackageName = f[0].substr(0, dot);
      item.PackageType = "dnf";
      item.AvailableVersion = f[1];
      item.RepositorySource = f[2];
      item.CurrentVersion = "unknown";
      item.Severity = "moderate";
      item.Metadata.emplace();
      (*item.Metadata)["architecture"] = std::string(f[0].substr(dot + 1));
      items.push_back(std::move(item));
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ParseDNFFloor)->Unit(benchmark::kMillisecond);

// The installed-version lookups of a scan with the host's rpm: a run per update against one run
// for all of them. Each name is one that rpm does not know, so the database is only read.
std::vector<std::string> packageNames(std::int64_t count) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back("ostvane-bench-package-" + std::to_string(i));
  return names;
}

void BM_InstalledVersionsOneRunEach(benchmark::State& state) {
  const std::vector<std::string> names = packageNames(state.range(0));
  for (auto _ : state) {
    // One iteration covers the whole list, so divide its time by the argument, 10 or 100, for the
    // cost of one lookup.
    for (const std::string& name : names) benchmark::DoNotOptimize(ostvane::scanner::getInstalledVersion(name));
  }
}
// Wall time is used because CPU time of the benchmark's own process would leave out the work done
// in rpm.
BENCHMARK(BM_InstalledVersionsOneRunEach)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstalledVersionsOneRun(benchmark::State& state) {
  const std::vector<std::string> names = packageNames(state.range(0));
  // The same names go in as one list, so the two benchmarks compare at equal arguments.
  for (auto _ : state) benchmark::DoNotOptimize(ostvane::scanner::getInstalledVersions(names));
}
BENCHMARK(BM_InstalledVersionsOneRun)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
