// Loading a registered agent's configuration file (defaults, file, environment, flags, checks)
// beside a floor that reads the same file and parses its JSON without applying it; and saving
// it, which writes a temporary file, flushes it to disk and renames it (reported as measured).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config/config.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"

namespace {

using namespace ostvane;

config::Config registered() {
  config::Config cfg = config::getDefaultConfig();
  cfg.ServerURL = "https://updates.example.internal:8443";
  cfg.AgentID = *Uuid::parse("5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab");
  cfg.Token = std::string(180, 'a');
  cfg.RefreshToken = std::string(64, 'r');
  cfg.Tags = std::vector<std::string>{"production", "web", "eu-west"};
  cfg.Metadata = std::map<std::string, std::string>{{"rack", "b12"}, {"owner", "platform-team"}};
  cfg.DisplayName = "web-07";
  cfg.Organization = "Example";
  return cfg;
}

struct TempConfig {
  TempConfig() {
    char pattern[] = "/tmp/ostvane-config-bench-XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/config.json";
    (void)registered().Save(path);
  }
  ~TempConfig() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  std::string path;
};

void BM_ConfigLoad(benchmark::State& state) {
  TempConfig file;
  for (auto _ : state) benchmark::DoNotOptimize(config::Load(file.path, nullptr));
}
BENCHMARK(BM_ConfigLoad);

void BM_ConfigLoadFloor(benchmark::State& state) {
  TempConfig file;
  for (auto _ : state) {
    auto text = files::readFile(file.path);
    benchmark::DoNotOptimize(json::parseFirst(*text));
  }
}
BENCHMARK(BM_ConfigLoadFloor);

void BM_ConfigSave(benchmark::State& state) {
  TempConfig file;
  const config::Config cfg = registered();
  for (auto _ : state) benchmark::DoNotOptimize(cfg.Save(file.path));
}
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
