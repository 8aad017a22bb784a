// What a repeated scan reads of the previous cache of 50,000 updates, beside reading it whole as
// -status and -list-updates do, and a floor that only reads the file's bytes (the record's last
// key follows the list, so no reader can stop short of the end).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/local_cache.hpp"
#include "platform/files.hpp"

namespace {

using namespace ostvane;

// A directory holding the cache file of a scan that found count updates.
const std::string& cacheDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cache_bench.XXXXXX").string();
    const std::string made = ::mkdtemp(pattern.data());
    std::vector<client::UpdateReportItem> updates;
    for (int i = 0; i < 50'000; ++i) {
      client::UpdateReportItem item;
      item.PackageType = "apt";
      item.PackageName = "libpackage" + std::to_string(i);
      item.PackageDescription = "Update available from bookworm-security";
      item.CurrentVersion = "1.2." + std::to_string(i) + "-1";
      item.AvailableVersion = "1.2." + std::to_string(i) + "-2+deb12u1";
      item.Severity = "important";
      item.CVEList = std::vector<std::string>{"CVE-2024-" + std::to_string(1000 + i)};
      item.RepositorySource = "bookworm-security";
      item.SizeBytes = 100000 + i;
      item.Metadata = std::map<std::string, json::Any>{{"architecture", "amd64"}, {"section", "libs"}};
      updates.push_back(std::move(item));
    }
    cache::LocalCache cache;
    cache.UpdateScanResults(std::move(updates), Time::fromUnix(1772364605, 123456789, 3600));
    cache.SetAgentStatus("online");
    (void)cache.Save(made);
    return made;
  }();
  return dir;
}

void BM_LoadCache(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cache::Load(cacheDir()));
}
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMillisecond);

void BM_LoadCacheWithoutUpdates(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cache::LoadWithoutUpdates(cacheDir()));
}
BENCHMARK(BM_LoadCacheWithoutUpdates)->Unit(benchmark::kMillisecond);

void BM_ReadCacheFileFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(files::readFile(cache::GetCachePath(cacheDir()), std::size_t{32} << 20));
}
BENCHMARK(BM_ReadCacheFileFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(cacheDir());
  return 0;
}
