// parseDependenciesFromAPTOutput on the simulated installation of a few thousand packages,
// beside a floor that splits the same bytes into lines and copies the words of the indented
// lines into the same list type, with no pattern, filtering or de-duplication.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <vector>

#include "installer/apt.hpp"

namespace {

// "apt-get install --dry-run" output for one package bringing in count others: both headings
// with their names wrapped like apt's, the summary, and an Inst and a Conf line per package.
std::string simulatedInstall(int count) {
  std::string names;
  std::string listing;
  std::string line = " ";
  for (int i = 0; i < count; ++i) {
    std::string name = "libdemo-package" + std::to_string(i);
    if (line.size() + name.size() + 1 > 80) {
      names += line + "\n";
      line = " ";
    }
    line += " " + name;
    listing += "Inst " + name + " (1.0-" + std::to_string(i) + " Debian:12/stable [amd64])\n";
    listing += "Conf " + name + " (1.0-" + std::to_string(i) + " Debian:12/stable [amd64])\n";
  }
  names += line + "\n";
  return "Reading package lists...\nBuilding dependency tree...\nReading state information...\n"
         "The following additional packages will be installed:\n" +
         names + "Suggested packages:\n  demo-doc\nThe following NEW packages will be installed:\n  demo-app\n" +
         names + "0 upgraded, " + std::to_string(count + 1) + " newly installed, 0 to remove and 0 not upgraded.\n" +
         listing;
}

void BM_ParseAPTDryRun(benchmark::State& state) {
  const std::string output = simulatedInstall(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto dependencies = ostvane::installer::parseDependenciesFromAPTOutput(output, "demo-app");
    benchmark::DoNotOptimize(dependencies);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_SplitLinesFloor(benchmark::State& state) {
  const std::string output = simulatedInstall(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> words;
    std::string_view rest = output;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.empty() || line[0] != ' ') continue;
      for (std::size_t at = 0; at < line.size();) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t stop = std::min(line.find(' ', start), line.size());
        words.emplace_back(line.substr(start, stop - start));
        at = stop;
      }
    }
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

}  // namespace

BENCHMARK(BM_ParseAPTDryRun)->Arg(100)->Arg(5000);
BENCHMARK(BM_SplitLinesFloor)->Arg(100)->Arg(5000);
BENCHMARK_MAIN();
