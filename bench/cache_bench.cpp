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
#include "support/sample_records.hpp"

namespace {

using namespace ostvane;

// A directory holding the cache file of a scan that found count updates.
const std::string& cacheDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cache_bench.XXXXXX").string();
    const std::string made = ::mkdtemp(pattern.data());
    cache::LocalCache cache;
    cache.UpdateScanResults(testing::numberedUpdates(50'000), Time::fromUnix(1772364605, 123456789, 3600));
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
